// The limits of a tunnel set-up, and the waits for the proxy within them.

#include "TunnelWaiter.h"

#include "SocketUtils.h"
#include "SocketUtilsWait.h"
#include "VekPortC.h"
#include "VekTrace.h"

#include <algorithm>
#include <cerrno>
#include <sys/socket.h>

namespace {

// The earlier of two times on the wrapping millisecond clock.
uint32_t earlier(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) <= 0 ? a : b; }

}  // namespace

TunnelLimits TunnelLimits::ForThisConnect() {
    if (const SocketUtilities::ConnectLimits* caller = SocketUtilities::CurrentConnectLimits())
        return TunnelLimits{caller->deadline, caller->callback};
    return TunnelLimits{_Port_GetMilliSeconds() + static_cast<uint32_t>(kDefaultMilliSeconds),
                        nullptr};
}

unsigned long TunnelLimits::Remaining() const {
    const uint32_t now = _Port_GetMilliSeconds();
    return _Port_DeadlineReached(deadline, now) ? 0 : static_cast<uint32_t>(deadline - now);
}

TunnelWaiter::TunnelWaiter(const TunnelLimits& limits, const char* name)
    : _limits(limits), _name(name), _failure(ECONNREFUSED) {}

uint32_t TunnelWaiter::AnswerDeadline() const {
    const uint32_t answerEnd =
        _Port_GetMilliSeconds() + static_cast<uint32_t>(NetworkProxy::kReplyTimeoutMilliSeconds);
    return earlier(answerEnd, _limits.deadline);
}

bool TunnelWaiter::WaitReadable(int socket, uint32_t until) {
    AbortCallback* callback = _limits.callback;
    for (;;) {
        if (callback && callback->MustAbort()) {
            VEK_DEBUG("%s: MustAbort() true", _name);
            _failure = ECANCELED;
            return false;
        }
        const uint32_t now = _Port_GetMilliSeconds();
        if (_Port_DeadlineReached(until, now)) {
            VEK_ERROR("%s: Timeout waiting for the proxy", _name);
            _failure = ETIMEDOUT;
            return false;
        }
        unsigned long wait = static_cast<uint32_t>(until - now);
        if (callback)
            wait = std::min<unsigned long>(wait, std::max(1u, callback->GetCheckIntervalInMilliSeconds()));
        short revents = 0;
        int ready = vek_socket_wait::waitForSocket(socket, POLLIN, wait, revents);
        if (ready < 0) {
            VEK_ERROR("%s: Error receiving", _name);
            return false;
        }
        if (ready > 0)
            return true;  // bytes, a close or an error: the receive that follows tells
    }
}

ssize_t TunnelWaiter::ReceiveSome(int socket, void* buffer, size_t length, int flags,
                                  uint32_t until) {
    for (;;) {
        if (!WaitReadable(socket, until))
            return -1;
        ssize_t received = recv(socket, buffer, length, flags | MSG_DONTWAIT);
        if (received < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        if (received < 0) {
            VEK_ERROR("%s: Error receiving", _name);
            return -1;
        }
        if (received == 0) {
            VEK_ERROR("%s: The proxy closed the connection before the end of its answer", _name);
            return -1;
        }
        return received;
    }
}

bool TunnelWaiter::Receive(int socket, void* buffer, size_t length) {
    const uint32_t until = AnswerDeadline();
    char* next = static_cast<char*>(buffer);
    while (length > 0) {
        ssize_t received = ReceiveSome(socket, next, length, 0, until);
        if (received < 0)
            return false;
        next += received;
        length -= static_cast<size_t>(received);
    }
    return true;
}
