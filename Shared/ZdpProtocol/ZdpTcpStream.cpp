/*
 * Passes bytes between the connection's reader thread and the application's callers on one stream.
 * AddFrameIn copies frames into the ring and Recv takes them out, each waking the other through
 * its own condition on the read mutex. Running byte totals on both sides place the segment ends,
 * and consumed bytes add up until GetAndResetReadWindowDelta collects them. Senders draw credit
 * with DecrementWriteWindow and sleep until IncrementWriteWindow brings enough. Close flips the
 * opened flag first and wakes the sleepers afterwards, so each finds the new state when it looks
 * again.
 */
#include "ZdpTcpStream.h"

#include "VekPortC.h"
#include "VekTrace.h"
#include "ZdpConnection.h"
#include "ZdpReadWriteStreamListener.h"

#include <algorithm>
#include <cstring>

ZdpTcpStream::ZdpTcpStream(ZdpConnection* connection, uint32_t bufferSize, int streamId,
                           bool createdByApiClient)
    : ZdpStream(connection, streamId), _newStream(createdByApiClient), _buffer(bufferSize) {}

ZdpTcpStream::~ZdpTcpStream() = default;

// A stale connection outranks a closed stream: the caller gets 20 when the whole link is gone and
// 30 when only this stream is.
int ZdpTcpStream::closedResult() const {
    return GetConnection()->IsConnectionStale() ? Zdp::E_NOT_CONNECTED : Zdp::E_NO_SUCH_STREAM;
}

// The listener is called with the listener mutex held, so once UnregisterReadWriteStreamListener
// returns, no call through the pointer it cleared is still running.
void ZdpTcpStream::signal(ZdpReadWriteStreamListener* ZdpTcpStream::*which, ReadyType type) {
    PThreadMutexLocker lock(_listenerMutex);
    if (this->*which)
        (this->*which)->SignalReadyStream(GetConnection(), static_cast<unsigned>(GetStreamId()),
                                          type);
}

int ZdpTcpStream::Close(bool /*abort*/) {
    {
        PThreadMutexLocker lock(_listenerMutex);
        // The exchange lets one Close do the work; a later one gets closedResult(). Because the
        // flag changes under the listener mutex, a concurrent registration either is stored in
        // time for the loop below or sees the stream closed.
        if (!_isOpened.exchange(false))
            return closedResult();
        for (ZdpReadWriteStreamListener* listener : {_writeListener, _readListener})
            if (listener)
                listener->SignalReadyStream(GetConnection(),
                                            static_cast<unsigned>(GetStreamId()),
                                            ZdpConnectionTypes::READY_ERROR);
    }
    // Blocked callers look at the state again at once rather than at the end
    // of their wait.
    WakeWaiters();
    return Zdp::E_OK;
}

void ZdpTcpStream::WakeWaiters() {
    {
        // The state was changed without this mutex. Taking it before the broadcast means a caller
        // that has just checked the old state is already waiting, so it cannot miss the wake-up.
        PThreadMutexLocker lock(_readMutex);
        _dataCondition.Broadcast();
        _roomCondition.Broadcast();
    }
    PThreadMutexLocker lock(_writeMutex);
    _writeCondition.Broadcast();
}

void ZdpTcpStream::RegisterReadWriteStreamListener(ZdpReadWriteStreamListener* listener,
                                                   bool forRead) {
    // Readiness is read before the listener mutex is taken. AddFrameIn signals with the read mutex
    // held, so taking the two in the opposite order here could deadlock.
    bool ready = false;
    if (IsOpened()) {
        if (forRead) {
            PThreadMutexLocker lock(_readMutex);
            ready = _buffer.GetContiguousDataBufferSize() > 0;
        } else {
            PThreadMutexLocker lock(_writeMutex);
            ready = _writeWindow > 0;
        }
    }
    PThreadMutexLocker lock(_listenerMutex);
    // The stream may have closed since the first check. The listener is then told at once and not
    // stored, as Close has already done its signalling.
    if (!IsOpened()) {
        listener->SignalReadyStream(GetConnection(), static_cast<unsigned>(GetStreamId()),
                                    ZdpConnectionTypes::READY_ERROR);
        return;
    }
    (forRead ? _readListener : _writeListener) = listener;
    // Without this a listener would hear nothing about bytes or credit that were there before it
    // registered.
    if (ready)
        listener->SignalReadyStream(
            GetConnection(), static_cast<unsigned>(GetStreamId()),
            forRead ? ZdpConnectionTypes::READY_TO_READ : ZdpConnectionTypes::READY_TO_WRITE);
}

void ZdpTcpStream::UnregisterReadWriteStreamListener(ZdpReadWriteStreamListener* listener) {
    PThreadMutexLocker lock(_listenerMutex);
    // One call clears one pointer, the read one first; a listener registered for both directions
    // needs two calls.
    if (_readListener == listener)
        _readListener = nullptr;
    else if (_writeListener == listener)
        _writeListener = nullptr;
}

int ZdpTcpStream::AddFrameIn(const uint8_t* data, uint32_t size, bool endOfStream,
                             bool endOfSegment) {
    PThreadMutexLocker lock(_readMutex);
    ZdpConnection* connection = GetConnection();
    while (size > 0 && IsOpened() && !connection->IsConnectionStale()) {
        // The wait gives up the read mutex, which lets Recv drain the ring meanwhile.
        while (_buffer.GetContiguousFreeBufferSize() == 0) {
            _roomCondition.Wait(_readMutex, kWindowWaitMilliSeconds);
            if (!IsOpened() || connection->IsConnectionStale()) {
                VEK_ERROR("ZdpTcpStream::AddFrameIn(): stream not opened or not connected");
                return closedResult();
            }
        }
        // Only contiguous room can be filled by one copy, so a frame may take several passes: 1000
        // bytes with 300 free copy 300 now and leave 700 for the next passes.
        const uint32_t count = std::min(size, _buffer.GetContiguousFreeBufferSize());
        memcpy(_buffer.GetFreeBuffer(), data, count);
        _buffer.Append(count);
        _bytesIn += count;
        data += count;
        size -= count;
        // Readers are woken after each piece, not after the whole frame, because a frame larger
        // than the free room needs them to make space for its rest.
        _dataCondition.Broadcast();
        signal(&ZdpTcpStream::_readListener, ZdpConnectionTypes::READY_TO_READ);
    }
    // Bytes are left over only when the stream closed or the connection went stale; pieces already
    // copied stay in the ring.
    if (size > 0) {
        VEK_ERROR("ZdpTcpStream::AddFrameIn(): stream not opened");
        return closedResult();
    }
    if (endOfStream || endOfSegment) {
        _endOfStream = endOfStream;
        // The mark is the total after this frame's bytes: 100 bytes before and a frame of 50 give
        // a mark at 150. An empty frame can carry a mark too.
        if (endOfSegment)
            _segmentEnds.push_back(_bytesIn);
        _dataCondition.Broadcast();
        signal(&ZdpTcpStream::_readListener, ZdpConnectionTypes::READY_TO_READ);
    }
    return Zdp::E_OK;
}

int ZdpTcpStream::Recv(char* buffer, unsigned long size, unsigned long& received,
                       int timeoutMilliSeconds) {
    received = 0;
    if (!buffer) {
        VEK_ASSERT(false);
        return Zdp::E_NO_BUFFER;
    }
    PThreadMutexLocker lock(_readMutex);
    const uint32_t start = _Port_GetMilliSeconds();
    ZdpConnection* connection = GetConnection();
    auto usable = [&] {
        if (IsOpened() && !connection->IsConnectionStale())
            return true;
        VEK_ERROR("ZdpTcpStream::Recv(): not opened or not connected");
        return false;
    };
    // The end conditions come before the state check, so a drained, ended stream or a waiting
    // segment mark is reported even after a close.
    while (received < size && !atSegmentEnd() && !(_endOfStream && _buffer.IsEmpty())) {
        if (!usable())
            return closedResult();
        if (!_buffer.IsEmpty()) {
            uint64_t count = std::min<uint64_t>(_buffer.GetContiguousDataBufferSize(),
                                                size - received);
            // A copy never crosses a mark: with 100 bytes delivered, a mark at 150 and 80 bytes at
            // hand, it takes 50. This keeps marks from falling behind _bytesOut, so the
            // subtraction cannot wrap.
            if (!_segmentEnds.empty())
                count = std::min(count, _segmentEnds.front() - _bytesOut);
            memcpy(buffer + received, _buffer.GetDataBuffer(), count);
            _buffer.Remove(static_cast<uint32_t>(count));
            _bytesOut += count;
            received += count;
            _readWindowDelta += static_cast<uint32_t>(count);
            _roomCondition.Broadcast();
            continue;
        }
        unsigned wait = kRecvWaitMilliSeconds;
        if (timeoutMilliSeconds >= 0) {
            // The unsigned difference survives a wrap of the clock. With a time-out of 500 and 200
            // ms gone, the next wait is at most 300.
            const uint32_t elapsed = _Port_GetMilliSeconds() - start;
            if (elapsed >= static_cast<uint32_t>(timeoutMilliSeconds)) {
                received = 0;
                return Zdp::E_TIMEOUT;
            }
            wait = static_cast<unsigned>(timeoutMilliSeconds) - elapsed;
        }
        _dataCondition.Wait(_readMutex, wait);
        // Checked here as well, since the loop condition could end the loop before its own check;
        // a close during the wait thus wins over an end that arrived with it.
        if (!usable())
            return closedResult();
    }
    const bool segmentEnded = atSegmentEnd();
    // One mark is used up per call, so two marks at the same position, an empty segment, give two
    // results.
    if (segmentEnded)
        _segmentEnds.pop_front();
    // Bytes read together with the stream's end return E_OK first; the next call, with nothing
    // left, returns E_END_OF_STREAM.
    if (received > 0 || !_endOfStream)
        return segmentEnded ? Zdp::E_END_OF_SEGMENT : Zdp::E_OK;
    return Zdp::E_END_OF_STREAM;
}

void ZdpTcpStream::IncrementWriteWindow(uint32_t count) {
    {
        PThreadMutexLocker lock(_writeMutex);
        _writeWindow += count;
        _writeCondition.Broadcast();
    }
    // Signalled after the write mutex is released, so the listener does not run under it.
    signal(&ZdpTcpStream::_writeListener, ZdpConnectionTypes::READY_TO_WRITE);
}

int ZdpTcpStream::DecrementWriteWindow(uint32_t count) {
    PThreadMutexLocker lock(_writeMutex);
    // Takes the whole count or nothing: a window of 1000 and a count of 1500 wait until 500 more
    // arrive.
    while (_writeWindow < count) {
        _writeCondition.Wait(_writeMutex, kWindowWaitMilliSeconds);
        if (!IsOpened() || GetConnection()->IsConnectionStale()) {
            VEK_ERROR("ZdpTcpStream::DecrementWindow(): closed or not connected");
            return closedResult();
        }
    }
    _writeWindow -= count;
    return Zdp::E_OK;
}

uint32_t ZdpTcpStream::GetAndResetReadWindowDelta() {
    PThreadMutexLocker lock(_readMutex);
    // Read and reset under one lock, so bytes that Recv consumes meanwhile are neither lost nor
    // reported twice.
    const uint32_t delta = _readWindowDelta;
    _readWindowDelta = 0;
    return delta;
}

bool ZdpTcpStream::HoldsUnreadBytes() {
    PThreadMutexLocker lock(_readMutex);
    return !_buffer.IsEmpty();
}

bool ZdpTcpStream::TakeNewStreamFlag() {
    PThreadMutexLocker lock(_newStreamMutex);
    // Test and clear are one step under the mutex, so only one of several concurrent callers gets
    // true.
    const bool wasNew = _newStream;
    _newStream = false;
    return wasNew;
}

bool ZdpTcpStream::IsUnknownToPeer() {
    PThreadMutexLocker lock(_newStreamMutex);
    return _newStream;
}

ZdpTcpStream* TcpStreamList::CreateStreamObject(ZdpConnection* connection, int streamId,
                                                bool createByApiClient) {
    // The ring gets the size of the initial window, so the two have to change together.
    return new ZdpTcpStream(connection, ZdpTcpStream::kInitialWindow, streamId,
                            createByApiClient);
}
