#pragma once
// How long the UDP connection's two threads may wait when they have nothing
// to do, so that the retransmission scan and the acknowledgement batch run
// when they are due rather than when a wait of fixed length happens to end.
// A late scan or batch holds window slots longer: after a lost
// acknowledgement every packet it carried is sent again one scan apart, and
// every batch that leaves late delays the sender's next window.
//
// Times are the 32-bit millisecond clock, which wraps; differences are taken
// unsigned, so a wrap between two readings changes nothing.

#include "ZdpUdpConfig.h"

#include <algorithm>
#include <cstdint>

namespace ZdpUdpCadence {

// The writer, idle: at most `idlePoll` ms, ending when the next scan is due.
// A scan runs once more than the scan period has passed since the last one.
inline uint32_t WriterIdleWait(uint32_t now, uint32_t lastScan, const ZdpUdpConfig& config,
                               uint32_t idlePoll) {
    const uint32_t due = static_cast<uint32_t>(config._retransmitScanPeriod) + 1;
    const uint32_t since = now - lastScan;
    return since >= due ? 0 : std::min(idlePoll, due - since);
}

// The reader's wait for a datagram: the receive wait, ending when the batch
// of queued acknowledgements is due (the batch period after the last batch).
inline uint32_t ReaderWait(uint32_t now, uint32_t lastAckBatch, bool acksQueued,
                           const ZdpUdpConfig& config) {
    const uint32_t receiveWait = static_cast<uint32_t>(config._receiveWaitTimeout);
    if (!acksQueued)
        return receiveWait;
    const uint32_t period = static_cast<uint32_t>(config._ackSendPeriod);
    const uint32_t since = now - lastAckBatch;
    return since >= period ? 0 : std::min(receiveWait, period - since);
}

}  // namespace ZdpUdpCadence
