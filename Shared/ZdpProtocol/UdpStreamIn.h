#pragma once
// The receive half of a UDP stream: puts the DATA packets back in order by
// number, decides which arrivals are acknowledged, and hands the bytes to
// Recv in order, stopping at the end of each message, segment and the
// stream. The caller's buffer is filled after the mutex is released, so the
// reader thread is not held up by large copies.
//
// Locks: stream-in mutex, then the pool's. Listeners are called with no
// lock held.

#include "AllocationPool.h"
#include "PThreadUtils.h"
#include "ZdpUdpConfig.h"
#include "ZdpUdpPacket.h"

#include <atomic>
#include <vector>

class UdpStreamConnection;
class ZdpReadWriteStreamListener;

class UdpStreamIn {
public:
    UdpStreamIn(UdpStreamConnection* connection, int streamId, const std::atomic<bool>& isOpened);
    ~UdpStreamIn();
    UdpStreamIn(const UdpStreamIn&) = delete;
    UdpStreamIn& operator=(const UdpStreamIn&) = delete;

    // Reader thread, with a DATA packet of this stream: takes the packet in
    // every case (`packet` becomes null); true when it is to be acknowledged.
    bool AddPacketIn(UdpPacketIn*& packet);
    // A time-out of -1 (any negative value) waits without limit.
    int Recv(char* buffer, unsigned long size, unsigned long& received, int timeoutMilliSeconds);
    // Drops every held packet and wakes the waiting Recv.
    void Abort();

    void RegisterReadStreamListener(ZdpReadWriteStreamListener* listener);
    void UnregisterReadStreamListener(ZdpReadWriteStreamListener* listener);

private:
    // A copy into the caller's buffer postponed until the mutex is released.
    struct DeferredMemCopy {
        char* destination;
        const uint8_t* source;
        unsigned long count;
    };

    UdpPacketIn* candidate() const;
    void resetPacketsIn();
    int closedResult(const char* trace) const;

    UdpStreamConnection* const _connection;  // not owned
    const ZdpUdpConfig& _config;
    const int _streamId;
    const std::atomic<bool>& _isOpened;
    AllocationPool<UdpPacketIn>& _pool;

    PThreadMutex _mutex;
    PThreadCondition _condition;
    UdpPacketIn* _packetInArray[ZDP_MAX_PACKET_INDEX + 1];  // held through the pool
    int _packetInCount = 0;
    int _nextPacketInToBeDelivered;
    int _offsetInNextPacketInToBeDelivered = 0;
    std::atomic<bool> _eosReached{false};
    ZdpReadWriteStreamListener* _readListener = nullptr;  // not owned
};
