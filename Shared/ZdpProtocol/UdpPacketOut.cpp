/*
 * Tracks the send times and retransmission counts of one outgoing data packet. SetTimeStamp saves
 * the state it is about to change and RevertTimeStamp puts it back; there is one set of saved
 * values, so only the latest stamp can be undone.
 */
#include "UdpPacketOut.h"

#include "VekPortC.h"
#include "VekTrace.h"

#include <cstring>

UdpPacketOut::UdpPacketOut() = default;

void UdpPacketOut::InitializePacketOut(int version, int streamId, int packetNumber,
                                       const void* data, int bufferSize) {
    VEK_ASSERT(bufferSize <= ZDP_MAX_PAYLOAD_SIZE);
    VEK_ASSERT(version == ZDP_PROTOCOL_VERSION_HEADER_CRC ||
               version == ZDP_PROTOCOL_VERSION_FULL_CRC);
    Initialize(version, PACKET_TYPE_DATA, data, bufferSize);
    memset(_timeStamps, 0, sizeof(_timeStamps));
    _neverSent = true;
    _unansweredRetransmissions = 0;
    _savedNeverSent = true;
    _savedRetransmitCounter = 0;
    _savedUnansweredRetransmissions = 0;
    _savedTimeStamp = 0;
    SetStreamId(streamId);
    SetPacketNumber(packetNumber);
    VEK_ASSERT(GetRetransmitCounter() == 0);
}

void UdpPacketOut::SetTimeStamp() {
    _savedNeverSent = _neverSent;
    _savedRetransmitCounter = GetRetransmitCounter();
    _savedUnansweredRetransmissions = _unansweredRetransmissions;
    if (_neverSent) {
        VEK_ASSERT(0 == GetRetransmitCounter());
        VEK_ASSERT(0 == _timeStamps[GetRetransmitCounter()]);
    } else {
        // The counter wraps and then reuses the oldest slot, while the unanswered count keeps
        // growing.
        SetRetransmitCounter((GetRetransmitCounter() + 1) % kTimeStampCount);
        ++_unansweredRetransmissions;
    }
    const int counter = GetRetransmitCounter() % kTimeStampCount;
    _savedTimeStamp = _timeStamps[counter];
    _timeStamps[counter] = _Port_GetMilliSeconds();
    _neverSent = false;
}

void UdpPacketOut::RevertTimeStamp() {
    // The slot must be restored first, because the current counter still selects it.
    _timeStamps[GetRetransmitCounter() % kTimeStampCount] = _savedTimeStamp;
    SetRetransmitCounter(_savedRetransmitCounter);
    _unansweredRetransmissions = _savedUnansweredRetransmissions;
    _neverSent = _savedNeverSent;
}

// Only a time later than the last send clears the count. Heard at 5 with a stamp of 0xFFFFFFFB
// gives a distance of 10, so it counts as later.
void UdpPacketOut::NotePeerHeard(uint32_t heardAt) {
    // Signed distance: the millisecond clock wraps.
    if (!_neverSent && static_cast<int32_t>(heardAt - GetPacketTimeStamp()) > 0)
        _unansweredRetransmissions = 0;
}

uint32_t UdpPacketOut::GetPacketTimeStamp() const {
    return _neverSent ? 0 : _timeStamps[GetRetransmitCounter() % kTimeStampCount];
}

uint32_t UdpPacketOut::GetTimeStamp(int retransmitCounter) const {
    VEK_ASSERT(retransmitCounter >= 0 && retransmitCounter < kTimeStampCount);
    return _timeStamps[static_cast<unsigned>(retransmitCounter) % kTimeStampCount];
}
