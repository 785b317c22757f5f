#pragma once
// The send half of a UDP stream: cuts the bytes of each Send into numbered
// DATA packets, keeps at most the configured window of them unacknowledged,
// hands them to the connection's writer thread, applies the acknowledgements
// the reader thread receives and measures round trips on them.
//
// Threads: callers of Send, Flush and CloseSegment block only on the stream
// condition; the reader thread calls ReceiveAck; the writer thread applies
// the acknowledgements, as soon as the reader tells it some arrived and at
// every retransmission scan, and takes packets. Locks: stream
// mutex, then acknowledgement mutex, then the pool's. Listeners are called
// with no lock held.

#include "AllocationPool.h"
#include "PThreadUtils.h"
#include "UdpPacketOut.h"
#include "UdpRtoEstimator.h"
#include "ZdpUdpConfig.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <vector>

class UdpStreamConnection;
class ZdpReadWriteStreamListener;

class UdpStreamOut {
public:
    // Packet numbers run from here, modulo ZDP_MAX_PACKET_INDEX + 1.
    static constexpr int kFirstPacketNumber = 10;

    // Takes the tuning and the outgoing pool from the transport manager.
    UdpStreamOut(UdpStreamConnection* connection, int streamId, const std::atomic<bool>& isOpened,
                 bool createByApiClient);
    // Returns every packet still held to the pool.
    ~UdpStreamOut();
    UdpStreamOut(const UdpStreamOut&) = delete;
    UdpStreamOut& operator=(const UdpStreamOut&) = delete;

    // Returns once every packet is numbered and queued (not acknowledged);
    // waits for room in the window.
    int Send(const char* buffer, unsigned long bufferSize);
    // Queues the end of the stream and waits, without limit, until every
    // packet is acknowledged or the stream is closed. A stream this side
    // opened that never sent a packet does not exist at the peer yet: nothing
    // is queued and the answer is 0.
    int Flush();
    // Queues the end-of-segment marker; does not wait for its acknowledgement.
    int CloseSegment();

    // Reader thread: an acknowledgement echoing `retransmitCounter`.
    void ReceiveAck(int packetNumber, int retransmitCounter, uint32_t arrivalMilliSeconds);
    // Writer thread: frees the window slots of the received acknowledgements
    // and wakes the senders and the write listener waiting for them.
    void ApplyReceivedAcks();
    // Writer thread, at every retransmission scan: applies the received
    // acknowledgements, then the oldest packet that was never sent or whose
    // last transmission is older than the timeout. The packet stays owned here.
    UdpPacketOut* GetNextTimedOutPacketToSend();
    // Writer thread, when packets were signalled: the oldest never-sent one.
    UdpPacketOut* GetNextNewPacketToSend();

    // Writer thread: runs `transmit(packet)` under the stream mutex when the
    // packet chosen by one of the two calls above is still in the window, so
    // that an Abort on another thread cannot hand it back to the pool while
    // it is stamped and sent. Answers what `transmit` answered, or `gone`.
    template <class Transmit>
    int TransmitIfStillHeld(UdpPacketOut* packet, int gone, Transmit transmit) {
        PThreadMutexLocker lock(_mutex);
        if (!_isOpened.load() || !packet ||
            _packetOutArray[packet->GetPacketNumber()] != packet)
            return gone;
        return transmit(*packet);
    }

    // Discards every unacknowledged packet and wakes every waiter.
    void Abort();

    void RegisterWriteStreamListener(ZdpReadWriteStreamListener* listener);
    void UnregisterWriteStreamListener(ZdpReadWriteStreamListener* listener);

    int GetRetransmissionTimeout();
    int GetUnackedPacketCount();
    // Packets a Send could queue now without waiting.
    int GetRoom();

private:
    struct ReceivedAck {
        int packetNumber;
        int retransmitCounter;
        uint32_t arrivalMilliSeconds;
    };

    // One packet holding `flags` and no payload, or null (traced).
    UdpPacketOut* emptyPacket(int flags);
    // Numbers and queues the packets in order, waiting for room; those not
    // queued because the stream closed go back to the pool. The vector is
    // emptied. Called with the stream mutex held.
    void queuePacketsOut(std::vector<UdpPacketOut*>& packets, bool fromSend);
    // Tells the connection's writer and this stream's count about `count`
    // packets just queued.
    void announceNewPackets(int count);
    // Gives the connection back one unit of this stream's count, just taken.
    void takeBackNewPacket();
    // True when at least one packet left the window.
    bool processReceivedAcks();
    void removePacketOutFromOutgoingQueue(UdpPacketOut* packet);
    void resetPacketsOut();
    void initializePacketsOut();
    // Packets that may be numbered now: what the window leaves, and no
    // further than the peer's receive window reaches.
    int room() const;
    bool hasRoom() const;

    UdpStreamConnection* const _connection;  // not owned
    const ZdpUdpConfig& _config;
    const int _streamId;
    const std::atomic<bool>& _isOpened;
    AllocationPool<UdpPacketOut>& _pool;

    PThreadMutex _mutex;
    PThreadCondition _condition;
    UdpRtoEstimator _estimator;
    UdpPacketOut* _packetOutArray[ZDP_MAX_PACKET_INDEX + 1];  // held through the pool
    int _nextPacketOut = kFirstPacketNumber;
    std::deque<UdpPacketOut*> _packetOutList;
    bool _markNewStream;
    ZdpReadWriteStreamListener* _writeListener = nullptr;  // not owned
    // Packets queued but not yet announced as new to the writer.
    PThreadTimedSemaphore _newPacketSemaphore{0};

    PThreadMutex _ackMutex;
    std::vector<ReceivedAck> _receivedAcks;
};
