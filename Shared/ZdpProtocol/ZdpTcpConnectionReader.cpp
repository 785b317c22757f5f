// Frames on the socket and the reader thread.

#include "ZdpTcpConnection.h"

#include "SocketUtilsWait.h"
#include "VekPortC.h"
#include "VekTrace.h"
#include "ZdpUtils.h"

#include <algorithm>
#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

// Carries frames between the relay socket and the streams. performReaderProcessing() repeats a
// silence check, a window update when one is due and the read of one frame, which it hands to the
// processing method for its type. Outgoing frames leave through sendFrame(), on the thread that
// has something to send. A failed read or processing step ends in endReader(), which records the
// code, turns a connected link DEAD and wakes the blocked threads; a state that is no longer
// CONNECTED ends the loop without it.
ssize_t ZdpTcpConnection::receiveBytes(int socket, void* data, size_t size) {
    return ::recv(socket, data, size, 0);
}

// With MSG_NOSIGNAL a write to a closed link fails with EPIPE; otherwise SIGPIPE would by default
// end the whole process. RendezVousWithPeer() looks for that errno.
ssize_t ZdpTcpConnection::sendBytes(int socket, const void* data, size_t size) {
    // Linux has no per-socket switch against SIGPIPE.
    return ::send(socket, data, size, MSG_NOSIGNAL);
}

// readFrame() tests both requested bits, while readBytes() looks only at the return value and
// leaves it to the receive call to report an end or a failure.
int ZdpTcpConnection::waitReadable(int socket, uint32_t milliSeconds, short& events) {
    return vek_socket_wait::waitForSocket(socket, vek_socket_wait::kReadReady | vek_socket_wait::kException,
                                          milliSeconds, events);
}

// Loops because send() may take only part of the bytes: of 4096 with 1000 taken, 3096 are offered
// again from the new position. It takes no lock itself, so the caller must hold _sendMutex, or
// another thread's frame could land between two parts.
int ZdpTcpConnection::sendBlocking(const void* data, size_t size) {
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t sent = sendBytes(_socket.load(), bytes, size);
        if (sent < 0 && errno == EINTR)
            continue;
        // An answer of 0 counts as a failure too: nothing would have moved on, and the loop would
        // spin.
        if (sent <= 0) {
            // The caller reads errno: whether the peer closed the link.
            const int error = errno;
            VEK_ERROR("ZdpTcpConnection::sendBlocking(sock=%d): send() failed with errno %d",
                      _socket.load(), error);
            errno = error;
            return Zdp::E_SOCKET_ERROR;
        }
        bytes += sent;
        size -= static_cast<size_t>(sent);
    }
    return Zdp::E_OK;
}

// Header and payload go out as two sends under one hold of the mutex. Were it released between
// them, another frame could slip in and the peer would take its header for payload bytes. A
// payload must hold at least header.PayloadSize() bytes.
int ZdpTcpConnection::sendFrame(const tagVekFrameHeader& header, const void* payload) {
    uint8_t bytes[tagVekFrameHeader::kSize];
    header.Write(bytes);
    PThreadMutexLocker lock(_sendMutex);
    int result = sendBlocking(bytes, sizeof(bytes));
    if (result == Zdp::E_OK && payload && header.PayloadSize() > 0)
        result = sendBlocking(payload, static_cast<size_t>(header.PayloadSize()));
    return result;
}

// The length keeps its default of 6, the header alone, so PayloadSize() is 0 and no payload
// follows. The stream id has one byte on the wire and is cut to it.
int ZdpTcpConnection::sendEmptyFrame(uint8_t type, uint8_t flags, int streamId) {
    tagVekFrameHeader header;
    header._version = static_cast<uint8_t>(_protocolVersion);
    header._frameType = type;
    header._flags = flags;
    header._streamId = static_cast<uint8_t>(streamId);
    return sendFrame(header, nullptr);
}

int ZdpTcpConnection::sendAbortStreamFrame(int streamId) {
    return sendEmptyFrame(FRAME_TYPE_ABORT_STREAM, 0, streamId);
}

// Collects the bytes over as many receives as it takes. The limit runs from the last bytes that
// arrived, not from the start, so a slow link that still moves is kept. A size of 0 answers E_OK
// without touching the socket, which is what a frame without payload needs.
int ZdpTcpConnection::readBytes(uint8_t* data, size_t size) {
    uint32_t lastProgress = _Port_GetMilliSeconds();
    while (size > 0) {
        // A peer that stops part-way through a frame must not keep a closing
        // connection from joining its reader, nor hold a live one for ever.
        short events = 0;
        const int ready = waitReadable(_socket.load(), kReaderWaitMilliSeconds, events);
        if (ready == 0) {
            if (GetState() == CLOSED) {
                // Both endings in this branch share one return code; errno is set by hand so that
                // the trace in readFrame() tells a close from a stall.
                errno = ECANCELED;
                return Zdp::E_SOCKET_ERROR;
            }
            if (_Port_GetMilliSeconds() - lastProgress >= _silenceLimit.load()) {
                errno = ETIMEDOUT;
                return Zdp::E_SOCKET_ERROR;
            }
            continue;
        }
        if (ready < 0 && errno == EINTR)
            continue;
        const ssize_t got = ready < 0 ? -1 : receiveBytes(_socket.load(), data, size);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return Zdp::E_SOCKET_ERROR;
        // Zero bytes mean that the other end closed in order. What that means depends on the place
        // in the frame, so readFrame() decides.
        if (got == 0)
            return Zdp::E_RESET_BY_PEER;
        data += got;
        size -= static_cast<size_t>(got);
        lastProgress = _Port_GetMilliSeconds();
    }
    return Zdp::E_OK;
}

// The time-out covers only the wait for a frame to begin. E_TIMEOUT therefore means that nothing
// was consumed and the caller may simply try again; once bytes are there, readBytes() applies its
// own limit. The payload buffer must have room for FRAME_MAX_PAYLOAD bytes.
int ZdpTcpConnection::readFrame(tagVekFrameHeader& header, uint8_t* payload,
                                uint32_t timeoutMilliSeconds) {
    // poll(), not select(): a process holding many connections gets relay
    // sockets above FD_SETSIZE, which an fd_set cannot hold.
    short events = 0;
    const int ready = waitReadable(_socket.load(), timeoutMilliSeconds, events);
    if (ready == 0)
        return Zdp::E_TIMEOUT;
    if (ready < 0) {
        // A signal is treated as a time-out: nothing was read yet, and the callers go round their
        // loops again.
        if (errno == EINTR)
            return Zdp::E_TIMEOUT;
        VEK_ERROR("ZdpTcpConnection::readFrame: Error at select(): %d", errno);
        return Zdp::E_SOCKET_ERROR;
    }
    if ((events & vek_socket_wait::kException) != 0) {
        VEK_ERROR("ZdpTcpConnection::readFrame: Exception reported in select(): %d", errno);
        return Zdp::E_SOCKET_ERROR;
    }
    if ((events & vek_socket_wait::kReadReady) == 0) {
        VEK_ERROR("ZdpTcpConnection::readFrame: Weird case in select()");
        return Zdp::E_SOCKET_ERROR;
    }

    uint8_t bytes[tagVekFrameHeader::kSize];
    int result = readBytes(bytes, sizeof(bytes));
    if (result == Zdp::E_RESET_BY_PEER) {
        // Between two frames: the peer closed the link, its routine end.
        VEK_INFO("ZdpTcpConnection::readFrame: the peer closed the link");
        return result;
    }
    if (result != Zdp::E_OK) {
        VEK_ERROR("ZdpTcpConnection::readFrame: socket failure while reading frame header: %d",
                  errno);
        return result;
    }
    header.Read(bytes);
    // Must come before the payload is read: a length of 5 would make PayloadSize() -1, a huge
    // number once cast to size_t, and a length above 4102 would write past the caller's buffer.
    if (header._version != _protocolVersion || header._length < tagVekFrameHeader::kSize ||
        header._length > tagVekFrameHeader::kMaxLength)
        return Zdp::E_BAD_FRAME;

    result = readBytes(payload, static_cast<size_t>(header.PayloadSize()));
    // An end inside the payload cuts a frame short, so it is reported as a socket error and not as
    // the routine close.
    if (result == Zdp::E_RESET_BY_PEER) {
        VEK_ERROR("ZdpTcpConnection::readPayload: recv read unexpected size 0");
        return Zdp::E_SOCKET_ERROR;
    }
    if (result != Zdp::E_OK)
        VEK_ERROR("readFrame(): socket failure while reading frame payload: %d", errno);
    return result;
}

int ZdpTcpConnection::processDataFrame(const tagVekFrameHeader& header, const uint8_t* payload) {
    const bool created = (header._flags & FRAME_FLAG_NEW_STREAM) != 0;
    ZdpTcpStream* stream = created ? _streams->CreateStream(false, header._streamId)
                                   : _streams->GetStreamRef(header._streamId);
    // A frame without a stream to take it is dropped with E_OK, because an error returned from
    // here makes the reader end the whole connection. The same reason turns E_NO_SUCH_STREAM into
    // E_OK below.
    if (!stream)
        return Zdp::E_OK;
    int result = stream->AddFrameIn(payload, static_cast<uint32_t>(header.PayloadSize()),
                                    (header._flags & FRAME_FLAG_EOS) != 0,
                                    (header._flags & FRAME_FLAG_EOSEG) != 0);
    if (result == Zdp::E_NO_SUCH_STREAM)
        result = Zdp::E_OK;
    // The id is copied while the reference is still held; after the release the stream must not be
    // touched. The signal comes last, so AddFrameIn() has already run for the first frame when the
    // new stream is announced.
    const int streamId = stream->GetStreamId();
    _streams->ReleaseStreamRef(stream, 1);
    if (result == Zdp::E_OK && created)
        SignalNewStream(streamId);
    return result;
}

int ZdpTcpConnection::processAbortStreamFrame(const tagVekFrameHeader& header) {
    ZdpTcpStream* stream = _streams->GetStreamRef(header._streamId);
    if (!stream)
        return Zdp::E_OK;
    // One reference is the one taken above. When Close() answers E_OK a second is given back with
    // it; on another answer only our own may go.
    const int references = stream->Close(true) == Zdp::E_OK ? 2 : 1;
    _streams->ReleaseStreamRef(stream, references);
    return Zdp::E_OK;
}

int ZdpTcpConnection::processWindowUpdateFrame(const tagVekFrameHeader& header,
                                               const uint8_t* payload) {
    const int payloadSize = header.PayloadSize();
    // Integer division keeps the whole entries: 15 bytes give 2, and the last 3 bytes are not
    // read.
    const int count = payloadSize / static_cast<int>(VekFrameWindowUpdateEntry::kSize);
    // The length is the peer's choice: a part entry or none at all is traced,
    // not a broken expectation, and the whole entries count.
    if (payloadSize % static_cast<int>(VekFrameWindowUpdateEntry::kSize) != 0 || count == 0)
        VEK_WARNING("ZdpTcpConnection::processWindowUpdateFrame(): a window update of %d bytes "
                    "(%d whole entries)",
                    payloadSize, count);
    for (int i = 0; i < count; ++i) {
        VekFrameWindowUpdateEntry entry;
        entry.Read(payload + i * VekFrameWindowUpdateEntry::kSize);
        // No credit: the peer only says it is there while its application
        // leaves our bytes unread; no writer is told of room that did not come.
        if (entry._credit == 0)
            continue;
        ZdpTcpStream* stream = _streams->GetStreamRef(entry._streamId);
        // An unknown stream skips just its own entry; the credit for the others in the frame still
        // counts.
        if (!stream)
            continue;
        stream->IncrementWriteWindow(entry._credit);
        _streams->ReleaseStreamRef(stream, 1);
    }
    return Zdp::E_OK;
}

bool ZdpTcpConnection::sendWindowUpdateFrame(bool noticeHeldBytes) {
    std::vector<ZdpTcpStream*> streams;
    _streams->GetAllStreamRefs(streams);
    // Stream ids are one byte, so even 256 streams need only 256 * 6 = 1536 bytes.
    VEK_ASSERT(streams.size() * sizeof(VekFrameWindowUpdateEntry) <= FRAME_MAX_PAYLOAD);
    std::vector<uint8_t> payload;
    for (ZdpTcpStream* stream : streams) {
        // Tested before the stream's credit is taken, so the streams not reached keep theirs.
        // Entries gathered so far still go out.
        if (GetState() != CONNECTED)
            break;
        VekFrameWindowUpdateEntry entry;
        entry._credit = stream->GetAndResetReadWindowDelta();
        // An entry without credit changes no window at the receiver, but the frame's arrival
        // renews the time it last heard from this side.
        if (entry._credit == 0 && !(noticeHeldBytes && stream->HoldsUnreadBytes()))
            continue;
        entry._streamId = static_cast<uint8_t>(stream->GetStreamId());
        // Grows by one entry and writes into the new tail: with two entries present the size goes
        // from 12 to 18 and the third starts at offset 12.
        payload.resize(payload.size() + VekFrameWindowUpdateEntry::kSize);
        entry.Write(payload.data() + payload.size() - VekFrameWindowUpdateEntry::kSize);
    }
    // Released before the send, so that a send blocked on the socket keeps no stream referenced.
    _streams->ReleaseAllStreamRefs(streams);
    if (payload.empty())
        return false;
    tagVekFrameHeader header;
    header._length = static_cast<uint16_t>(tagVekFrameHeader::kSize + payload.size());
    header._version = static_cast<uint8_t>(_protocolVersion);
    header._frameType = FRAME_TYPE_WINDOW_UPDATE;
    return sendFrame(header, payload.data()) == Zdp::E_OK;
}

// Example with the limit of 25000: the last frame came at 1000 and a send is first seen at 30000.
// Silence counts from 30000, so the peer is given up at 55000 and not at once.
bool ZdpTcpConnection::peerFellSilent(uint32_t heard) {
    const uint32_t now = _Port_GetMilliSeconds();
    if (_sendsUnderWay.load() == 0) {
        _waitingSince = 0;
        return false;
    }
    // Zero stands for no waiting send, so a clock that reads 0 is stored as 1.
    if (_waitingSince == 0)
        _waitingSince = now == 0 ? 1 : now;
    // Silence counts from the later of the last frame and the first look
    // at a waiting send: an idle link owed nothing is not silent.
    const uint32_t since =
        static_cast<int32_t>(heard - _waitingSince) > 0 ? heard : _waitingSince;
    // Unsigned subtraction stays right when the 32-bit clock wraps: from 0xFFFFFF00 to 0x00000100
    // are 512 ms.
    return now - since >= _silenceLimit.load();
}

// The order matters: the code is stored before the state turns DEAD, so a thread that sees DEAD
// finds the reason, and the state changes before the wakes, so a woken thread finds it changed.
void ZdpTcpConnection::endReader(int failure) {
    _readerFailure = failure;
    // A closing connection keeps its CLOSED state.
    if (GetState() == CONNECTED)
        SetState(DEAD);
    // A sender blocked in the kernel (the relay stopped taking bytes) wakes
    // with an error; the descriptor itself stays with whoever closes it.
    if (_socket.load() >= 0)
        ::shutdown(_socket.load(), SHUT_RDWR);
    // Threads waiting inside a stream are not blocked on the socket, so the shutdown does not
    // reach them and each stream is woken separately.
    std::vector<ZdpTcpStream*> streams;
    _streams->GetAllStreamRefs(streams);
    for (ZdpTcpStream* stream : streams)
        stream->WakeWaiters();
    _streams->ReleaseAllStreamRefs(streams);
}

void ZdpTcpConnection::performReaderProcessing() {
    // The thread may run before the connection is marked CONNECTED. If the state goes elsewhere
    // instead, the main loop is never entered.
    while (GetState() == NOT_CONNECTED)
        usleep(kIdlePollMilliSeconds * 1000);
    std::vector<uint8_t> payload(FRAME_MAX_PAYLOAD);
    bool firstPass = true;
    uint32_t lastUpdate = 0;
    uint32_t lastHeard = _Port_GetMilliSeconds();
    uint32_t lastUpdateSent = lastHeard;
    while (GetState() == CONNECTED) {
        if (peerFellSilent(lastHeard)) {
            VEK_ERROR("ZdpTcpConnection::performReaderProcessing(sock=%d): the peer sent nothing "
                      "for %u ms while a send waited on it",
                      _socket.load(), _silenceLimit.load());
            endReader(Zdp::E_TIMEOUT);
            return;
        }
        const uint32_t now = _Port_GetMilliSeconds();
        if (firstPass || now - lastUpdate > kWindowUpdateMilliSeconds) {
            firstPass = false;
            lastUpdate = now;
            // lastUpdate moves on at each attempt, lastUpdateSent only when a frame went out, so
            // the notice of held bytes is timed from the last real update.
            if (sendWindowUpdateFrame(now - lastUpdateSent >= kHeldBytesNoticeMilliSeconds))
                lastUpdateSent = now;
        }
        // Wait no longer than until the next window update is due, so that
        // credit goes back as soon as the rule allows.
        const uint32_t sinceUpdate = _Port_GetMilliSeconds() - lastUpdate;
        // The added 1 matches the strict comparison above, first true at 201 ms: 50 ms after an
        // update the wait is 151. An overdue update still leaves a 1 ms wait, so a frame is looked
        // for on each pass.
        const uint32_t wait = sinceUpdate > kWindowUpdateMilliSeconds
                                  ? 1
                                  : kWindowUpdateMilliSeconds + 1 - sinceUpdate;
        tagVekFrameHeader header;
        int result = readFrame(header, payload.data(), std::min(wait, kReaderWaitMilliSeconds));
        if (result == Zdp::E_TIMEOUT)
            continue;
        if (result != Zdp::E_OK) {
            VEK_TRACE(ZdpUtils::FailureLevel(result),
                      "ZdpTcpConnection::performReaderProcessing(): readFrame() failed with error %d ",
                      result);
            endReader(result);
            return;
        }
        const char* step = nullptr;
        switch (header._frameType) {
            case FRAME_TYPE_DATA:
                step = "processDataFrame";
                result = processDataFrame(header, payload.data());
                break;
            case FRAME_TYPE_ABORT_STREAM:
                step = "processAbortStreamFrame";
                result = processAbortStreamFrame(header);
                break;
            case FRAME_TYPE_WINDOW_UPDATE:
                step = "processWindowUpdateFrame";
                result = processWindowUpdateFrame(header, payload.data());
                break;
            // A peer still in its handshake rounds may send one more after this side started. It
            // is dropped, yet it renews lastHeard. The step name stays null here, which is
            // harmless as the result is E_OK.
            case FRAME_TYPE_PING_ACK:
                VEK_DEBUG("ZdpTcpConnection::performReaderProcessing(): Extraneous PING_ACK data "
                          "packet received - Ignored");
                break;
            default:
                VEK_ERROR("ZdpTcpConnection::performReaderProcessing(): unexpected frame type %d",
                          header._frameType);
                // A type outside the protocol ends the connection; it is not skipped.
                endReader(Zdp::E_BAD_FRAME);
                return;
        }
        if (result != Zdp::E_OK) {
            VEK_ERROR("ZdpTcpConnection::performReaderProcessing(): %s() failed with error %d",
                      step, result);
            endReader(result);
            return;
        }
        // Taken after the frame was handled: a reader held up by a full ring
        // has not been waiting on the peer meanwhile.
        lastHeard = _Port_GetMilliSeconds();
    }
}
