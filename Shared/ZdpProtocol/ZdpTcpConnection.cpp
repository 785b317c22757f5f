/*
 * Carries many streams over one TCP socket by cutting their data into frames. Opening a stream
 * only reserves an id locally; the peer learns of it from a flag on a data frame. Calls that work
 * on a stream take a reference from the stream list and return it at the end, and the call whose
 * Close took effect returns the list's reference as well. startThreads moves the connection from
 * NOT_CONNECTED to CONNECTED and starts the reader; CloseConnection closes the streams, joins the
 * reader and only then closes the socket.
 */
#include "ZdpTcpConnection.h"

#include "SocketUtils.h"
#include "VekTrace.h"

#include <algorithm>
#include <cerrno>
#include <netinet/tcp.h>
#include <sys/socket.h>

ZdpTcpConnection::ZdpTcpConnection(unsigned protocolVersion)
    : _protocolVersion(protocolVersion), _streams(std::make_unique<TcpStreamList>(this)) {}

ZdpTcpConnection::~ZdpTcpConnection() {
    // Joins the reader before the stream list goes away. On a connection that never started, or is
    // closed already, this returns early and changes nothing.
    CloseConnection(true);
    VEK_ASSERT(GetState() != CONNECTED);
    _streams->WaitForAllStreamsDeletion();
    _streams.reset();
}

ZdpStream* ZdpTcpConnection::GetStreamRef(int streamId) {
    return _streams->GetStreamRef(streamId);
}

void ZdpTcpConnection::ReleaseStreamRef(ZdpStream*& stream, int count) {
    // The list takes its own pointer type by reference and nulls it on deletion, so a local is
    // passed and copied back for the caller to see the null.
    ZdpTcpStream* tcpStream = static_cast<ZdpTcpStream*>(stream);
    _streams->ReleaseStreamRef(tcpStream, count);
    stream = tcpStream;
}

// A closed stream stays listed while someone still holds a reference, so finding the id is not
// enough: a closed one is released again and reported as missing. The caller must release a
// non-null result.
ZdpTcpStream* ZdpTcpConnection::getOpenStreamRef(int streamId) {
    ZdpTcpStream* stream = _streams->GetStreamRef(streamId);
    if (!stream || stream->IsOpened())
        return stream;
    _streams->ReleaseStreamRef(stream, 1);
    return nullptr;
}

int ZdpTcpConnection::OpenStream(int& streamId) {
    UpdateTimeOfLastApiActivity();
    VEK_INFO("ZdpTcpConnection::OpenStream(sock=%d) invoked", _socket.load());
    streamId = -1;
    if (GetState() != CONNECTED) {
        VEK_ERROR("ZdpTcpConnection::OpenStream(sock=%d), not connected", _socket.load());
        return Zdp::E_NOT_CONNECTED;
    }
    ZdpTcpStream* stream = _streams->CreateStream(true, -1);
    if (!stream) {
        VEK_ERROR("ZdpTcpConnection::OpenStream(sock=%d): all stream IDs are in use!", _socket.load());
        return Zdp::E_NO_FREE_STREAM_ID;
    }
    // Read while the caller's reference is held: after the release, a close on another thread
    // could delete the stream. The list's reference keeps the open stream alive from here on.
    streamId = stream->GetStreamId();
    _streams->ReleaseStreamRef(stream, 1);
    VEK_INFO("ZdpTcpConnection::OpenStream(sock=%d) returns streamid %d", _socket.load(), streamId);
    return Zdp::E_OK;
}

int ZdpTcpConnection::Send(int streamId, const char* data, unsigned long size) {
    UpdateTimeOfLastApiActivity();
    VEK_ASSERT(streamId >= 0 && streamId <= ZDP_MAX_STREAM_ID);
    if (GetState() != CONNECTED) {
        VEK_ERROR("ZdpZdpConnection::Send(sock=%d), not connected", _socket.load());
        return Zdp::E_NOT_CONNECTED;
    }
    ZdpTcpStream* stream = getOpenStreamRef(streamId);
    if (!stream) {
        VEK_WARNING("ZdpZdpConnection::Send(sock=%d): %d is not a valid stream id", _socket.load(),
                    streamId);
        return Zdp::E_NO_SUCH_STREAM;
    }
    // The reader counts silence only while a send waits on the peer.
    struct UnderWay {
        std::atomic<int>& count;
        explicit UnderWay(std::atomic<int>& c) : count(c) { ++count; }
        ~UnderWay() { --count; }
    } underWay(_sendsUnderWay);
    int result = Zdp::E_OK;
    // A size of two full payloads plus 10 bytes goes out as three frames, the last with 10 bytes;
    // a size of 0 sends no frame and returns E_OK.
    for (unsigned long sent = 0; result == Zdp::E_OK && sent < size;) {
        const uint32_t chunk =
            static_cast<uint32_t>(std::min<unsigned long>(FRAME_MAX_PAYLOAD, size - sent));
        result = stream->DecrementWriteWindow(chunk);
        if (result != Zdp::E_OK)
            break;
        tagVekFrameHeader header;
        // The length counts the header too, so header plus largest payload must fit in 16 bits.
        header._length = static_cast<uint16_t>(tagVekFrameHeader::kSize + chunk);
        header._version = static_cast<uint8_t>(_protocolVersion);
        header._frameType = FRAME_TYPE_DATA;
        // Taken only after the window was granted, so a send refused there leaves the flag for a
        // later one.
        header._flags = stream->TakeNewStreamFlag() ? FRAME_FLAG_NEW_STREAM : 0;
        header._streamId = static_cast<uint8_t>(streamId);
        result = sendFrame(header, data + sent);
        // Renewed after each frame, so a long send keeps counting as activity.
        UpdateTimeOfLastApiActivity();
        sent += chunk;
    }
    _streams->ReleaseStreamRef(stream, 1);
    return result;
}

int ZdpTcpConnection::Recv(int streamId, char* buffer, unsigned long size,
                           unsigned long& received, int timeoutMilliSeconds) {
    UpdateTimeOfLastApiActivity();
    received = 0;
    if (GetState() != CONNECTED) {
        VEK_ERROR("ZdpTcpConnection::Recv(sock=%d), not connected", _socket.load());
        return Zdp::E_NOT_CONNECTED;
    }
    ZdpTcpStream* stream = getOpenStreamRef(streamId);
    if (!stream) {
        VEK_WARNING("ZdpTcpConnection::Recv(sock=%d): %d is not a valid stream id", _socket.load(),
                    streamId);
        return Zdp::E_NO_SUCH_STREAM;
    }
    const int result = stream->Recv(buffer, size, received, timeoutMilliSeconds);
    int references = 1;
    // At the end of the stream the local side is closed too. If this call did the closing, the
    // list's reference goes with the caller's, 2 in all; if another thread closed it first, only
    // the caller's 1 is dropped.
    if (result == Zdp::E_END_OF_STREAM && stream->Close(true) == Zdp::E_OK)
        references = 2;
    _streams->ReleaseStreamRef(stream, references);
    UpdateTimeOfLastApiActivity();
    return result;
}

int ZdpTcpConnection::CloseStream(int streamId, bool abort) {
    UpdateTimeOfLastApiActivity();
    // Unlike Send and Recv, this lets a dead or closed connection through, so its streams can
    // still be closed locally.
    if (GetState() == NOT_CONNECTED) {
        VEK_ERROR("ZdpTcpConnection::CloseStream(sock=%d): stream %d - not connected", _socket.load(),
                  streamId);
        return Zdp::E_NOT_CONNECTED;
    }
    ZdpTcpStream* stream = getOpenStreamRef(streamId);
    if (!stream) {
        VEK_ERROR("ZdpTcpConnection::CloseStream(sock=%d): stream %d does not exists.", _socket.load(),
                  streamId);
        return Zdp::E_NO_SUCH_STREAM;
    }
    // A stream that never sent a data frame is unknown to the peer: a frame
    // naming it could only reach a stream of the peer's own under that id.
    const bool knownToPeer = !stream->IsUnknownToPeer();
    if (!abort && knownToPeer) {
        // Sent before the local close. A failure is only logged, because the stream must be closed
        // and its references dropped even when the peer cannot be told.
        const int sent = sendEmptyFrame(FRAME_TYPE_DATA, FRAME_FLAG_EOS, streamId);
        if (sent != Zdp::E_OK)
            VEK_ERROR("ZdpTcpConnection::CloseStream(sock=%d): sendFrame() fails with error %d.",
                      _socket.load(), sent);
    }
    const int result = stream->Close(abort);
    VEK_INFO("ZdpTcpConnection::CloseStream(sock=%d): closing stream %d", _socket.load(), streamId);
    // Only the call that really closed the stream sends the abort, so two racing callers do not
    // both send it.
    if (result == Zdp::E_OK && abort && knownToPeer)
        sendAbortStreamFrame(streamId);
    _streams->ReleaseStreamRef(stream, result == Zdp::E_OK ? 2 : 1);
    return result;
}

int ZdpTcpConnection::CloseSegment(int streamId) {
    VEK_INFO("ZdpTcpConnection::CloseSegment(sid=%d): start ", streamId);
    UpdateTimeOfLastApiActivity();
    if (GetState() == NOT_CONNECTED) {
        VEK_ERROR("ZdpTcpConnection::CloseSegment(sock=%d): stream %d - not connected", _socket.load(),
                  streamId);
        return Zdp::E_NOT_CONNECTED;
    }
    ZdpTcpStream* stream = getOpenStreamRef(streamId);
    if (!stream) {
        VEK_ERROR("ZdpTcpConnection::CloseSegment(sock=%d): stream %d does not exists.", _socket.load(),
                  streamId);
        return Zdp::E_NO_SUCH_STREAM;
    }
    const int result = sendEmptyFrame(FRAME_TYPE_DATA, FRAME_FLAG_EOSEG, streamId);
    // Released before the result is checked, so the error return does not leak the reference. The
    // stream stays open.
    _streams->ReleaseStreamRef(stream, 1);
    if (result != Zdp::E_OK) {
        VEK_ERROR("ZdpTcpConnection::CloseSegment(sock=%d): sendFrame() fails with error %d.",
                  _socket.load(), result);
        return result;
    }
    VEK_INFO("ZdpTcpConnection::CloseSegment(sid=%d): completed ", streamId);
    return Zdp::E_OK;
}

int ZdpTcpConnection::CloseConnection(bool closeSocket) {
    // Held throughout, so a second caller waits for the first to finish, then finds CLOSED and
    // gets E_OK.
    PThreadMutexLocker lock(_connectionMutex);
    const State state = GetState();
    if (state == CLOSED) {
        VEK_WARNING("ZdpTcpConnection::CloseConnection(sock=%d): already closed", _socket.load());
        return Zdp::E_OK;
    }
    if (state == NOT_CONNECTED) {
        VEK_ERROR("ZdpTcpConnection::CloseConnection(sock=%d): not connected", _socket.load());
        return Zdp::E_NOT_CONNECTED;
    }
    VEK_INFO("ZdpTcpConnection::CloseConnection(sock=%d)", _socket.load());
    _streams->CloseAllStreams();
    stopThreads();
    VEK_ASSERT(GetState() == CLOSED);
    // Sent after the state is CLOSED; the id -1 marks the connection itself as stale to those
    // waiting for new streams.
    SignalNewStream(-1);
    if (closeSocket && _socket.load() >= 0) {
        // A stream's owner may still be sending (a processor's thread that
        // has not ended yet): wake a send blocked in the kernel, then close
        // between two frames, never under a send.
        ::shutdown(_socket.load(), SHUT_RDWR);
        PThreadMutexLocker sendLock(_sendMutex);
        SocketUtilities::CloseSocket(_socket.load());
        _socket = -1;
    }
    return Zdp::E_OK;
}

int ZdpTcpConnection::startThreads() {
    PThreadMutexLocker lock(_threadMutex);
    // A connection starts once: a closed one is refused here as well, also with
    // E_ALREADY_CONNECTED.
    if (GetState() != NOT_CONNECTED) {
        VEK_ASSERT(false);
        return Zdp::E_ALREADY_CONNECTED;
    }
    applySocketTimeouts();
    if (!createThread(_readerThread, [this] { performReaderProcessing(); }))
        return Zdp::E_THREAD_CREATION;
    // Set only once the thread exists. If creation fails the state stays NOT_CONNECTED, and
    // CloseConnection then has nothing to join.
    SetState(CONNECTED);
    return Zdp::E_OK;
}

// std::thread reports a failed start by throwing std::system_error, which is turned into false
// here.
bool ZdpTcpConnection::createThread(std::thread& thread, std::function<void()> body) {
    try {
        thread = std::thread(std::move(body));
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

int ZdpTcpConnection::stopThreads() {
    PThreadMutexLocker lock(_threadMutex);
    // The old state is kept because it decides below whether there is a reader to join. CLOSED is
    // set before the join, which blocks until the reader's body returns. The reader must not get
    // here itself, since a thread cannot join itself.
    const State state = GetState();
    if (state != CLOSED)
        SetState(CLOSED);
    if (state == CONNECTED || state == DEAD) {
        // (A driver that runs the reader's body itself has no thread here.)
        if (_readerThread.joinable())
            _readerThread.join();
    } else if (state != NOT_CONNECTED) {
        VEK_ASSERT((state == CONNECTED) || (state == DEAD));
    }
    return Zdp::E_OK;
}

void ZdpTcpConnection::applySocketTimeouts() {
    // Probes after 10 s of quiet, three missed 5 s apart, and data left
    // unacknowledged for the silence limit all end the socket well within
    // 30 s of the relay vanishing.
    const int on = 1;
    // Together these give up a silent idle link after about 10 + 3 * 5 = 25 seconds.
    const int idle = kKeepAliveIdleSeconds;
    const int interval = kKeepAliveIntervalSeconds;
    const int probes = kKeepAliveProbes;
    // TCP_USER_TIMEOUT is in milliseconds, while the keep-alive times are in seconds. The limit is
    // read once, so a later change to it does not reach the socket.
    const unsigned userTimeout = _silenceLimit.load();
    struct Option {
        int level, name;
        const void* value;
        socklen_t size;
    } const options[] = {
        {SOL_SOCKET, SO_KEEPALIVE, &on, sizeof(on)},
        {IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof(idle)},
        {IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof(interval)},
        {IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof(probes)},
        {IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeout, sizeof(userTimeout)},
    };
    // An option that cannot be set costs only a warning; the connection goes on with the system's
    // setting for it.
    for (const Option& option : options)
        if (setsockopt(_socket.load(), option.level, option.name, option.value, option.size) != 0)
            VEK_WARNING("ZdpTcpConnection(sock=%d): socket option %d not set, errno %d", _socket.load(),
                        option.name, errno);
}
