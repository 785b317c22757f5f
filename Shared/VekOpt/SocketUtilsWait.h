#pragma once
// The one wait on a single descriptor used by the socket helpers and the
// message framing. poll() has no FD_SETSIZE limit, so descriptors above 1023
// are as safe as any other.

#include <poll.h>

namespace vek_socket_wait {

// Events that select() would have reported as "ready" for reading or writing:
// an error or a hang-up makes the next receive or send report it.
constexpr short kReadReady = POLLIN | POLLERR | POLLHUP;
constexpr short kWriteReady = POLLOUT | POLLERR | POLLHUP;
// What select() puts in its exception set for a socket (urgent data).
constexpr short kException = POLLPRI;

// Waits up to `timeoutMilliSeconds` for any of `events` on `fd`, restarting
// after a signal with the time that remains. Returns poll()'s result (0 time-out,
// -1 error with errno, 1 ready with `revents` set). An invalid descriptor is an
// error with errno EBADF, as select() reports it.
int waitForSocket(int fd, short events, unsigned long timeoutMilliSeconds, short& revents);

}  // namespace vek_socket_wait
