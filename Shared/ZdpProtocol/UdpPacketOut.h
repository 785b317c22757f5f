#pragma once
// An outgoing DATA packet with its send bookkeeping: the millisecond clock at
// the transmission that carried each retransmit counter value, so that an
// acknowledgement echoing a counter measures the round trip of exactly that
// transmission.

#include "ZdpUdpPacket.h"

#include <cstdint>

class UdpPacketOut : public ZdpUdpPacket {
public:
    static constexpr int kTimeStampCount = ZDP_MAX_RETRANSMIT_COUNTER + 1;

    UdpPacketOut();

    // A DATA packet of the stream, never sent, without time stamps.
    void InitializePacketOut(int version, int streamId, int packetNumber, const void* data,
                             int bufferSize);

    // Just before each transmission: the first keeps retransmit counter 0,
    // each later one advances it by one (modulo 64); the clock is noted for
    // the counter.
    void SetTimeStamp();
    // Undoes the last SetTimeStamp after a transmission that failed.
    void RevertTimeStamp();
    // The time of the latest transmission; 0 when never sent.
    uint32_t GetPacketTimeStamp() const;
    // The time of the transmission that carried `retransmitCounter`.
    uint32_t GetTimeStamp(int retransmitCounter) const;
    bool IsNeverSent() const { return _neverSent; }

    // The peer was last heard from at `heardAt` (millisecond clock): when
    // that is after this packet's latest transmission, the peer is alive and
    // merely not taking the packet (its window for the stream is full while
    // its reader pauses), so the retransmissions unanswered start again at 0.
    void NotePeerHeard(uint32_t heardAt);
    // Retransmissions since the peer was last heard from; equals the
    // retransmit counter while the peer stays silent, and unlike the counter
    // never wraps.
    int GetUnansweredRetransmissions() const { return _unansweredRetransmissions; }

private:
    bool _neverSent = true;
    uint32_t _timeStamps[kTimeStampCount] = {};
    int _unansweredRetransmissions = 0;

    // What the last SetTimeStamp changed.
    bool _savedNeverSent = true;
    int _savedRetransmitCounter = 0;
    int _savedUnansweredRetransmissions = 0;
    uint32_t _savedTimeStamp = 0;
};
