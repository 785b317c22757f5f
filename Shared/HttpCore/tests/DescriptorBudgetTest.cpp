// The descriptors the local servers' connections share: the reserve kept
// from them for a limit, two servers that together stay within the budget,
// each making room from its own idle connections or refusing, a request
// that waits past the budget for an idle connection to give way, and a crowd
// at a program's seven servers that leaves the reserve to the rest of it.

#include "DescriptorBudget.h"
#include "HttpTestSupport.h"
#include "ThreadSyncHelpers.h"
#include "TraceCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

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
    budget.SetCapacity(192);  // 24 of them kept for replacing idle connections
    std::vector<DescriptorBudget::Slot> slots;
    for (DescriptorBudget::Slot slot; (slot = budget.TryTake());)
        slots.push_back(std::move(slot));
    EXPECT_EQ(slots.size(), 168u);
    for (DescriptorBudget::Slot slot; (slot = budget.TryTakeReplacing());)
        slots.push_back(std::move(slot));
    EXPECT_EQ(slots.size(), 192u);
    EXPECT_EQ(budget.Held(), 192u);
    DescriptorBudget::Slot moved = std::move(slots.back());
    slots.pop_back();
    EXPECT_FALSE(budget.TryTakeReplacing());
    moved.Release();
    EXPECT_EQ(budget.Held(), 191u);
    EXPECT_FALSE(budget.TryTake());
    EXPECT_TRUE(budget.TryTakeReplacing());
    slots.clear();
    EXPECT_EQ(budget.Held(), 0u);
    EXPECT_TRUE(budget.TryTake());
}

// At a low limit what the program holds itself, not a quarter, sets the
// reserve: every descriptor it opens takes one from the connections, which
// always leave the least reserve beside it. At a high limit the quarter is
// the larger.
TEST(DescriptorBudget, TheConnectionsLeaveTheLeastReserveBesideWhatTheProgramHolds) {
    struct Case {
        unsigned long limit;
        bool ownCounts;  // whether the program's own descriptors lower the budget
    };
    constexpr int kOpened = 40;
    for (const Case c : {Case{256, true}, Case{4096, false}}) {
        DescriptorBudget budget;
        budget.SizeFromLimit(c.limit);
        const long own = OpenDescriptorCount();
        const unsigned long before = budget.Capacity();
        std::vector<int> opened;
        for (int i = 0; i < kOpened; ++i)
            opened.push_back(open("/dev/null", O_RDONLY | O_CLOEXEC));
        const unsigned long after = budget.Capacity();
        for (int fd : opened)
            close(fd);
        EXPECT_EQ(budget.Capacity(), before) << c.limit;
        EXPECT_EQ(budget.MostCapacity(), c.limit - DescriptorBudget::ReserveFor(c.limit)) << c.limit;
        if (c.ownCounts) {
            EXPECT_EQ(before, c.limit - static_cast<unsigned long>(own) - DescriptorBudget::kLeastReserve);
            EXPECT_EQ(before - after, static_cast<unsigned long>(kOpened)) << c.limit;
        } else {
            EXPECT_EQ(before, budget.MostCapacity());
            EXPECT_EQ(after, before) << c.limit;
        }
    }
}

// The process's budget at three connections for the test's length: two,
// and one kept for a newcomer replacing an idle connection.
class SharedBudget : public ::testing::Test {
protected:
    void SetUp() override {
        _saved = DescriptorBudget::Process().Capacity();
        DescriptorBudget::Process().SetCapacity(3);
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
// A newcomer past the budget is told so at once, with a body.
bool RefusedAtOnce(const std::string& answer) {
    return answer.rfind("HTTP/1.1 503 ", 0) == 0 && answer.find("\r\n\r\n") + 4 < answer.size();
}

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
    EXPECT_TRUE(RefusedAtOnce(Exchange(second->GetPort(), Get("/"))));
    EXPECT_TRUE(traces.Contains("descriptors they may")) << traces.Dump();
    // Once the idle ones have been idle long enough to give way.
    EXPECT_TRUE(WaitUntil([&] { return Answered(first->GetPort()); }, kDeadline));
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
    EXPECT_TRUE(RefusedAtOnce(Exchange(first->GetPort(), Get("/"))));
    EXPECT_TRUE(RefusedAtOnce(Exchange(second->GetPort(), Get("/"))));
    release = true;
    for (int fd : busy) {
        EXPECT_NE(ReadUntilClosed(fd, 60000).find("hello"), std::string::npos);
        close(fd);
    }
    EXPECT_TRUE(WaitUntil([&] { return Answered(second->GetPort()); }, kDeadline));
    EXPECT_LE(DescriptorBudget::Process().Held(), 3u);
}

// Past the budget, with the server's connections all too new to give way,
// a newcomer waits in the slot kept for replacing until the oldest has been
// idle long enough. One that asks something takes the place of one that has
// sent nothing, so that clients coming back as fast as their connections
// may be replaced cannot keep it out.
TEST_F(SharedBudget, ARequestPastTheBudgetWaitsForAnIdleConnectionToGiveWay) {
    FunctionHandler handler(Text("hello"));
    auto server = Server(handler);
    const uint16_t port = server->GetPort();
    TraceCapture traces;
    const int idleA = ConnectLoopback(port);
    ASSERT_TRUE(WaitUntil([&] { return DescriptorBudget::Process().Held() == 1; }, kDeadline));
    const int idleB = ConnectLoopback(port);
    ASSERT_TRUE(WaitUntil([&] { return DescriptorBudget::Process().Held() == 2; }, kDeadline));
    const int silent = ConnectLoopback(port);
    ASSERT_TRUE(WaitUntil([&] { return DescriptorBudget::Process().Held() == 3; }, kDeadline));
    const int asking = ConnectLoopback(port);
    SendAllBytes(asking, Get("/"));
    EXPECT_TRUE(RefusedAtOnce(ReadUntilClosed(silent, 20000)));
    const std::string answer = ReadUntilClosed(asking, 20000);
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK", 0), 0u) << answer;
    EXPECT_NE(answer.find("hello"), std::string::npos) << answer;
    // The oldest idle connection made the room.
    EXPECT_TRUE(WaitUntil([&] { return ClosedByServer(idleA); }, kDeadline));
    EXPECT_FALSE(ClosedByServer(idleB));
    EXPECT_TRUE(traces.Contains("descriptors they may")) << traces.Dump();
    EXPECT_FALSE(traces.Contains("are busy")) << traces.Dump();
    for (int fd : {idleA, idleB, silent, asking})
        close(fd);
}

// The web API and the three servers of each of two friends online, at a
// low limit, with a crowd of clients in another process wanting more
// connections than the limit: the servers take their budget and no more,
// and the rest of the program still opens what it needs. Run in a child
// process of this program (the case below, which only runs when asked
// for): the lowered limit is the whole process's.
constexpr int kServers = 7;
constexpr int kClients = kServers * static_cast<int>(HttpServerCore::kDefaultConnectionLimit);
// The child lowers its own limit to 512 (or a little above the descriptors
// it has open); its crowd, forked from it, holds all its clients at once.
constexpr rlim_t kReserveTestLimit = 1024;
static_assert(kClients + 64 <= static_cast<int>(kReserveTestLimit), "room for the crowd and its own descriptors");

TEST(DescriptorReserveChild, DISABLED_Run) {
    constexpr int kNeededLater = 24;  // databases, a scan's socket, a preference file...
    const int highest = HighestOpenDescriptor();
    rlimit original{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &original), 0);
    rlimit lowered = original;
    lowered.rlim_cur = std::max<rlim_t>(512, static_cast<rlim_t>(highest) + 64);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    DescriptorBudget::Process().SizeFromLimit(lowered.rlim_cur);
    const unsigned long capacity = DescriptorBudget::Process().Capacity();
    printf("limit %lu, connections at most %lu\n", static_cast<unsigned long>(lowered.rlim_cur), capacity);

    FunctionHandler hello(Text("hello"));
    std::vector<std::unique_ptr<HttpServerCore>> servers;
    for (int i = 0; i < kServers; ++i) {
        servers.push_back(std::make_unique<HttpServerCore>(0, true, true, false, 0, false, true));
        servers.back()->AddRequestHandler(&hello, "/");
        ASSERT_EQ(servers.back()->Start(), 0);
    }
    int ready[2];
    int release[2];
    ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(release, O_CLOEXEC), 0);
    const pid_t crowd = fork();
    ASSERT_GE(crowd, 0);
    if (crowd == 0) {
        // The crowd: its own limit, its clients spread over the servers,
        // held until the test lets them go.
        setrlimit(RLIMIT_NOFILE, &original);
        close(ready[0]);
        close(release[1]);
        int connected = 0;
        for (int i = 0; i < kClients; ++i)
            connected += ConnectLoopback(servers[i % kServers]->GetPort()) >= 0 ? 1 : 0;
        (void)!write(ready[1], &connected, sizeof connected);
        char byte;
        (void)!read(release[0], &byte, 1);
        _exit(0);
    }
    close(ready[1]);
    close(release[0]);
    int connected = 0;
    ASSERT_EQ(read(ready[0], &connected, sizeof connected), static_cast<ssize_t>(sizeof connected));
    EXPECT_EQ(connected, kClients);
    // Full once the crowd holds what newcomers take, the share kept for
    // replacing idle connections perhaps not all.
    const unsigned long usual = capacity - std::max(1UL, capacity / DescriptorBudget::kReplacementShare);
    const bool full = WaitUntil([&] { return DescriptorBudget::Process().Held() >= usual; }, kDeadline);
    // What the rest of the program opens meanwhile.
    std::vector<int> opened;
    for (int i = 0; i < kNeededLater; ++i) {
        const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            break;
        opened.push_back(fd);
    }
    const size_t openedCount = opened.size();
    for (int fd : opened)
        close(fd);
    size_t held = 0;
    for (const auto& server : servers)
        held += server->ConnectionCount();
    printf("connections held %zu, opened meanwhile %zu of %d\n", held, openedCount, kNeededLater);
    close(release[1]);
    int status = 0;
    waitpid(crowd, &status, 0);
    close(ready[0]);
    EXPECT_TRUE(full);
    EXPECT_EQ(openedCount, static_cast<size_t>(kNeededLater));
    for (const auto& server : servers)
        EXPECT_TRUE(WaitUntil([&] { return Answered(server->GetPort()); }, kDeadline));
    servers.clear();
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &original), 0);
    printf("\nCHILD DONE\n");
}

TEST(DescriptorReserve, ACrowdAtSevenServersLeavesTheReserveToTheRest) {
    DescriptorLimit limit(kReserveTestLimit);
    if (!limit.Applied())
        GTEST_SKIP() << "the hard descriptor limit is below " << kReserveTestLimit;
    std::string output;
    const int status = RunTestChild("DescriptorReserveChild.DISABLED_Run", &output);
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("CHILD DONE"), std::string::npos) << output;
    // The figures, for the test log.
    for (const char* figure : {"limit ", "connections held "}) {
        const size_t at = output.find(figure);
        if (at != std::string::npos)
            printf("%s\n", output.substr(at, output.find('\n', at) - at).c_str());
    }
}

}  // namespace
