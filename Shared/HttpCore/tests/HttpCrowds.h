#pragma once
// Crowds of clients against a server on 127.0.0.1, for the tests of a
// server past its capacity and for its benchmark: an open-loop storm (new
// connections at a fixed rate whatever the server answers) whose every
// request ends answered, refused or hung.

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <list>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace httptest {

struct StormOutcome {
    size_t answered = 0;  // "200 OK"
    size_t refused = 0;   // "503 Service Unavailable"
    size_t closed = 0;    // ended (or reset) without an answer
    size_t hung = 0;      // no end within the deadline
    std::vector<double> answeredMilliSeconds;
    double seconds = 0;  // from the first connection to the last end

    size_t Total() const { return answered + refused + closed + hung; }
};

// Opens `count` connections at `perSecond`, each sending `request` as soon
// as it is connected and reading until the server closes, and sorts their
// ends. A connection still open `deadline` after it began counts as hung.
inline StormOutcome OpenLoopStorm(uint16_t port, const std::string& request, double perSecond, size_t count,
                                  std::chrono::milliseconds deadline) {
    using Clock = std::chrono::steady_clock;
    struct Flight {
        int fd;
        Clock::time_point start;
        bool sent = false;
        std::string got;
    };
    StormOutcome outcome;
    std::list<Flight> flights;
    const Clock::time_point begin = Clock::now();
    auto finish = [&](Flight& flight, bool hung) {
        ::close(flight.fd);
        if (hung)
            ++outcome.hung;
        else if (flight.got.rfind("HTTP/1.1 200 ", 0) == 0) {
            ++outcome.answered;
            outcome.answeredMilliSeconds.push_back(
                std::chrono::duration<double, std::milli>(Clock::now() - flight.start).count());
        } else if (flight.got.rfind("HTTP/1.1 503 ", 0) == 0)
            ++outcome.refused;
        else
            ++outcome.closed;
    };
    size_t launched = 0;
    std::vector<pollfd> fds;
    while (launched < count || !flights.empty()) {
        const Clock::time_point now = Clock::now();
        // Every connection due by now, at its rate whatever the server does.
        while (launched < count &&
               now - begin >= std::chrono::duration<double>(static_cast<double>(launched) / perSecond)) {
            ++launched;
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (fd < 0) {
                ++outcome.closed;
                continue;
            }
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(port);
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 &&
                errno != EINPROGRESS) {
                ::close(fd);
                ++outcome.closed;
                continue;
            }
            flights.push_back(Flight{fd, Clock::now(), false, std::string()});
        }
        fds.clear();
        for (const Flight& flight : flights)
            fds.push_back({flight.fd, static_cast<short>(flight.sent ? POLLIN : POLLOUT), 0});
        ::poll(fds.data(), fds.size(), 1);
        auto polled = fds.begin();
        for (auto it = flights.begin(); it != flights.end(); ++polled) {
            Flight& flight = *it;
            bool done = false;
            if (polled->revents != 0 && !flight.sent) {
                int error = 0;
                socklen_t length = sizeof(error);
                getsockopt(flight.fd, SOL_SOCKET, SO_ERROR, &error, &length);
                done = error != 0 ||
                       ::send(flight.fd, request.data(), request.size(), MSG_NOSIGNAL) !=
                           static_cast<ssize_t>(request.size());
                flight.sent = true;
            } else if (polled->revents != 0) {
                char buffer[4096];
                for (;;) {
                    const ssize_t got = ::recv(flight.fd, buffer, sizeof(buffer), 0);
                    if (got > 0) {
                        flight.got.append(buffer, static_cast<size_t>(got));
                        continue;
                    }
                    done = got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
                    break;
                }
            }
            const bool hung = !done && Clock::now() - flight.start > deadline;
            if (done || hung) {
                finish(flight, hung);
                it = flights.erase(it);
            } else {
                ++it;
            }
        }
    }
    outcome.seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    return outcome;
}

}  // namespace httptest
