#include "HttpTestSupport.h"
#include "ThreadSyncHelpers.h"
#include "TraceCapture.h"
#include "VekClock.h"
#include "VekPortC.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

using namespace httptest;

namespace {

int Defer(HttpRequest&, const HttpRequestContext&, HttpResponse&) { return HttpResult::kDeferred; }

class HttpDeferred : public ::testing::Test {
protected:
    ~HttpDeferred() override {
        HttpServerCore::SetIdleWaitForTest(nullptr);
        TheTestClock().ReleaseSteady();
    }
    std::unique_ptr<HttpServerCore> Make(bool keepAlive) {
        auto server = std::make_unique<HttpServerCore>(0, true, keepAlive, false, 0, false, false);
        server->AddRequestHandler(&_deferring, "/deferred");
        server->AddRequestHandler(&_next, "/next");
        return server;
    }
    // Waits take no time: the frozen clock is moved on by the interval.
    void StepTheClock() {
        TheTestClock().FreezeSteadyAt(1000);
        HttpServerCore::SetIdleWaitForTest([this](unsigned ms, const std::function<bool()>&) {
            std::lock_guard<std::mutex> lock(_mutex);
            _waits.push_back(ms);
            TheTestClock().FreezeSteadyAt(_Port_GetMilliSeconds() + ms);
            return true;
        });
    }
    std::vector<unsigned> Waits() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _waits;
    }

    FunctionHandler _deferring{Defer};
    // Never answers; counts how often it was asked.
    std::atomic<int> _idleCalls{0};
    FunctionIdleHandler _neverAnswering{[this](HttpRequest&, const HttpRequestContext&, HttpResponse&) {
        ++_idleCalls;
        return HttpResult::kDeferred;
    }};
    FunctionHandler _next{Text("next")};
    std::mutex _mutex;
    std::vector<unsigned> _waits;
};

// The idle handler is asked at once, then after every interval, until it
// answers; its answer speaks the request's version. Any other result sends
// the answer as the handler left it.
TEST_F(HttpDeferred, IdleHandlerAskedAtOnceThenEveryIntervalUntilItAnswers) {
    StepTheClock();
    struct Case {
        int finalResult;
        const char* statusLine;
    } cases[] = {{0, "HTTP/1.1 200 OK\r\n"}, {-7, "HTTP/1.1 503 Busy\r\n"}};
    for (const Case& c : cases) {
        TheTestClock().FreezeSteadyAt(1000);
        std::vector<uint32_t> calls;
        FunctionIdleHandler idle([&](HttpRequest& request, const HttpRequestContext&, HttpResponse& response) {
            calls.push_back(_Port_GetMilliSeconds());
            EXPECT_EQ(request.path, "/deferred");
            EXPECT_EQ(response.GetProtocol(), "HTTP/1.1");
            if (calls.size() < 4)
                return HttpResult::kDeferred;
            response.SetBody("late");
            if (c.finalResult != 0)
                response.SetStatus(503, "Busy");
            return c.finalResult;
        });
        auto server = Make(false);
        ASSERT_EQ(server->SetIdleHandler(&idle), 0);
        EXPECT_EQ(server->GetIdleHandler(), &idle);
        ASSERT_EQ(server->Start(), 0);
        const std::string answer = Exchange(server->GetPort(), Get("/deferred"));
        EXPECT_EQ(answer.rfind(c.statusLine, 0), 0u) << answer;
        EXPECT_EQ(answer.substr(answer.find("\r\n\r\n") + 4), "late");
        EXPECT_EQ(calls, (std::vector<uint32_t>{1000, 6000, 11000, 16000}));
    }
    EXPECT_EQ(Waits(), std::vector<unsigned>(6, 5000));
}

// Without an idle handler a deferred request gets nothing; the connection
// goes on (or ends) as its keep-alive says.
TEST_F(HttpDeferred, WithoutIdleHandlerNothingIsAnswered) {
    StepTheClock();
    auto closing = Make(false);
    ASSERT_EQ(closing->Start(), 0);
    EXPECT_EQ(Exchange(closing->GetPort(), Get("/deferred")), "");

    auto keeping = Make(true);
    ASSERT_EQ(keeping->Start(), 0);
    const std::string answer =
        Exchange(keeping->GetPort(), Get("/deferred", "Connection: keep-alive\r\n") + Get("/next"));
    EXPECT_EQ(CountOf(answer, "HTTP/1.1"), 1u) << answer;
    EXPECT_EQ(answer.substr(answer.find("\r\n\r\n") + 4), "next");
    EXPECT_TRUE(Waits().empty());
}

// A client that hangs up while its answer is deferred is noticed at the next
// check, and its connection thread ends without asking the handler again.
TEST_F(HttpDeferred, ClientThatHungUpIsNoticedAtTheNextCheck) {
    Latch proceed;
    HttpServerCore::SetIdleWaitForTest([&](unsigned, const std::function<bool()>& stopping) {
        while (!proceed.Wait(std::chrono::milliseconds(20)))
            if (stopping())
                return false;
        return true;
    });
    auto server = Make(true);
    server->SetIdleHandler(&_neverAnswering);
    ASSERT_EQ(server->Start(), 0);
    TraceCapture traces;
    const int fd = ConnectLoopback(server->GetPort());
    ASSERT_GE(fd, 0);
    SendAllBytes(fd, Get("/deferred", ""));
    ASSERT_TRUE(WaitUntil([&] { return _idleCalls == 1 && server->ConnectionCount() == 1; }));
    close(fd);
    proceed.Open();
    EXPECT_TRUE(WaitUntil([&] { return server->ConnectionCount() == 0; }, std::chrono::seconds(60)));
    EXPECT_EQ(_idleCalls.load(), 1);
    EXPECT_TRUE(traces.Contains("ends while its answer is deferred")) << traces.Dump();
}

// Stop ends every connection at once, those waiting for a deferred answer
// included, and returns with no connection thread left.
TEST_F(HttpDeferred, StopEndsDeferredConnections) {
    auto server = Make(true);
    server->SetIdleHandler(&_neverAnswering);
    ASSERT_EQ(server->Start(), 0);
    int fds[3];
    for (int& fd : fds) {
        fd = ConnectLoopback(server->GetPort());
        ASSERT_GE(fd, 0);
        SendAllBytes(fd, Get("/deferred", ""));
    }
    ASSERT_TRUE(WaitUntil([&] { return _idleCalls == 3; }));
    EXPECT_EQ(server->ConnectionCount(), 3u);
    EXPECT_EQ(server->Stop(), 0);
    EXPECT_EQ(server->ConnectionCount(), 0u);
    for (int fd : fds) {
        EXPECT_EQ(ReadUntilClosed(fd, 20000), "");
        close(fd);
    }
}

}  // namespace
