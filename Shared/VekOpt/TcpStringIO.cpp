/*
 * Carries length-prefixed messages over a socket, with resumable non-blocking steps underneath and
 * deadline loops on top. SetWriteString builds one buffer of prefix and body, which
 * writeBufferNonBlocking sends from _sendPosition onwards; readStringNonBlocking collects first
 * the prefix and then the body. The blocking forms alternate Select with one such step, so
 * progress lives in the object's fields and not in the loops. A message abandoned halfway sets
 * _framingLost, which the read and write operations check before touching the stream.
 */
#include "TcpStringIO.h"

#include "SocketUtils.h"
#include "SocketUtilsWait.h"
#include "VekPortC.h"
#include "VekTrace.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>

using vek_socket_wait::waitForSocket;

TcpStringIO::TcpStringIO(int socket, unsigned long maxStringLength)
    : _maxStringLength(maxStringLength), _socket(socket) {}

TcpStringIO::~TcpStringIO() { Reset(); }

// The partly sent check has to come first, since it needs the send position that is cleared below.
// _framingLost itself is left as it is, so a reset does not revive a broken stream.
void TcpStringIO::Reset() {
    loseFramingIfPartlySent("Reset()");
    _prefix[0] = _prefix[1] = 0;
    _prefixCount = 0;
    _stringInLength = 0;
    _stringIn.clear();
    _outboundBuffer.reset();
    _sendPosition = 0;
    _outboundBufferSize = 0;
}

// The steps never block, whatever the socket's mode: a blocking socket would
// otherwise hold a "non-blocking" step, and the blocking forms, past their
// deadline.
ssize_t TcpStringIO::Recv(void* buffer, size_t size) {
    return recv(_socket, buffer, size, MSG_DONTWAIT);
}

ssize_t TcpStringIO::Send(const void* data, size_t length) {
    return send(_socket, data, length, MSG_DONTWAIT | MSG_NOSIGNAL);
}

int TcpStringIO::Select(bool read, unsigned long milliSeconds) {
    short revents = 0;
    int ready = waitForSocket(_socket, (read ? POLLIN : POLLOUT) | POLLPRI, milliSeconds, revents);
    if (ready == 0)
        return kTimeout;
    if (ready < 0) {
        VEK_ERROR("TcpStringIO::Select: Error at select(): %d", errno);
        return kError;
    }
    // An exceptional condition wins over readiness, so a socket that reports both is treated as
    // failed.
    if (revents & vek_socket_wait::kException) {
        VEK_ERROR("TcpStringIO::Select: Exception reported in select(): %d", errno);
        return kError;
    }
    if (revents & (read ? vek_socket_wait::kReadReady : vek_socket_wait::kWriteReady))
        return kDone;
    VEK_ERROR("TcpStringIO::Select: Weird case in select()");
    return kError;
}

// An empty message is complete as soon as its two prefix bytes are in, as both sizes are then 0.
// The answer stays true until Reset, because reading does not consume the stored message.
bool TcpStringIO::HasReadString() const {
    return _prefixCount == 2 && _stringIn.size() == _stringInLength;
}

void TcpStringIO::SetWriteString(const char* data, unsigned long stringLength) {
    if (refuseUnframed("SetWriteString()"))
        return;
    if (!(nullptr == _outboundBuffer && 0 == _outboundBufferSize))
        VEK_TRACE(VekTrace::kError, "Assertion failure <%s>",
                  "NULL == _outboundBuffer && 0 == _outboundBufferSize");
    VEK_ASSERT(stringLength <= _maxStringLength);
    // A pending message of which nothing has gone out is simply replaced; one that is partly out
    // ends the stream, and the new message is not queued.
    if (loseFramingIfPartlySent("SetWriteString()"))
        return;
    _outboundBuffer.reset();
    _sendPosition = 0;
    _outboundBufferSize = 0;
    if (stringLength > kLargestFramableLength) {
        // A cut-down prefix would desynchronise the stream for good.
        VEK_ERROR("SetWriteString(): a message of %lu bytes cannot be framed", stringLength);
        return;
    }
    if (!data && stringLength > 0) {
        VEK_ERROR("Assertion failure <%s>", "data || 0 == stringLength");
        return;
    }
    _outboundBuffer.reset(new unsigned char[stringLength + 2]);
    // High byte first: a length of 300 is sent as 1 and 44, and the reader gets 1 * 256 + 44 = 300
    // back. The buffer then holds 302 bytes.
    _outboundBuffer[0] = static_cast<unsigned char>(stringLength >> 8);
    _outboundBuffer[1] = static_cast<unsigned char>(stringLength & 0xFF);
    if (stringLength > 0)
        memcpy(_outboundBuffer.get() + 2, data, stringLength);
    _outboundBufferSize = stringLength + 2;
}

int TcpStringIO::writeBufferNonBlocking() {
    if (refuseUnframed("WriteOutboundBuffer()") || !_outboundBuffer || _outboundBufferSize == 0)
        return kError;
    while (_sendPosition < _outboundBufferSize) {
        ssize_t sent = Send(_outboundBuffer.get() + _sendPosition, _outboundBufferSize - _sendPosition);
        if (sent < 0 && errno == EINTR)
            continue;
        // _sendPosition keeps what has gone out, so the next call resumes at the first unsent
        // byte.
        if ((sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) || sent == 0)
            return kWouldBlock;
        if (sent < 0) {
            VEK_ERROR("WriteOutboundBuffer(): socket failure while reading message: %d", errno);
            return kError;
        }
        _sendPosition += static_cast<unsigned long>(sent);
    }
    // Releasing the buffer marks the message as finished; another call without a new
    // SetWriteString returns kError.
    _outboundBuffer.reset();
    _sendPosition = 0;
    _outboundBufferSize = 0;
    return kDone;
}

int TcpStringIO::readStringNonBlocking() {
    if (refuseUnframed("ReadMessage()"))
        return kError;
    if (_prefixCount < 2) {
        // The two prefix bytes may arrive separately, so the receive asks only for those still
        // absent.
        ssize_t got = Recv(_prefix + _prefixCount, 2 - _prefixCount);
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            return kWouldBlock;
        if (got < 0) {
            VEK_ERROR("ReadMessage(): socket failure while reading message size: %d", errno);
            return kError;
        }
        if (got == 0)
            return kPeerClosed;
        _prefixCount += static_cast<unsigned>(got);
        if (_prefixCount < 2)
            return kWouldBlock;
        _stringInLength = (static_cast<unsigned long>(_prefix[0]) << 8) | _prefix[1];
        if (_stringInLength > _maxStringLength) {
            VEK_ERROR("ReadMessage(): incoming string is too long: %ld",
                      static_cast<long>(_stringInLength));
            return kError;
        }
        _stringIn.reserve(_stringInLength);
        // The body is left for the next call to keep to one receive per call; only an empty
        // message is already done here.
        return HasReadString() ? kDone : kWouldBlock;
    }
    // The stream cannot be framed any further after a refused length.
    if (_stringInLength > _maxStringLength)
        return kError;
    if (HasReadString())
        return kDone;

    char piece[kReceivePieceSize];
    // Never asks for more than the rest of this message, so bytes of the next one stay in the
    // socket. A body of 10000 bytes takes at least three receives, of up to 4096, 4096 and 1808
    // bytes.
    size_t wanted = std::min(_stringInLength - _stringIn.size(), sizeof(piece));
    ssize_t got = Recv(piece, wanted);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return kWouldBlock;
    if (got < 0) {
        VEK_ERROR("ReadMessage(): socket failure while reading message: %d", errno);
        return kError;
    }
    if (got == 0)
        return kPeerClosed;
    _stringIn.append(piece, static_cast<size_t>(got));
    return HasReadString() ? kDone : kWouldBlock;
}

bool TcpStringIO::loseFramingIfPartlySent(const char* caller) {
    // With 0 bytes out the peer has seen nothing, and with all of them out the message is whole;
    // only a position in between, such as 3 of 302, breaks the framing.
    if (_outboundBuffer && _sendPosition > 0 && _sendPosition < _outboundBufferSize) {
        _framingLost = true;
        VEK_ERROR("%s: %lu of %lu bytes of a message went out before it was given up; "
                  "the stream can no longer be framed",
                  caller, _sendPosition, _outboundBufferSize);
        // The rest can never be sent: the peer could not tell it from a new message.
        _outboundBuffer.reset();
        _sendPosition = 0;
        _outboundBufferSize = 0;
    }
    return _framingLost;
}

bool TcpStringIO::refuseUnframed(const char* caller) const {
    if (!_framingLost)
        return false;
    VEK_DEBUG("%s: refused, the stream lost its framing after a partly sent message", caller);
    return true;
}

bool TcpStringIO::mustAbort(AbortCallback* callback) const {
    return callback && callback->MustAbort();
}

// With a callback, the interval limits how long an abort request can go unnoticed during a wait.
// Callers also cap the step at the time left: an interval of 200 and a time-out of 500 give waits
// of about 200, 200 and 100.
unsigned long TcpStringIO::waitStep(AbortCallback* callback, unsigned long timeoutMilliSeconds) {
    return callback ? callback->GetCheckIntervalInMilliSeconds() : timeoutMilliSeconds;
}

// A time-out or abort clears only `text`; the prefix and body bytes received so far stay in the
// object, so a later call continues the same message. Reset must come between two complete
// messages, or the first is returned again.
int TcpStringIO::ReadStringBlocking(std::string& text, unsigned long timeoutMilliSeconds,
                                    AbortCallback* callback) {
    text.clear();
    if (refuseUnframed("ReadStringBlocking()"))
        return kError;
    const unsigned long step = waitStep(callback, timeoutMilliSeconds);
    const uint32_t deadline = _Port_GetMilliSeconds() + static_cast<uint32_t>(timeoutMilliSeconds);
    for (;;) {
        if (mustAbort(callback)) {
            VEK_DEBUG("ReadStringBlocking(): MustAbort() true");
            text.clear();
            return kAborted;
        }
        const uint32_t now = _Port_GetMilliSeconds();
        if (_Port_DeadlineReached(deadline, now))
            return kTimeout;
        // A message kept from an earlier call (no Reset) is there at once.
        if (HasReadString()) {
            text = _stringIn;
            return kDone;
        }
        // The 32-bit subtraction stays right when the millisecond counter wraps: with now at
        // 4294967290 and a time-out of 100, the deadline is 94 and the difference is still 100.
        unsigned long remaining = static_cast<uint32_t>(deadline - now);
        int ready = Select(true, std::min(step, remaining));
        if (ready == kTimeout)
            continue;
        if (ready != kDone)
            return kError;
        // Asked again because the wait may have lasted a whole step, and an abort should win over
        // data that has just arrived.
        if (mustAbort(callback)) {
            VEK_DEBUG("ReadStringBlocking(): MustAbort() true");
            text.clear();
            return kAborted;
        }
        switch (readStringNonBlocking()) {
        case kDone:
            text = _stringIn;
            return kDone;
        case kWouldBlock:
            continue;
        case kPeerClosed:
            text.clear();
            return kPeerClosed;
        default:
            text.clear();
            return kError;
        }
    }
}

// Reads past message boundaries and leaves the stored prefix and body alone. It does not check
// _framingLost, so it can also be used once reads and writes are refused.
int TcpStringIO::WaitForPeerClose(unsigned long timeoutMilliSeconds, AbortCallback* callback) {
    const unsigned long step = waitStep(callback, timeoutMilliSeconds);
    const uint32_t deadline = _Port_GetMilliSeconds() + static_cast<uint32_t>(timeoutMilliSeconds);
    char discarded[kReceivePieceSize];
    for (;;) {
        if (mustAbort(callback))
            return kAborted;
        const uint32_t now = _Port_GetMilliSeconds();
        if (_Port_DeadlineReached(deadline, now))
            return kTimeout;
        const unsigned long remaining = static_cast<uint32_t>(deadline - now);
        const int ready = Select(true, std::min(step, remaining));
        if (ready == kTimeout)
            continue;
        if (ready != kDone)
            return kError;
        const ssize_t got = Recv(discarded, sizeof(discarded));
        if (got == 0)
            return kPeerClosed;
        // Interrupted or empty-handed receives go round the loop again, where the abort and
        // deadline checks still apply.
        if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return kError;
    }
}

int TcpStringIO::WriteStringBlocking(const char* data, unsigned long length,
                                     unsigned long timeoutMilliSeconds, AbortCallback* callback) {
    // The pending message is given up with `result`.
    auto giveUp = [this](int result) {
        loseFramingIfPartlySent("WriteStringBlocking()");
        return result;
    };
    const unsigned long step = waitStep(callback, timeoutMilliSeconds);
    const uint32_t deadline = _Port_GetMilliSeconds() + static_cast<uint32_t>(timeoutMilliSeconds);
    SetWriteString(data, length);
    // SetWriteString returns no result, so an absent buffer is the sign of a refusal. An empty
    // message is not mistaken for one, as it still has its 2-byte prefix.
    if (!_outboundBuffer)
        return kError;
    for (;;) {
        if (mustAbort(callback))
            return giveUp(kAborted);
        const uint32_t now = _Port_GetMilliSeconds();
        if (_Port_DeadlineReached(deadline, now))
            return giveUp(kTimeout);
        unsigned long remaining = static_cast<uint32_t>(deadline - now);
        int ready = Select(false, std::min(step, remaining));
        if (ready == kTimeout)
            continue;
        if (ready != kDone)
            return giveUp(kError);
        if (mustAbort(callback))
            return giveUp(kAborted);
        switch (writeBufferNonBlocking()) {
        case kDone:
            return kDone;
        case kWouldBlock:
            continue;
        default:
            return giveUp(kError);
        }
    }
}
