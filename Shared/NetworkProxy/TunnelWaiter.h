#pragma once
// Waits for a proxy's answers within a tunnel's limits: every wait ends at
// the limits' deadline, and the abort callback is polled before each wait
// and at least once per its check interval. Failures are traced with the
// exchange's name and remembered as the errno the set-up fails with.

#include "NetworkProxy.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <sys/types.h>

class TunnelWaiter {
public:
    TunnelWaiter(const TunnelLimits& limits, const char* name);
    TunnelWaiter(const TunnelWaiter&) = delete;
    TunnelWaiter& operator=(const TunnelWaiter&) = delete;

    // When a wait for one answer that starts now must end: after
    // NetworkProxy::kReplyTimeoutMilliSeconds, or at the deadline if sooner.
    uint32_t AnswerDeadline() const;
    // One receive (recv flags as given) once something can be read, at the
    // latest `until`: the count of bytes, or -1, traced, on time-out, abort,
    // failure or the proxy's close (which always comes inside an answer).
    ssize_t ReceiveSome(int socket, void* buffer, size_t length, int flags, uint32_t until);
    // Exactly `length` bytes of one answer; false, traced, otherwise.
    bool Receive(int socket, void* buffer, size_t length);

    // The errno for a failed set-up: ETIMEDOUT, ECANCELED or ECONNREFUSED.
    int FailureError() const { return _failure; }

private:
    // Until the socket has something to read (bytes, or the proxy's close),
    // at the latest `until`. False, traced, on time-out, abort or a failed wait.
    bool WaitReadable(int socket, uint32_t until);

    const TunnelLimits& _limits;
    const char* _name;
    int _failure;
};

// Runs one exchange, `exchange(waiter)` giving 0 or -1, with a waiter for the
// limits; a failure leaves the waiter's errno.
template <typename Exchange>
int RunTunnelExchange(const TunnelLimits& limits, const char* name, Exchange exchange) {
    TunnelWaiter waiter(limits, name);
    const int result = exchange(waiter);
    if (result != 0)
        errno = waiter.FailureError();
    return result;
}
