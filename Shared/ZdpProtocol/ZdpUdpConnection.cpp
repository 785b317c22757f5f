// The application operations, the connection's end and its threads.

#include "ZdpUdpConnection.h"

#include "SocketUtils.h"
#include "VekPortC.h"
#include "VekTrace.h"
#include "ZdpManager.h"

#include <system_error>
#include <unistd.h>

// The transport manager must exist before a connection is made and outlive it, because the config
// and both pools are held as references into it.
ZdpUdpConnection::ZdpUdpConnection(int protocolVersion)
    : _config(ZdpManager::_theZdpManager->GetUdpConfig()),
      _protocolVersion(protocolVersion),
      _packetInPool(ZdpManager::_theZdpManager->GetPacketInPool()),
      _packetOutPool(ZdpManager::_theZdpManager->GetPacketOutPool()) {
    VEK_ASSERT((ZDP_PROTOCOL_VERSION_HEADER_CRC == protocolVersion) ||
               (ZDP_PROTOCOL_VERSION_FULL_CRC == protocolVersion));
    _ackQueue.reserve(kMaxAckQueue);
}

// The wait comes after the close and blocks until the streams are gone, so a stream reference
// still held elsewhere delays destruction.
ZdpUdpConnection::~ZdpUdpConnection() {
    CloseConnection(true);
    VEK_ASSERT(GetState() != CONNECTED);
    _streams.WaitForAllStreamsDeletion();
}

void ZdpUdpConnection::SignalNewPacketOut(int count) {
    if (count < 0) {
        VEK_ASSERT(count >= 0);
        return;
    }
    if (count > 0) {
        // The count goes up before the wake-up, so a writer that wakes finds the packets already
        // counted.
        _newPacketsOut += count;
        wakeWriter();
    }
}

bool ZdpUdpConnection::TakeNewPacketOut() {
    int held = _newPacketsOut.load();
    // Takes one packet without ever going below zero. A failed exchange reloads `held`: if two
    // callers see 1, one swaps it to 0 and the other reloads 0 and returns false. On success
    // `held` keeps the old value, so the result is true.
    while (held > 0 && !_newPacketsOut.compare_exchange_weak(held, held - 1)) {
    }
    return held > 0;
}

void ZdpUdpConnection::wakeWriter() {
    PThreadMutexLocker lock(_writerWakeMutex);
    // The flag remembers a wake-up that comes while the writer is busy; a bare signal would be
    // lost and the writer would then sleep its full time.
    _writerWoken = true;
    _writerWakeCondition.Signal();
}

void ZdpUdpConnection::writerIdleWait(unsigned milliSeconds) {
    PThreadMutexLocker lock(_writerWakeMutex);
    // There is no loop around the wait: waking without cause merely ends the sleep early. Several
    // wake-ups before this point count as one, since the flag is cleared once.
    if (!_writerWoken)
        _writerWakeCondition.Wait(_writerWakeMutex, milliSeconds);
    _writerWoken = false;
}

// ---- Application operations ----

int ZdpUdpConnection::OpenStream(int& streamId) {
    UpdateTimeOfLastApiActivity();
    streamId = -1;
    if (GetState() != CONNECTED) {
        VEK_ERROR("ZdpUdpConnection::OpenStream(sock=%d), not connected", _socket.load());
        return Zdp::E_NOT_CONNECTED;
    }
    ZdpUdpStream* stream = _streams.CreateStream(true, 0);
    if (!stream) {
        VEK_ERROR("ZdpUdpConnection::OpenStream(sock=%d): all stream IDs are in use!",
                  _socket.load());
        return Zdp::E_NO_FREE_STREAM_ID;
    }
    // The id is read while the reference is still held; after the release the stream may no longer
    // be touched.
    streamId = stream->GetStreamId();
    // The id may have belonged to an earlier stream; now that it is in use again, it must not
    // count as ended.
    _endedStreams.Remove(streamId);
    _streams.ReleaseStreamRef(stream, 1);
    return Zdp::E_OK;
}

// Runs `work` with a reference held, so the stream object outlives a close from another thread
// during a long call. `invalidTrace` is a format string and must take exactly two ints, the socket
// and the stream id.
template <class Work>
int ZdpUdpConnection::withOpenStream(int streamId, const char* invalidTrace, Work work) {
    ZdpUdpStream* stream = _streams.GetStreamRef(streamId);
    if (!stream || !stream->IsOpened()) {
        VEK_WARNING(invalidTrace, _socket.load(), streamId);
        _streams.ReleaseStreamRef(stream, 1);
        return Zdp::E_NO_SUCH_STREAM;
    }
    const int result = work(stream);
    _streams.ReleaseStreamRef(stream, 1);
    return result;
}

int ZdpUdpConnection::Send(int streamId, const char* data, unsigned long size) {
    UpdateTimeOfLastApiActivity();
    VEK_ASSERT(streamId >= 0 && streamId <= ZDP_MAX_STREAM_ID);
    if (GetState() != CONNECTED) {
        VEK_ERROR("ZdpUdpConnection::Send(sock=%d), not connected", _socket.load());
        return Zdp::E_NOT_CONNECTED;
    }
    const int result =
        withOpenStream(streamId, "ZdpUdpConnection::Send(sock=%d): %d is not a valid stream id",
                       [&](ZdpUdpStream*& stream) { return stream->Send(data, size); });
    // Set a second time because the send may have taken a while; activity then counts from its
    // end, not its start.
    UpdateTimeOfLastApiActivity();
    return result;
}

int ZdpUdpConnection::Recv(int streamId, char* buffer, unsigned long size,
                           unsigned long& received, int timeoutMilliSeconds) {
    UpdateTimeOfLastApiActivity();
    received = 0;
    if (GetState() != CONNECTED) {
        VEK_ERROR("ZdpUdpConnection::Recv(sock=%d), not connected", _socket.load());
        return Zdp::E_NOT_CONNECTED;
    }
    const int result = withOpenStream(
        streamId, "ZdpUdpConnection::Recv(sock=%d): %d is not a valid stream id",
        [&](ZdpUdpStream*& stream) {
            const int read = stream->Recv(buffer, size, received, timeoutMilliSeconds);
            // closeAndForget uses up the reference it is given, while withOpenStream still
            // releases its own, hence the second one taken here. It is null if another thread has
            // already removed the stream. The outcome of the close is not passed on: the caller
            // still gets E_END_OF_STREAM.
            if (read == Zdp::E_END_OF_STREAM) {
                // Read to its end: the stream goes, and a late copy of its
                // last packet is still acknowledged.
                ZdpUdpStream* closing = _streams.GetStreamRef(streamId);
                int closed = Zdp::E_OK;
                if (closing)
                    closeAndForget(closing, true, closed);
            }
            return read;
        });
    UpdateTimeOfLastApiActivity();
    return result;
}

// Uses up the caller's reference whether the close succeeds or not, so the caller must not release
// it again. The id and the opener are read first, while the stream is certain to be there.
void ZdpUdpConnection::closeAndForget(ZdpUdpStream*& stream, bool abort, int& result) {
    const int id = stream->GetStreamId();
    const bool openedByPeer = !stream->IsOpenedLocally();
    result = stream->ApiClientClose(abort);
    if (result == Zdp::E_OK)
        _endedStreams.Add(id, openedByPeer);
    // On success the list's own reference goes too.
    _streams.ReleaseStreamRef(stream, result == Zdp::E_OK ? 2 : 1);
}

int ZdpUdpConnection::CloseStream(int streamId, bool abort) {
    UpdateTimeOfLastApiActivity();
    const int socket = _socket.load();
    // Only NOT_CONNECTED is refused here, unlike in Send and Recv; on a DEAD or CLOSED connection
    // the stream lookup decides.
    if (GetState() == NOT_CONNECTED) {
        VEK_ERROR("ZdpUdpConnection::CloseStream(sock=%d): stream %d - not connected", socket,
                  streamId);
        return Zdp::E_NOT_CONNECTED;
    }
    // withOpenStream does not fit here, because closeAndForget releases the reference itself.
    ZdpUdpStream* stream = _streams.GetStreamRef(streamId);
    if (!stream || !stream->IsOpened()) {
        VEK_ERROR("ZdpUdpConnection::CloseStream(sock=%d): stream %d does not exists.", socket,
                  streamId);
        _streams.ReleaseStreamRef(stream, 1);
        return Zdp::E_NO_SUCH_STREAM;
    }
    int result = Zdp::E_OK;
    closeAndForget(stream, abort, result);
    if (result == Zdp::E_OK) {
        VEK_INFO("ZdpUdpConnection::CloseStream(sock=%d): ApiClientClose() successful on "
                 "stream %d.",
                 socket, streamId);
        // The abort is sent at once and its id is kept for the writer thread to repeat until the
        // peer acknowledges it, so the result of this first send can be ignored.
        if (abort) {
            sendAbortStream(streamId);
            addAbortedStreamId(streamId);
        }
    }
    return result;
}

int ZdpUdpConnection::CloseSegment(int streamId) {
    if (GetState() != CONNECTED) {
        VEK_ERROR("ZdpUdpConnection::CloseSegment(sock=%d), not connected", _socket.load());
        return Zdp::E_NOT_CONNECTED;
    }
    return withOpenStream(
        streamId, "ZdpUdpConnection::CloseSegment(sock=%d): %d is not a valid stream id",
        [](ZdpUdpStream*& stream) { return stream->CloseSegment(); });
}

ZdpStream* ZdpUdpConnection::GetStreamRef(int streamId) { return _streams.GetStreamRef(streamId); }

void ZdpUdpConnection::ReleaseStreamRef(ZdpStream*& stream, int count) {
    // The cast holds because this connection's streams come from its own UDP list. The pointer is
    // written back so that the caller sees whatever the release left in it.
    ZdpUdpStream* udpStream = static_cast<ZdpUdpStream*>(stream);
    _streams.ReleaseStreamRef(udpStream, count);
    stream = udpStream;
}

// Joins both threads, so neither of them may call it. The close mutex makes a second caller wait
// for the first and then find CLOSED, which counts as success.
int ZdpUdpConnection::CloseConnection(bool closeSocket) {
    PThreadMutexLocker lock(_closeMutex);
    const int socket = _socket.load();
    switch (GetState()) {
        case CLOSED:
            VEK_WARNING("ZdpUdpConnection::CloseConnection(sock=%d): already closed", socket);
            return Zdp::E_OK;
        case NOT_CONNECTED:
            VEK_ERROR("ZdpUdpConnection::CloseConnection(sock=%d): not connected", socket);
            return Zdp::E_NOT_CONNECTED;
        // DEAD goes on like CONNECTED, since its threads still have to be joined and its socket
        // closed.
        default:
            break;
    }
    VEK_INFO("ZdpUdpConnection::CloseConnection(sock=%d)", socket);
    _streams.CloseAllStreams();
    stopThreads();  // announces the end to new-stream listeners
    // Closed only after the threads have been joined, so neither can use a descriptor number the
    // system has given out again. With `closeSocket` false the socket stays the caller's to close:
    // a later call, the destructor's included, stops at CLOSED.
    if (closeSocket && socket != _Port_INVALID_SOCKET) {
        SocketUtilities::CloseSocket(socket);
        _socket = _Port_INVALID_SOCKET;
    }
    _peerAddress = sockaddr_in{};
    // The queue belongs to the reader thread and has no lock; it can be touched here because that
    // thread has ended.
    _ackQueue.clear();
    return Zdp::E_OK;
}

// ---- Threads ----

bool ZdpUdpConnection::createThread(std::thread& thread, std::function<void()> body) {
    // std::thread reports a failed start by throwing; turning that into false lets startThreads
    // undo what it has begun.
    try {
        thread = std::thread(std::move(body));
        return true;
    } catch (const std::system_error& error) {
        VEK_ERROR("ZdpUdpConnection::startThreads(sock=%d): cannot create a thread (%d)",
                  _socket.load(), error.code().value());
        return false;
    }
}

int ZdpUdpConnection::startThreads() {
    PThreadMutexLocker lock(_threadMutex);
    if (GetState() != NOT_CONNECTED) {
        VEK_ASSERT(false);
        return Zdp::E_ALREADY_CONNECTED;
    }
    // Cleared on each start, because a failed attempt leaves it set and the state at
    // NOT_CONNECTED, from which another attempt is allowed.
    _threadsMustEnd = false;
    if (!createThread(_readerThread, [this] { performReaderProcessing(); }))
        return Zdp::E_THREAD_CREATION;
    if (!createThread(_writerThread, [this] { performWriterProcessing(); })) {
        // The reader still waits for the state to leave NOT_CONNECTED.
        _threadsMustEnd = true;
        // The join is needed before returning: destroying or reassigning a std::thread that is
        // still joinable terminates the process.
        _readerThread.join();
        return Zdp::E_THREAD_CREATION;
    }
    // Set last, so the threads pass waitWhileNotConnected only when both exist.
    SetState(CONNECTED);
    return Zdp::E_OK;
}

int ZdpUdpConnection::stopThreads() {
    PThreadMutexLocker lock(_threadMutex);
    const State state = GetState();
    if (state == CLOSED)
        return Zdp::E_OK;
    // The state changes before the joins, as it is the only signal this method gives the threads;
    // joining first could wait forever.
    SetState(CLOSED);
    VEK_ASSERT((state == CONNECTED) || (state == DEAD));
    for (std::thread* thread : {&_readerThread, &_writerThread}) {
        // A createThread override may report success without starting anything, and joining such a
        // thread object would throw.
        if (!thread->joinable())
            continue;
        VEK_DEBUG(thread == &_readerThread
                      ? "ZdpUdpConnection::stopThreads terminating reader 0x%lx"
                      : "ZdpUdpConnection::stopThreads terminating writer 0x%lx",
                  static_cast<unsigned long>(thread->native_handle()));
        thread->join();
    }
    VEK_DEBUG("ZdpUdpConnection::stopThreads succeeded");
    return Zdp::E_OK;
}

// Returns false only when the start was given up. True means merely that the state has left
// NOT_CONNECTED, perhaps already for DEAD or CLOSED, so the caller still has to look at it.
bool ZdpUdpConnection::waitWhileNotConnected() {
    while (GetState() == NOT_CONNECTED) {
        if (_threadsMustEnd.load())
            return false;
        usleep(kIdlePollMilliSeconds * 1000);
    }
    return true;
}

// The state is set before the streams close, so a caller released by its stream's end already
// finds the connection ended. Nothing is joined and the socket stays open; after DEAD,
// CloseConnection still does both.
void ZdpUdpConnection::endConnection(State state) {
    SetState(state);
    _streams.CloseAllStreams();
}
