// The descriptors the local servers' connections share: the reserve kept
// from them for a limit, and two servers that together stay within the
// budget, each making room from its own idle connections or refusing.

#include "DescriptorBudget.h"
#include "HttpTestSupport.h"
#include "ThreadSyncHelpers.h"
#include "TraceCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace httptest;

namespace {

constexpr auto kDeadline = std::chrono::seconds(120);

TEST(DescriptorBudget, TheReserveForALimit) {
    struct Case {
        unsigned long limit;
        unsigned long reserve;
    };
    const Case cases[] = {
        {0, 0}, {40, 20}, {128, 64}, {256, 64}, {257, 64}, {1024, 256}, {4096, 1024}, {524288, 131072},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DescriptorBudget::ReserveFor(c.limit), c.reserve) << c.limit;
}

TEST(DescriptorBudget, SlotsAreGivenBackWhenTheyGo) {
    DescriptorBudget budget;
    budget.SizeFromLimit(256);  // 192 for the connections
    std::vector<DescriptorBudget::Slot> slots;
    for (DescriptorBudget::Slot slot; (slot = budget.TryTake());)
        slots.push_back(std::move(slot));
    EXPECT_EQ(slots.size(), 192u);
    EXPECT_EQ(budget.Held(), 192u);
    DescriptorBudget::Slot moved = std::move(slots.back());
    slots.pop_back();
    EXPECT_FALSE(budget.TryTake());
    moved.Release();
    EXPECT_EQ(budget.Held(), 191u);
    slots.clear();
    EXPECT_EQ(budget.Held(), 0u);
    EXPECT_TRUE(budget.TryTake());
}

// The process's budget at two connections for the test's length.
class SharedBudget : public ::testing::Test {
protected:
    void SetUp() override {
        _saved = DescriptorBudget::Process().Capacity();
        DescriptorBudget::Process().SetCapacity(2);
    }
    void TearDown() override { DescriptorBudget::Process().SetCapacity(_saved); }

    static std::unique_ptr<HttpServerCore> Server(HttpPathHandler& handler) {
        auto server = std::make_unique<HttpServerCore>(0, true, true, false, 0, false, true);
        server->AddRequestHandler(&handler, "/", true);
        EXPECT_EQ(server->Start(), 0);
        return server;
    }

private:
    unsigned long _saved = 0;
};

bool Answered(uint16_t port) { return Exchange(port, Get("/")).rfind("HTTP/1.1 200 OK", 0) == 0; }

TEST_F(SharedBudget, TwoServersTogetherStayWithinTheBudget) {
    std::atomic<bool> release{false};
    std::atomic<int> holding{0};
    FunctionHandler handler([&](HttpRequest& request, const HttpRequestContext&, HttpResponse& response) {
        if (request.path == "/hold") {
            ++holding;
            while (!release)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        response.SetBody("hello");
        return HttpResult::kSuccess;
    });
    auto first = Server(handler);
    auto second = Server(handler);

    // Two idle clients of the first server hold the budget: the second
    // server refuses its newcomer (a server makes room from its own idle
    // connections only), the first serves one in place of its oldest idle.
    const int idleA = ConnectLoopback(first->GetPort());
    const int idleB = ConnectLoopback(first->GetPort());
    ASSERT_TRUE(WaitUntil([&] { return DescriptorBudget::Process().Held() == 2; }, kDeadline));
    TraceCapture traces;
    EXPECT_EQ(Exchange(second->GetPort(), Get("/")), "");
    EXPECT_TRUE(traces.Contains("descriptors they may")) << traces.Dump();
    EXPECT_TRUE(Answered(first->GetPort()));
    EXPECT_TRUE(WaitUntil([&] { return ClosedByServer(idleA); }, kDeadline));
    close(idleA);
    close(idleB);

    // Two busy connections: nothing to make room with, on either server.
    ASSERT_TRUE(WaitUntil([&] { return DescriptorBudget::Process().Held() == 0; }, kDeadline));
    std::vector<int> busy;
    for (int i = 0; i < 2; ++i) {
        busy.push_back(ConnectLoopback(first->GetPort()));
        SendAllBytes(busy.back(), Get("/hold"));
        ASSERT_TRUE(WaitUntil([&] { return holding == i + 1; }, kDeadline));
    }
    EXPECT_EQ(Exchange(first->GetPort(), Get("/")), "");
    EXPECT_EQ(Exchange(second->GetPort(), Get("/")), "");
    release = true;
    for (int fd : busy) {
        EXPECT_NE(ReadUntilClosed(fd, 60000).find("hello"), std::string::npos);
        close(fd);
    }
    EXPECT_TRUE(WaitUntil([&] { return Answered(second->GetPort()); }, kDeadline));
    EXPECT_LE(DescriptorBudget::Process().Held(), 2u);
}

}  // namespace
