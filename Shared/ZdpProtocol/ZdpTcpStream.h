#pragma once
// One stream of a TCP relay connection: a 65536-byte receive ring filled by
// the connection's reader thread, and a credit window that the peer's window
// updates refill and every sent chunk draws from.
//
// Locks: the read mutex guards the ring, the end flags and the read window
// delta; the write mutex guards the write window; the listener mutex guards
// the two listener pointers and is always taken last.

#include "CircularBuffer.h"
#include "PThreadUtils.h"
#include "ZdpStream.h"
#include "ZdpStreamList.h"

#include <cstdint>
#include <deque>

class ZdpTcpStream : public ZdpStream {
public:
    // What each side grants a new stream, and the size of its ring.
    static constexpr uint32_t kInitialWindow = 65536;
    // The longest single wait of a sender for credit and of the reader
    // thread for room, and of a receive without time-out, between two looks
    // at the stream's state.
    static constexpr unsigned kWindowWaitMilliSeconds = 250;
    static constexpr unsigned kRecvWaitMilliSeconds = 10000;

    ZdpTcpStream(ZdpConnection* connection, uint32_t bufferSize, int streamId,
                 bool createdByApiClient);
    ~ZdpTcpStream() override;

    int Close(bool abort) override;
    int CloseSegment() override { return 0; }
    void RegisterReadWriteStreamListener(ZdpReadWriteStreamListener* listener,
                                         bool forRead) override;
    void UnregisterReadWriteStreamListener(ZdpReadWriteStreamListener* listener) override;

    // Fills the buffer unless a segment or the stream ends; a time-out of -1
    // waits without limit. On a time-out the bytes copied are consumed and
    // the result is 21 with `received` 0.
    int Recv(char* buffer, unsigned long size, unsigned long& received, int timeoutMilliSeconds);
    // The reader thread's delivery of one data frame; blocks while the ring
    // is full.
    int AddFrameIn(const uint8_t* data, uint32_t size, bool endOfStream, bool endOfSegment);

    void IncrementWriteWindow(uint32_t count);
    // Waits until the window holds `count`, then takes it.
    int DecrementWriteWindow(uint32_t count);
    uint32_t GetAndResetReadWindowDelta();
    // Whether received bytes wait in the ring for the application.
    bool HoldsUnreadBytes();

    // Wakes every caller blocked on the stream, so that it looks at the
    // stream and the connection again at once.
    void WakeWaiters();

    // True once, for the first data frame of a stream opened locally.
    bool TakeNewStreamFlag();
    // Whether a stream opened locally has not sent a data frame yet: the
    // peer does not know it.
    bool IsUnknownToPeer();

private:
    using ReadyType = ZdpConnectionTypes::ReadyType;

    int closedResult() const;
    bool atSegmentEnd() const { return !_segmentEnds.empty() && _segmentEnds.front() == _bytesOut; }
    void signal(ZdpReadWriteStreamListener* ZdpTcpStream::*which, ReadyType type);

    PThreadMutex _newStreamMutex;
    bool _newStream;

    PThreadMutex _listenerMutex;
    ZdpReadWriteStreamListener* _writeListener = nullptr;  // not owned
    ZdpReadWriteStreamListener* _readListener = nullptr;   // not owned

    PThreadMutex _writeMutex;
    PThreadCondition _writeCondition;
    uint32_t _writeWindow = kInitialWindow;

    PThreadMutex _readMutex;
    PThreadCondition _dataCondition;
    PThreadCondition _roomCondition;
    CircularBuffer _buffer;
    bool _endOfStream = false;
    // Where each received segment end sits in the byte flow (counted from
    // the stream's first byte), so bytes that arrived before a mark are
    // delivered before it and bytes after it after it.
    std::deque<uint64_t> _segmentEnds;
    uint64_t _bytesIn = 0;
    uint64_t _bytesOut = 0;
    uint32_t _readWindowDelta = 0;
};

class TcpStreamList : public ZdpStreamList<ZdpTcpStream> {
public:
    explicit TcpStreamList(ZdpConnection* connection) : ZdpStreamList(connection) {}

protected:
    ZdpTcpStream* CreateStreamObject(ZdpConnection* connection, int streamId,
                                     bool createByApiClient) override;
};
