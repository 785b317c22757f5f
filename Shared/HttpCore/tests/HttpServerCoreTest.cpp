#include "HttpOutcome.h"
#include "HttpRequestReader.h"
#include "HttpSocket.h"
#include "HttpTestSupport.h"
#include "ThreadSyncHelpers.h"
#include "TraceCapture.h"
#include "VekClock.h"
#include "VekPortC.h"

#include <gtest/gtest.h>

#include <memory>
#include <sys/socket.h>
#include <thread>

using namespace httptest;

namespace {

struct Switches {
    bool keepAlive = true;
    bool waitOnReadTimeout = false;
};

std::unique_ptr<HttpServerCore> MakeServer(Switches s = Switches(), uint16_t port = 0) {
    return std::make_unique<HttpServerCore>(port, true, s.keepAlive, false, 0, false, s.waitOnReadTimeout);
}

TEST(HttpServerCoreListen, PortZeroBindsARandomPortInTheRange) {
    for (int round = 0; round < 3; ++round) {
        auto server = MakeServer();
        FunctionHandler hello(Text("hello"));
        server->AddRequestHandler(&hello, "/hello");
        ASSERT_EQ(server->Start(), 0);
        EXPECT_GE(server->GetPort(), 50000);
        EXPECT_LE(server->GetPort(), 64999);
        const std::string answer = Exchange(server->GetPort(), Get("/hello"));
        EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
        EXPECT_NE(answer.find("\r\n\r\nhello"), std::string::npos) << answer;
    }
}

TEST(HttpServerCoreListen, ATakenFixedPortFailsWithoutFallback) {
    auto first = MakeServer();
    ASSERT_EQ(first->Start(), 0);
    for (bool reuse : {false, true}) {
        HttpServerCore second(first->GetPort(), true, true, false, 0, reuse, false);
        TraceCapture traces;
        EXPECT_NE(second.Start(), 0);
        EXPECT_EQ(second.GetPort(), first->GetPort());
        EXPECT_TRUE(traces.Contains("could not bind port")) << traces.Dump();
    }
}

TEST(HttpServerCoreListen, StopWithoutStartAndTwice) {
    auto server = MakeServer();
    EXPECT_EQ(server->Stop(), 0);
    ASSERT_EQ(server->Start(), 0);
    EXPECT_NE(server->Start(), 0);
    EXPECT_EQ(server->Stop(), 0);
    EXPECT_EQ(server->Stop(), 0);
    EXPECT_EQ(server->ConnectionCount(), 0u);
}

// Exact paths and prefixes on the decoded path, case-sensitive, the first
// registered match winning; no match is the not-found outcome; a handler
// that sets nothing sends the prepared empty 200; HEAD gets the header alone.
TEST(HttpServerCoreRouting, HandlersByPathAndPrefix) {
    auto server = MakeServer();
    FunctionHandler exact(Text("exact")), prefix(Text("prefix")), later(Text("later")), spaced(Text("spaced"));
    FunctionHandler nothing([](HttpRequest&, const HttpRequestContext&, HttpResponse&) { return 0; });
    server->AddRequestHandler(&exact, "/a");
    server->AddRequestHandler(&prefix, "/a", true);
    server->AddRequestHandler(&later, "/ab");
    server->AddRequestHandler(&spaced, "/with space");
    server->AddRequestHandler(&nothing, "/empty");
    ASSERT_EQ(server->Start(), 0);

    const char* notFound = HttpOutcomeOf(HttpOutcome::kNotFound).body;
    struct Case {
        const char* request;
        const char* statusLine;
        const char* body;
    } cases[] = {
        {"GET /a", "HTTP/1.1 200 OK", "exact"},
        {"GET /a?x=1", "HTTP/1.1 200 OK", "exact"},
        {"GET /ab", "HTTP/1.1 200 OK", "prefix"},
        {"GET /a/b/c", "HTTP/1.1 200 OK", "prefix"},
        {"GET /%61bc", "HTTP/1.1 200 OK", "prefix"},
        {"GET /A", "HTTP/1.1 404 File Not Found", notFound},
        {"GET /with%20space", "HTTP/1.1 200 OK", "spaced"},
        {"GET /nothing", "HTTP/1.1 404 File Not Found", notFound},
        {"GET /empty", "HTTP/1.1 200 OK", ""},
        {"HEAD /a", "HTTP/1.1 200 OK", ""},
        {"POST /a", "HTTP/1.1 200 OK", "exact"},
    };
    for (const Case& c : cases) {
        const std::string answer =
            Exchange(server->GetPort(), std::string(c.request) + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        EXPECT_EQ(answer.rfind(std::string(c.statusLine) + "\r\n", 0), 0u) << c.request << "\n" << answer;
        const size_t end = answer.find("\r\n\r\n");
        ASSERT_NE(end, std::string::npos) << answer;
        EXPECT_EQ(answer.substr(end + 4), c.body) << c.request;
        if (std::string(c.request).rfind("HEAD", 0) == 0) {
            EXPECT_NE(answer.find("Content-Length: 5\r\n"), std::string::npos) << answer;
        }
        if (std::string(c.statusLine).find("200") != std::string::npos) {
            EXPECT_NE(answer.find("Server: Platinum/0.4.9\r\n"), std::string::npos) << answer;
        }
    }
}

// The request as the handler sees it, and where it came from.
TEST(HttpServerCoreRouting, RequestAndContext) {
    auto server = MakeServer();
    HttpRequest seen;
    HttpRequestContext where;
    FunctionHandler record([&](HttpRequest& request, const HttpRequestContext& context, HttpResponse&) {
        seen = request;
        where = context;
        return 0;
    });
    server->AddRequestHandler(&record, "/r", true);
    ASSERT_EQ(server->Start(), 0);
    Exchange(server->GetPort(),
             "POST /r/%C3%A9?a=1&b=two HTTP/1.1\r\nHost: x\r\nX-Thing: 1\r\nContent-Length: 4\r\n"
             "Connection: close\r\n\r\nbody");
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.path, "/r/é");
    EXPECT_EQ(seen.url.query, "a=1&b=two");
    EXPECT_EQ(seen.headers.GetOr("x-thing"), "1");
    EXPECT_EQ(seen.body, "body");
    EXPECT_FALSE(seen.keepAlive);
    EXPECT_EQ(where.localAddress, "127.0.0.1");
    EXPECT_EQ(where.localPort, server->GetPort());
    EXPECT_EQ(where.remoteAddress, "127.0.0.1");
}

// Keep-alive needs both the server's switch and the request's wish.
TEST(HttpServerCoreConnections, KeepAliveSwitchAndRequest) {
    struct Case {
        bool serverKeepAlive;
        const char* version;
        const char* connection;
        int answers;
    } cases[] = {
        {true, "HTTP/1.1", "", 2},
        {true, "HTTP/1.1", "Connection: close\r\n", 1},
        {true, "HTTP/1.0", "", 1},
        {true, "HTTP/1.0", "Connection: keep-alive\r\n", 2},
        {false, "HTTP/1.1", "", 1},
    };
    for (const Case& c : cases) {
        Switches s;
        s.keepAlive = c.serverKeepAlive;
        auto server = MakeServer(s);
        FunctionHandler hello(Text("hi"));
        server->AddRequestHandler(&hello, "/");
        ASSERT_EQ(server->Start(), 0);
        const std::string one = std::string("GET / ") + c.version + "\r\nHost: x\r\n" + c.connection + "\r\n";
        const std::string last = std::string("GET / ") + c.version + "\r\nHost: x\r\nConnection: close\r\n\r\n";
        const std::string answer = Exchange(server->GetPort(), one + last);
        EXPECT_EQ(CountOf(answer, "200 OK"), static_cast<size_t>(c.answers)) << c.version << c.connection << answer;
        if (c.answers == 1) {
            EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos) << answer;
        }
        // An HTTP/1.0 client closes unless told the connection stays.
        if (c.answers == 2 && std::string(c.version) == "HTTP/1.0") {
            EXPECT_NE(answer.find("Connection: keep-alive\r\n"), std::string::npos) << answer;
        }
    }
}

// Every answer speaks the version of its request, whatever the handler
// set: a handler's answer, the core's own not-found and its refusal of a
// foreign host.
TEST(HttpServerCoreConnections, AnswersSpeakTheRequestsVersion) {
    auto server = MakeServer();
    server->SetOwnHostOnly(true);
    FunctionHandler eleven([](HttpRequest&, const HttpRequestContext&, HttpResponse& response) {
        response.SetProtocol("HTTP/1.1");
        response.SetBody("x");
        return HttpResult::kSuccess;
    });
    FunctionHandler ten([](HttpRequest&, const HttpRequestContext&, HttpResponse& response) {
        response.SetProtocol("HTTP/1.0");
        response.SetBody("x");
        return HttpResult::kSuccess;
    });
    server->AddRequestHandler(&eleven, "/eleven");
    server->AddRequestHandler(&ten, "/ten");
    ASSERT_EQ(server->Start(), 0);
    for (const char* version : {"HTTP/1.0", "HTTP/1.1"}) {
        for (const char* target : {"/eleven", "/ten", "/nothing"}) {
            const std::string answer = Exchange(server->GetPort(), std::string("GET ") + target + " " + version +
                                                                       "\r\nHost: 127.0.0.1\r\n\r\n");
            EXPECT_EQ(answer.rfind(std::string(version) + " ", 0), 0u) << target << "\n" << answer;
        }
        const std::string foreign =
            Exchange(server->GetPort(), std::string("GET /ten ") + version + "\r\nHost: attacker.example\r\n\r\n");
        EXPECT_EQ(foreign.rfind(std::string(version) + " 403 Forbidden\r\n", 0), 0u) << foreign;
    }
}

// Without the wait switch a connection that sends nothing is closed at the
// read time-out; with it, a connection that sends nothing is read again and
// still serves, but a request left incomplete past the request limit closes
// its connection (a slow sender must not hold a thread).
TEST(HttpServerCoreConnections, ReadTimeOutClosesOrWaits) {
    {
        auto server = MakeServer();
        ASSERT_EQ(server->Start(), 0);
        const int fd = ConnectLoopback(server->GetPort());
        ASSERT_GE(fd, 0);
        SendAllBytes(fd, "GET / HT");  // a partial request changes nothing
        EXPECT_EQ(ReadUntilClosed(fd, 60000), "");
        char byte;
        EXPECT_EQ(recv(fd, &byte, 1, MSG_DONTWAIT), 0);  // closed, not merely quiet
        close(fd);
    }
    {
        Switches s;
        s.waitOnReadTimeout = true;
        auto server = MakeServer(s);
        FunctionHandler hello(Text("still here"));
        server->AddRequestHandler(&hello, "/");
        ASSERT_EQ(server->Start(), 0);
        TraceCapture traces;
        const int fd = ConnectLoopback(server->GetPort());
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(WaitUntil([&] { return traces.Contains("read timed out, reading again"); },
                              std::chrono::seconds(60)));
        SendAllBytes(fd, Get("/"));
        const std::string answer = ReadUntilClosed(fd, 20000);
        EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK", 0), 0u) << answer;
        EXPECT_NE(answer.find("still here"), std::string::npos);
        close(fd);

        char byte;
        const int partial = ConnectLoopback(server->GetPort());
        ASSERT_GE(partial, 0);
        SendAllBytes(partial, "GET /partial");
        EXPECT_EQ(ReadUntilClosed(partial, 60000), "");
        EXPECT_EQ(recv(partial, &byte, 1, MSG_DONTWAIT), 0);
        EXPECT_TRUE(traces.Contains("request not complete in time, closing"));
        close(partial);
    }
}

// Bodies: never past a declared length; a body ending short closes the
// connection; a body of unknown length ends with the connection; a body the
// producer frames in chunks goes out as framed and the connection goes on.
TEST(HttpServerCoreBodies, DelimitedByLengthChunksOrClose) {
    auto server = MakeServer();
    FunctionHandler clipped([](HttpRequest&, const HttpRequestContext&, HttpResponse& response) {
        response.SetBody("0123456789");
        response.Headers().Set("Content-Length", "4");
        return 0;
    });
    FunctionHandler shortBody([](HttpRequest&, const HttpRequestContext&, HttpResponse& response) {
        response.SetBody("abc");
        response.Headers().Set("Content-Length", "10");
        return 0;
    });
    std::mutex producersMutex;
    std::vector<std::thread> producers;
    auto startRing = [&](HttpResponse& response, bool chunked) {
        auto ring = std::make_shared<HttpRingBuffer>();
        response.SetBody(std::make_unique<HttpRingBufferBody>(ring));
        if (chunked)
            response.Headers().Set("Transfer-Encoding", "chunked");
        std::lock_guard<std::mutex> lock(producersMutex);
        producers.emplace_back([ring, chunked] {
            const std::string part(40000, 'r');
            if (chunked)
                ring->WriteFully("9c40\r\n", 6);
            ring->WriteFully(part.data(), part.size());
            ring->WriteFully(chunked ? "\r\n0\r\n\r\n" : "", chunked ? 7 : 0);
            ring->Close();
        });
    };
    FunctionHandler open([&](HttpRequest&, const HttpRequestContext&, HttpResponse& response) {
        startRing(response, false);
        return 0;
    });
    FunctionHandler chunked([&](HttpRequest&, const HttpRequestContext&, HttpResponse& response) {
        startRing(response, true);
        return 0;
    });
    server->AddRequestHandler(&clipped, "/clipped");
    server->AddRequestHandler(&shortBody, "/short");
    server->AddRequestHandler(&open, "/open");
    server->AddRequestHandler(&chunked, "/chunked");
    FunctionHandler hello(Text("next"));
    server->AddRequestHandler(&hello, "/next");
    ASSERT_EQ(server->Start(), 0);
    const std::string next = Get("/next");
    const std::string keep = "Connection: keep-alive\r\n";

    std::string answer = Exchange(server->GetPort(), Get("/clipped", keep) + next);
    EXPECT_NE(answer.find("\r\n\r\n0123HTTP/1.1 200 OK"), std::string::npos) << answer;
    EXPECT_NE(answer.find("\r\n\r\nnext"), std::string::npos) << answer;

    answer = Exchange(server->GetPort(), Get("/short", keep) + next);
    EXPECT_TRUE(answer.size() > 3 && answer.compare(answer.size() - 3, 3, "abc") == 0) << answer;
    EXPECT_EQ(CountOf(answer, "200 OK"), 1u) << answer;

    answer = Exchange(server->GetPort(), Get("/open", keep) + next);
    EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos);
    EXPECT_EQ(answer.find("Content-Length"), std::string::npos);
    EXPECT_EQ(CountOf(answer, "200 OK"), 1u);
    EXPECT_EQ(answer.substr(answer.find("\r\n\r\n") + 4), std::string(40000, 'r'));

    answer = Exchange(server->GetPort(), Get("/chunked", keep) + next);
    EXPECT_NE(answer.find("\r\n\r\n9c40\r\n" + std::string(40000, 'r') + "\r\n0\r\n\r\nHTTP/1.1 200 OK"),
              std::string::npos);
    EXPECT_EQ(CountOf(answer, "200 OK"), 2u);

    // curl reads the chunked body as a client would.
    const std::string url = "http://127.0.0.1:" + std::to_string(server->GetPort());
    std::string body;
    ASSERT_EQ(RunProgram({"curl", "-s", "--max-time", "60", url + "/chunked"}, "", &body, ProgramErrors::Passed), 0);
    EXPECT_EQ(body, std::string(40000, 'r'));
    std::lock_guard<std::mutex> lock(producersMutex);
    for (std::thread& producer : producers)
        producer.join();
}

// A header field that would break the framing is not sent.
TEST(HttpServerCoreBodies, UnsafeHeaderFieldsLeftOut) {
    auto server = MakeServer();
    FunctionHandler bad([](HttpRequest&, const HttpRequestContext&, HttpResponse& response) {
        response.Headers().Set("X-Good", "fine");
        response.Headers().Set("X-Bad", "a\r\nInjected: yes");
        response.Headers().Set("Bad Name", "x");
        return 0;
    });
    server->AddRequestHandler(&bad, "/");
    ASSERT_EQ(server->Start(), 0);
    TraceCapture traces;
    const std::string answer = Exchange(server->GetPort(), Get("/"));
    EXPECT_NE(answer.find("X-Good: fine\r\n"), std::string::npos);
    EXPECT_EQ(answer.find("Injected"), std::string::npos);
    EXPECT_EQ(answer.find("Bad Name"), std::string::npos);
    EXPECT_EQ(traces.Count("left out"), 2u);
}

// Malformed requests end the connection without an answer.
TEST(HttpServerCoreConnections, MalformedRequestsEndTheConnection) {
    auto server = MakeServer();
    FunctionHandler hello(Text("x"));
    server->AddRequestHandler(&hello, "/", true);
    ASSERT_EQ(server->Start(), 0);
    const char* requests[] = {
        "GARBAGE\r\n\r\n",
        "GET noslash HTTP/1.1\r\nHost: x\r\n\r\n",
        "GET / HTTP/1.1\r\nContent-Length: 99999999999\r\n\r\n",
        "GET / HTTP/1.1\r\nBad Header\r\n\r\n",
    };
    for (const char* request : requests)
        EXPECT_EQ(Exchange(server->GetPort(), request), "") << request;
}

// A request that does not fit the reader's buffer is told why before the
// connection ends: a request line too long is 414, a head too large 431.
TEST(HttpServerCoreConnections, OversizedRequestsAreToldWhy) {
    auto server = MakeServer();
    FunctionHandler hello(Text("x"));
    server->AddRequestHandler(&hello, "/", true);
    ASSERT_EQ(server->Start(), 0);
    const struct {
        std::string request;
        const char* statusLine;
    } cases[] = {
        {"GET /" + std::string(40000, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 414 URI Too Long"},
        {"GET / HTTP/1.1\r\nX: " + std::string(40000, 'a') + "\r\n\r\n", "HTTP/1.1 431 Request Header Fields Too Large"},
        {"GET / HTTP/1.1\r\n" + [] {
             std::string fields;
             for (int i = 0; i < 3000; ++i)
                 fields += "X-" + std::to_string(i) + ": value\r\n";
             return fields;
         }() + "\r\n",
         "HTTP/1.1 431 Request Header Fields Too Large"},
    };
    for (const auto& c : cases) {
        const std::string answer = Exchange(server->GetPort(), c.request);
        EXPECT_EQ(answer.substr(0, answer.find("\r\n")), c.statusLine) << answer.substr(0, 200);
    }
    // A request within the buffer is served as before.
    EXPECT_NE(Exchange(server->GetPort(), Get("/" + std::string(30000, 'a'))).find("200"), std::string::npos);
}

// A client that sends its request a byte at a time, each byte well within
// the read time-out of the one before, still has the whole request refused
// once it has taken longer than the request time-out; sent at once, the same
// bytes make a request. The bytes come from a real loopback connection; the
// source takes them one per read and steps the frozen millisecond clock by
// a second before each, as a trickling client would.
class OneBytePerSecond : public HttpByteSource {
public:
    explicit OneBytePerSecond(HttpSocket& socket) : _socket(socket) {}
    int ReadSome(void* data, size_t size, size_t& got) override {
        _now += 1000;
        TheTestClock().FreezeSteadyAt(_now);
        ++reads;
        return _socket.ReadSome(data, size > 0 ? 1 : 0, got);
    }
    int reads = 0;

private:
    HttpSocket& _socket;
    uint32_t _now = 50000;
};

TEST(HttpRequestReaderTimeOut, TricklingRequestEndsAtTheRequestTimeOut) {
    const std::string request = Get("/slow");
    {
        LoopbackPair pair;
        ASSERT_TRUE(pair.Valid());
        HttpSocket socket(pair.server);
        pair.server = -1;
        socket.SetTimeouts(HttpServerCore::kReadTimeoutMilliSeconds, HttpServerCore::kWriteTimeoutMilliSeconds);
        ASSERT_TRUE(SendAllBytes(pair.client, request));
        TheTestClock().FreezeSteadyAt(50000);
        OneBytePerSecond trickle(socket);
        HttpRequestReader reader(trickle);
        HttpRequest parsed;
        EXPECT_EQ(reader.Read(parsed), HttpResult::kTimeout);
        // The first byte starts the time; three seconds later nothing more is read.
        EXPECT_EQ(trickle.reads, 1 + HttpRequestReader::kRequestTimeoutMilliSeconds / 1000);
        TheTestClock().ReleaseSteady();
    }
    {
        LoopbackPair pair;
        ASSERT_TRUE(pair.Valid());
        HttpSocket socket(pair.server);
        pair.server = -1;
        socket.SetTimeouts(HttpServerCore::kReadTimeoutMilliSeconds, HttpServerCore::kWriteTimeoutMilliSeconds);
        ASSERT_TRUE(SendAllBytes(pair.client, request));
        TheTestClock().FreezeSteadyAt(50000);
        HttpRequestReader reader(socket);
        HttpRequest parsed;
        EXPECT_EQ(reader.Read(parsed), HttpResult::kSuccess);
        EXPECT_EQ(parsed.path, "/slow");
        TheTestClock().ReleaseSteady();
    }
}

// A client that takes a few kilobytes now and then, each time well within
// the write time-out, still ends a large write once the time-out has passed
// since the write began; a client that reads at once takes it all. The
// reader steps the frozen millisecond clock by ten seconds after each read.
TEST(HttpSocketTimeOut, SlowReaderEndsTheWriteAtTheWriteTimeOut) {
    for (const bool slow : {true, false}) {
        LoopbackPair pair(4096);
        ASSERT_TRUE(pair.Valid());
        const int small = 4096;
        setsockopt(pair.client, SOL_SOCKET, SO_SNDBUF, &small, sizeof(small));
        HttpSocket socket(pair.client);
        pair.client = -1;
        socket.SetTimeouts(HttpServerCore::kReadTimeoutMilliSeconds, HttpServerCore::kWriteTimeoutMilliSeconds);
        TheTestClock().FreezeSteadyAt(70000);
        size_t taken = 0;
        std::thread reader([&] {
            uint32_t now = 70000;
            char chunk[4096];
            for (;;) {
                const ssize_t n = recv(pair.server, chunk, sizeof(chunk), 0);
                if (n <= 0)
                    break;
                taken += static_cast<size_t>(n);
                if (slow) {
                    now += 10000;
                    TheTestClock().FreezeSteadyAt(now);
                }
            }
        });
        const std::string block(4 * 1024 * 1024, 'w');
        const int rc = socket.WriteFully(block.data(), block.size());
        socket.Shutdown();
        reader.join();
        TheTestClock().ReleaseSteady();
        if (slow) {
            EXPECT_EQ(rc, HttpResult::kTimeout);
            EXPECT_LT(taken, block.size());
        } else {
            EXPECT_EQ(rc, HttpResult::kSuccess);
            EXPECT_EQ(taken, block.size());
        }
    }
}

}  // namespace
