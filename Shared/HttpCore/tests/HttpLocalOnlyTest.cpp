// Which clients a server keeps, with real interfaces: two network namespaces
// joined by a veth pair (root only; skipped otherwise). The server runs in
// namespace A, which holds 10.210.1.1/24 and 10.210.2.1/24; namespace B
// holds 10.210.1.2/24 and 10.210.2.2/24.

#include "HttpTestSupport.h"
#include "NetworkNamespaces.h"
#include "TraceCapture.h"

#include <gtest/gtest.h>

#include <memory>

using namespace httptest;

namespace {

// Each test starts a server inside namespace A under one client rule, then connects from A or B
// with a chosen source address and checks whether the answer came back.
class HttpLocalOnlyNamespace : public ::testing::Test {
protected:
    void SetUp() override {
        _net = std::make_unique<NamespacePair>("hvhttp");
        // Must come before Configure. A skip leaves SetUp at once and the test body does not run,
        // but TearDown still does, hence its null check.
        if (!_net->SkipReason().empty())
            GTEST_SKIP() << _net->SkipReason();
        const std::string& a = _net->A();
        const std::string& b = _net->B();
        _net->Configure({
            {"-n", a, "addr", "add", "10.210.1.1/24", "dev", _net->VethA()},
            {"-n", a, "addr", "add", "10.210.2.1/24", "dev", _net->VethA()},
            {"-n", b, "addr", "add", "10.210.1.2/24", "dev", _net->VethB()},
            {"-n", b, "addr", "add", "10.210.2.2/24", "dev", _net->VethB()},
        });
        ASSERT_TRUE(_net->SetupError().empty()) << _net->SetupError();
    }
    void TearDown() override {
        if (_server)
            _server->Stop();
    }

    void StartServer(HttpClientRule rule, bool loopbackOnly = false) {
        _server = std::make_unique<HttpServerCore>(0, true, false, false, 0, false, false);
        _server->SetClientRule(rule);
        _server->SetListenOnLoopbackOnly(loopbackOnly);
        _server->AddRequestHandler(&_who, "/who");
        // A socket belongs to the namespace it is created in, so Start has to run inside A for the
        // listener to be reachable on A's addresses.
        In(_net->A(), [this] { ASSERT_EQ(_server->Start(), 0); });
    }
    void In(const std::string& ns, const std::function<void()>& work) {
        std::string error;
        // A failed assertion leaves only this helper: the caller goes on, and From then returns an
        // empty answer.
        ASSERT_TRUE(RunInNamespace(ns, work, error)) << error;
    }
    std::string From(const std::string& ns, const std::string& source, const std::string& destination) {
        std::string answer;
        In(ns, [&] { answer = ExchangeFrom(source, destination, _server->GetPort(), Get("/who")); });
        return answer;
    }
    static bool Served(const std::string& answer) { return answer.find("\r\n\r\nserved") != std::string::npos; }

    std::unique_ptr<NamespacePair> _net;
    FunctionHandler _who{Text("served")};
    // Declared last so that it is destroyed first, before the handler it was given and the
    // namespaces.
    std::unique_ptr<HttpServerCore> _server;
};

TEST_F(HttpLocalOnlyNamespace, SameSubnetRule) {
    StartServer(HttpClientRule::kSameSubnet);
    TraceCapture traces;
    EXPECT_TRUE(Served(From(_net->B(), "10.210.1.2", "10.210.1.1")));
    EXPECT_EQ(From(_net->B(), "10.210.2.2", "10.210.1.1"), "");
    EXPECT_TRUE(Served(From(_net->A(), "", "127.0.0.1")));
    EXPECT_TRUE(traces.Contains("refuses the client 10.210.2.2 (reached on 10.210.1.1)")) << traces.Dump();
}

TEST_F(HttpLocalOnlyNamespace, OwnAddressRule) {
    StartServer(HttpClientRule::kOwnAddress);
    EXPECT_TRUE(Served(From(_net->A(), "", "10.210.1.1")));
    // The same client and destination are served under kSameSubnet.
    EXPECT_EQ(From(_net->B(), "10.210.1.2", "10.210.1.1"), "");
    // Source and destination differ here, but both are loopback addresses.
    EXPECT_TRUE(Served(From(_net->A(), "127.0.0.2", "127.0.0.1")));
}

TEST_F(HttpLocalOnlyNamespace, LoopbackOnlyListenerIsNotReachableOnTheVeth) {
    // With kAnyClient no client is refused by rule, so a failure comes from the listening address:
    // "(no connection)", not an empty answer.
    StartServer(HttpClientRule::kAnyClient, true);
    EXPECT_EQ(From(_net->A(), "", "10.210.1.1"), "(no connection)");
    EXPECT_EQ(From(_net->B(), "", "10.210.1.1"), "(no connection)");
    EXPECT_TRUE(Served(From(_net->A(), "", "127.0.0.1")));
}

}  // namespace
