#pragma once
// What the two halves of a UDP stream need of their connection: the
// protocol version stamped on every DATA packet, the count of new packets
// that wakes the writer thread, and staleness, which decides whether a
// call on a closed stream answers 20 or 30.

#include "ZdpConnection.h"
#include "ZdpReadWriteStreamListener.h"
#include "ZdpTransportTypes.h"

class UdpStreamConnection : public ZdpConnection {
public:
    // The version agreed with the peer (1 or 2).
    virtual int GetProtocolVersion() const = 0;
    // `count` packets were queued on one of the streams.
    virtual void SignalNewPacketOut(int count) = 0;
    // A stream took back one unit of what it signalled: the writer picked up
    // one of its new packets (or found it sent by a scan already). False when
    // the connection held no unit, which a stream's own count rules out.
    virtual bool TakeNewPacketOut() = 0;

    // The answer of an operation on a closed stream.
    int ClosedStreamResult() const {
        return IsConnectionStale() ? Zdp::E_NOT_CONNECTED : Zdp::E_NO_SUCH_STREAM;
    }

    // Tells a stream's listener, if any; called with no stream lock held.
    void SignalReady(ZdpReadWriteStreamListener* listener, int streamId, ReadyType readyType) {
        if (listener)
            listener->SignalReadyStream(this, static_cast<unsigned>(streamId), readyType);
    }
};
