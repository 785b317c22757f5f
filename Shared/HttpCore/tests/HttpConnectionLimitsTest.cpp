// The HTTP core against clients that hold connections without using them,
// send slowly, come in greater numbers than a server keeps, or exhaust the
// process's descriptors; and the "Host" rule against rebound names.

#include "HttpOwnHost.h"
#include "HttpTestSupport.h"
#include "ThreadSyncHelpers.h"
#include "TraceCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <sys/resource.h>
#include <cerrno>
#include <memory>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace httptest;

namespace {

constexpr auto kDeadline = std::chrono::seconds(120);

// The undefined-behaviour checker's reports in a child's output.
std::vector<std::string> SanitizerFindings(const std::string& output) {
    std::vector<std::string> findings;
    for (size_t at = 0; at < output.size();) {
        const size_t end = std::min(output.find('\n', at), output.size());
        const std::string line = output.substr(at, end - at);
        if (line.find("runtime error:") != std::string::npos)
            findings.push_back(line);
        at = end + 1;
    }
    return findings;
}

std::unique_ptr<HttpServerCore> MakeWaitingServer(unsigned idleLimit, unsigned connectionLimit = 0) {
    auto server = std::make_unique<HttpServerCore>(0, true, true, false, connectionLimit, false, true);
    server->SetIdleLimit(idleLimit);
    return server;
}

// The closed ones among `fds`.
size_t CountClosed(const std::vector<int>& fds) {
    size_t closed = 0;
    for (int fd : fds)
        closed += ClosedByServer(fd) ? 1 : 0;
    return closed;
}

struct OpenSockets {
    ~OpenSockets() {
        for (int fd : fds)
            close(fd);
    }
    std::vector<int> fds;
};

// A request answered on a connection of its own. After a flood of clients
// the request waits behind the whole backlog, each accepted with a thread of
// its own: on a slow machine that takes far longer than one exchange.
bool Answered(uint16_t port, const std::string& path = "/", int timeoutMilliSeconds = 20000) {
    const std::string answer = Exchange(port, Get(path), timeoutMilliSeconds);
    return answer.rfind("HTTP/1.1 200 OK", 0) == 0;
}

// Reads from `fd` until `text` came (true) or the connection ended.
bool ReadsUntil(int fd, const std::string& text) {
    std::string received;
    char buffer[4096];
    while (received.find(text) == std::string::npos) {
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, 60000) <= 0)
            return false;
        const ssize_t got = recv(fd, buffer, sizeof(buffer), 0);
        if (got <= 0)
            return false;
        received.append(buffer, static_cast<size_t>(got));
    }
    return true;
}

TEST(HttpIdleConnections, ClosedAtTheIdleLimitWithOneTraceEach) {
    // Longer than two read time-outs, so that the connection is read again
    // more than once before it is closed.
    auto server = MakeWaitingServer(2 * HttpServerCore::kReadTimeoutMilliSeconds + 500);
    FunctionHandler hello(Text("hello"));
    server->AddRequestHandler(&hello, "/");
    ASSERT_EQ(server->Start(), 0);
    TraceCapture traces;
    OpenSockets idle;
    for (int i = 0; i < 3; ++i)
        idle.fds.push_back(ConnectLoopback(server->GetPort()));
    ASSERT_TRUE(WaitUntil([&] { return CountClosed(idle.fds) == idle.fds.size(); }, kDeadline));
    EXPECT_EQ(traces.Count("read timed out, reading again"), 3u) << traces.Dump();
    EXPECT_EQ(traces.Count("closing"), 3u) << traces.Dump();
    EXPECT_TRUE(WaitUntil([&] { return server->ConnectionCount() == 0; }, kDeadline));
    EXPECT_TRUE(Answered(server->GetPort()));
}

// A deferred answer is the server's own wait: the connection outlives the
// idle limit and still gets its answer.
TEST(HttpIdleConnections, ADeferredAnswerIsNotIdleness) {
    auto server = MakeWaitingServer(300);
    std::atomic<bool> ready{false};
    std::atomic<int> asked{0};
    FunctionHandler deferred([](HttpRequest&, const HttpRequestContext&, HttpResponse&) {
        return HttpResult::kDeferred;
    });
    FunctionIdleHandler idle([&](HttpRequest&, const HttpRequestContext&, HttpResponse& response) {
        ++asked;
        if (!ready)
            return HttpResult::kDeferred;
        response.SetBody("late");
        return HttpResult::kSuccess;
    });
    server->AddRequestHandler(&deferred, "/update");
    server->SetIdleHandler(&idle);
    HttpServerCore::SetIdleWaitForTest([](unsigned, const std::function<bool()>& stopping) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return !stopping();
    });
    ASSERT_EQ(server->Start(), 0);
    const int fd = ConnectLoopback(server->GetPort());
    ASSERT_GE(fd, 0);
    SendAllBytes(fd, Get("/update"));
    // Asked again and again for well past the idle limit.
    EXPECT_TRUE(WaitUntil([&] { return asked >= 12; }, kDeadline));
    EXPECT_FALSE(ClosedByServer(fd));
    ready = true;
    const std::string answer = ReadUntilClosed(fd, 60000);
    EXPECT_NE(answer.find("late"), std::string::npos) << answer;
    close(fd);
    HttpServerCore::SetIdleWaitForTest(nullptr);
}

// A client sending a byte now and then never completes its request: the
// connection is closed at the request limit without an answer.
TEST(HttpIdleConnections, ASlowSenderIsClosedAtTheRequestLimit) {
    auto server = MakeWaitingServer(HttpServerCore::kIdleLimitMilliSeconds);
    FunctionHandler hello(Text("hello"));
    server->AddRequestHandler(&hello, "/");
    ASSERT_EQ(server->Start(), 0);
    const int fd = ConnectLoopback(server->GetPort());
    ASSERT_GE(fd, 0);
    const std::string request = Get("/") + std::string(10000, ' ');
    std::string received;
    bool closed = false;
    // One byte every 200 ms: each wait for more is far below the read
    // time-out, the whole request far beyond the request limit.
    for (size_t sent = 0; sent < request.size() && !closed; ++sent) {
        if (send(fd, request.data() + sent, 1, MSG_NOSIGNAL) != 1) {
            closed = true;
            break;
        }
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 200) > 0) {
            char buffer[512];
            const ssize_t got = recv(fd, buffer, sizeof(buffer), 0);
            if (got <= 0)
                closed = true;
            else
                received.append(buffer, static_cast<size_t>(got));
        }
    }
    EXPECT_TRUE(closed);
    EXPECT_EQ(received, "");
    close(fd);
    EXPECT_TRUE(Answered(server->GetPort()));
}

// Past the connection limit a newcomer replaces the connection idle the
// longest; when none is idle, it is refused with a 503 that says so.
TEST(HttpConnectionLimit, TheOldestIdleMakesRoomOrTheNewcomerIsRefused) {
    auto server = MakeWaitingServer(HttpServerCore::kIdleLimitMilliSeconds, 3);
    EXPECT_EQ(server->GetConnectionLimit(), 3u);
    FunctionHandler hello(Text("hello"));
    server->AddRequestHandler(&hello, "/");
    std::atomic<bool> release{false};
    std::atomic<size_t> holding{0};
    FunctionHandler hold([&](HttpRequest&, const HttpRequestContext&, HttpResponse& response) {
        ++holding;
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        response.SetBody("held");
        return HttpResult::kSuccess;
    });
    server->AddRequestHandler(&hold, "/hold");
    ASSERT_EQ(server->Start(), 0);

    OpenSockets idle;
    for (int i = 0; i < 3; ++i) {
        idle.fds.push_back(ConnectLoopback(server->GetPort()));
        ASSERT_TRUE(WaitUntil([&] { return server->ConnectionCount() == idle.fds.size(); }, kDeadline));
    }
    EXPECT_TRUE(Answered(server->GetPort()));
    EXPECT_TRUE(WaitUntil([&] { return ClosedByServer(idle.fds[0]); }, kDeadline));
    EXPECT_FALSE(ClosedByServer(idle.fds[1]));
    EXPECT_FALSE(ClosedByServer(idle.fds[2]));

    // Three busy connections: nothing to make room with.
    OpenSockets busy;
    for (int i = 0; i < 3; ++i) {
        busy.fds.push_back(ConnectLoopback(server->GetPort()));
        SendAllBytes(busy.fds.back(), Get("/hold"));
        ASSERT_TRUE(WaitUntil([&] { return holding == busy.fds.size(); }, kDeadline));
    }
    EXPECT_TRUE(WaitUntil([&] { return CountClosed(idle.fds) == 3; }, kDeadline));
    TraceCapture traces;
    const std::string refused = Exchange(server->GetPort(), Get("/"), 60000);
    EXPECT_EQ(refused.rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u) << refused;
    const std::string body = HttpOutcomeOf(HttpOutcome::kServiceUnavailable).body;
    EXPECT_EQ(refused.substr(refused.size() - std::min(refused.size(), body.size())), body) << refused;
    EXPECT_TRUE(traces.Contains("refuses connections"));
    release = true;
    for (int fd : busy.fds)
        EXPECT_NE(ReadUntilClosed(fd, 60000).find("held"), std::string::npos);
    EXPECT_TRUE(Answered(server->GetPort()));
}

// Many more idle clients than a server keeps: every one is closed within
// the idle limit, and a normal client is answered meanwhile.
TEST(HttpConnectionLimit, TwoThousandIdleClients) {
    DescriptorLimit limit(8192);
    if (!limit.Applied())
        GTEST_SKIP() << "the hard descriptor limit is below 8192";
    auto server = MakeWaitingServer(1000);
    FunctionHandler hello(Text("hello"));
    server->AddRequestHandler(&hello, "/");
    ASSERT_EQ(server->Start(), 0);
    OpenSockets idle;
    for (int i = 0; i < 2000; ++i) {
        const int fd = ConnectLoopback(server->GetPort());
        ASSERT_GE(fd, 0) << i;
        idle.fds.push_back(fd);
    }
    const int behindTheFlood = static_cast<int>(std::chrono::milliseconds(kDeadline).count());
    EXPECT_TRUE(Answered(server->GetPort(), "/", behindTheFlood));
    // Never more kept open than the limit.
    EXPECT_TRUE(WaitUntil(
        [&] { return idle.fds.size() - CountClosed(idle.fds) <= HttpServerCore::kDefaultConnectionLimit; },
        kDeadline));
    EXPECT_TRUE(WaitUntil([&] { return CountClosed(idle.fds) == idle.fds.size(); }, kDeadline))
        << CountClosed(idle.fds);
    EXPECT_TRUE(Answered(server->GetPort()));
}

// A process whose descriptors run out: the server backs off instead of
// ending its listen thread, and answers again once descriptors are free.
// Run in a child process of this program (the case below, which only runs
// when asked for): the lowered limit is the whole process's, and the
// process must survive it.
//
// The undefined-behaviour checker looks each pair of an object's dynamic
// type and a static type up once, through a pipe of its own; with no
// descriptor left it cannot, and reports the object as one with an
// "invalid vptr" whose memory "cannot be printed". A connection thread's
// state is checked so as the thread ends, and connections end during the
// shortage (the one held across it below, the idle ones closed to make
// room): so before the limit is lowered one connection has ended and its
// thread been joined, and the other paths that run meanwhile (tracing,
// serving) have run once.
TEST(HttpDescriptorExhaustionChild, DISABLED_Run) {
    TraceCapture traces;
    auto server = MakeWaitingServer(HttpServerCore::kIdleLimitMilliSeconds);
    FunctionHandler hello(Text("hello"));
    server->AddRequestHandler(&hello, "/");
    ASSERT_EQ(server->Start(), 0);
    OpenSockets held;
    held.fds.push_back(ConnectLoopback(server->GetPort()));
    SendAllBytes(held.fds[0], Get("/", ""));
    ASSERT_TRUE(ReadsUntil(held.fds[0], "hello"));
    // The second exchange's accept joins the first one's thread.
    ASSERT_TRUE(Answered(server->GetPort()));
    ASSERT_TRUE(Answered(server->GetPort()));
    OpenSockets clients;
    // Room for a few dozen descriptors above those in use now.
    const int highest = HighestOpenDescriptor(8192);
    rlimit original{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &original), 0);
    rlimit lowered = original;
    lowered.rlim_cur = static_cast<rlim_t>(highest + 48);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    // Clients until the process has no descriptor left for one more.
    for (int i = 0; i < 200; ++i) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            EXPECT_TRUE(errno == EMFILE || errno == ENFILE) << errno;
            break;
        }
        clients.fds.push_back(fd);
        const sockaddr_in address = LoopbackAddress(server->GetPort());
        if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
            break;
    }
    ASSERT_TRUE(WaitUntil([&] { return traces.Contains("cannot accept for now"); }, kDeadline)) << traces.Dump();
    // The held client goes; the crowd stays a while: each idle connection
    // closed to make room lets one more through and the next accept fails
    // again, which the log names once, not at every turn.
    shutdown(held.fds[0], SHUT_RDWR);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_EQ(traces.Count("cannot accept for now"), 1u) << traces.Dump();
    for (int fd : clients.fds)
        close(fd);
    clients.fds.clear();
    // Still under the lowered limit: the freed descriptors serve again, and
    // once accepting has worked a while the log says so.
    EXPECT_TRUE(WaitUntil([&] { return Answered(server->GetPort()) && traces.Contains("accepts again"); },
                          kDeadline))
        << traces.Dump();
    EXPECT_FALSE(traces.Contains("stops accepting"));
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &original), 0);
    printf("\nCHILD DONE\n");
}

TEST(HttpDescriptorExhaustion, TheServerAnswersAgainOnceDescriptorsFree) {
    // The undefined-behaviour checker's reports are read here rather than
    // ending the child, so that all of them are listed.
    const char* inherited = getenv("UBSAN_OPTIONS");
    const std::string options =
        std::string("UBSAN_OPTIONS=") + (inherited ? inherited : "") + ":halt_on_error=0";
    std::string output;
    const int status = RunTestChild("HttpDescriptorExhaustionChild.DISABLED_Run", &output, {options});
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("CHILD DONE"), std::string::npos) << output;
    EXPECT_EQ(SanitizerFindings(output), std::vector<std::string>{}) << output;
}

struct HostCase {
    std::string host;
    bool admitted;
};

std::string OwnHostName() {
    char buffer[256] = {};
    gethostname(buffer, sizeof(buffer) - 1);
    return buffer;
}

TEST(HttpOwnHost, HostValuesAdmittedAndRefused) {
    const std::string own = OwnHostName();
    ASSERT_FALSE(own.empty());
    const HostCase cases[] = {
        {"localhost", true},
        {"localhost:8087", true},
        {"LOCALHOST.:80", true},
        {"127.0.0.1", true},
        {"127.0.0.1:8087", true},
        {"127.8.9.10:1", true},
        {"[::1]", true},
        {"[::1]:8087", true},
        {"[::ffff:127.0.0.1]:3689", true},
        {"10.9.8.7:8087", true},  // the connection's own address
        {"halvane-test.local.", true},  // an extra name, final dot and all
        {"attacker.example", false},
        {"attacker.example:8087", false},
        {"localhost.attacker.example", false},
        {"127.0.0.1.nip.io", false},
        {"8.8.8.8", false},
        {"2130706433", false},
        {"0x7f000001", false},
        {"127.1", false},
        {"::1", false},
        {"[::1", false},
        {"[::2]:80", false},
        {"[::1]x", false},
        // Nothing after the address inside the brackets, a zero byte least of all.
        {std::string("[::1\0@evil]:80", 15), false},
        {"[::1 evil]", false},
        {"[::1%lo]", false},
        {"localhost:99999", false},
        {"localhost:", false},
        {"localhost:80:80", false},
        {"", false},
        {"local host", false},
        {"evil.local", false},
        {"halvane-test.evil", false},
    };
    for (const HostCase& c : cases)
        EXPECT_EQ(HttpOwnHost::Names(c.host, "10.9.8.7", {"halvane-test.local."}), c.admitted) << c.host;
    for (const std::string& name : {own, own + ".local", own + ".LOCAL:3689", own + ":8087"})
        EXPECT_TRUE(HttpOwnHost::Names(name, "127.0.0.1")) << name;
    EXPECT_FALSE(HttpOwnHost::Names(own + ".attacker.example", "127.0.0.1"));
    EXPECT_FALSE(HttpOwnHost::Names("10.9.8.7", "127.0.0.1"));
}

// The server answers 403 to a foreign Host before any handler runs, and
// serves its own names and a request without the field.
TEST(HttpOwnHost, TheServerRefusesForeignHosts) {
    auto server = MakeWaitingServer(HttpServerCore::kIdleLimitMilliSeconds);
    server->SetOwnHostOnly(true, {"halvane-test.local."});
    std::atomic<int> handled{0};
    FunctionHandler hello([&](HttpRequest&, const HttpRequestContext&, HttpResponse& response) {
        ++handled;
        response.SetBody("hello");
        return HttpResult::kSuccess;
    });
    server->AddRequestHandler(&hello, "/");
    ASSERT_EQ(server->Start(), 0);
    const std::string port = std::to_string(server->GetPort());
    const HostCase cases[] = {
        {"attacker.example", false}, {"attacker.example:8087", false}, {"127.0.0.1:", false},
        {"localhost", true},         {"127.0.0.1:1", true},            {"halvane-test.local", true},
    };
    for (const HostCase& c : cases) {
        const std::string answer = Exchange(
            server->GetPort(), std::string("GET / HTTP/1.1\r\nHost: ") + c.host + "\r\nConnection: close\r\n\r\n");
        EXPECT_EQ(answer.rfind(c.admitted ? "HTTP/1.1 200 OK" : "HTTP/1.1 403 Forbidden", 0), 0u)
            << c.host << ": " << answer;
    }
    EXPECT_EQ(handled, 3);
    const std::string noHost = Exchange(server->GetPort(), "GET / HTTP/1.0\r\n\r\n");
    EXPECT_NE(noHost.find(" 200 OK"), std::string::npos) << noHost;
}

}  // namespace
