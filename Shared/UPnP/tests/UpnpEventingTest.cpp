// GENA on 127.0.0.1: subscription, renewal and removal, the initial event,
// moderated variables on a stepped clock, and the callback rule.

#include "ThreadSyncHelpers.h"
#include "TraceCapture.h"
#include "UpnpTestSupport.h"
#include "VekClock.h"
#include "VekPortC.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

using namespace upnptest;

namespace {

class Eventing : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(_server.Start(), 0); }
    void TearDown() override {
        _server.Stop();
        TheTestClock().ReleaseSteady();
    }
    std::string Ask(const std::string& request) { return Exchange("127.0.0.1", _server.GetPort(), request); }
    std::string Subscribe(const std::string& callback) {
        return Ask(Request("SUBSCRIBE", "/ContentDirectory/event",
                           "CALLBACK: <" + callback + ">\r\nNT: upnp:event\r\nTIMEOUT: Second-300\r\n"));
    }
    TestServer _server;
};

// A service keeps a bounded number of subscriptions: past it a subscriber
// gets the eventing error for a publisher out of resources; a removed or
// expired subscription makes room again.
TEST_F(Eventing, SubscriptionsAreCappedPerService) {
    NotifyReceiver receiver;
    TheTestClock().FreezeSteadyAt(1000000);
    std::vector<std::string> sids;
    for (size_t i = 0; i < UpnpService::kMaxSubscriptions; ++i) {
        const std::string answer = Subscribe(receiver.Url());
        ASSERT_EQ(StatusLine(answer), "HTTP/1.1 200 OK") << i;
        sids.push_back(HeaderOf(answer, "SID"));
    }
    const std::string refused = Subscribe(receiver.Url());
    EXPECT_EQ(StatusLine(refused), "HTTP/1.1 503 Service Unavailable") << refused;
    EXPECT_EQ(HeaderOf(refused, "SID"), "");
    // Renewing a kept one still works.
    EXPECT_EQ(StatusLine(Ask(Request("SUBSCRIBE", "/ContentDirectory/event", "SID: " + sids[1] + "\r\n"))),
              "HTTP/1.1 200 OK");

    EXPECT_EQ(StatusLine(Ask(Request("UNSUBSCRIBE", "/ContentDirectory/event", "SID: " + sids[0] + "\r\n"))),
              "HTTP/1.1 200 OK");
    EXPECT_EQ(StatusLine(Subscribe(receiver.Url())), "HTTP/1.1 200 OK");
    EXPECT_EQ(StatusLine(Subscribe(receiver.Url())), "HTTP/1.1 503 Service Unavailable");

    // Once they have expired, all the room is there again.
    TheTestClock().FreezeSteadyAt(1000000 + (UpnpService::kSubscriptionSeconds + 1) * 1000u);
    EXPECT_EQ(StatusLine(Subscribe(receiver.Url())), "HTTP/1.1 200 OK");
}

TEST_F(Eventing, InitialEventThenOneModeratedEventWithTheLaterValue) {
    NotifyReceiver receiver;
    TheTestClock().FreezeSteadyAt(1000000);
    const std::string answer = Subscribe(receiver.Url());
    ASSERT_EQ(StatusLine(answer), "HTTP/1.1 200 OK");
    const std::string sid = HeaderOf(answer, "SID");
    EXPECT_EQ(sid.compare(0, 5, "uuid:"), 0);
    EXPECT_EQ(HeaderOf(answer, "TIMEOUT"), "Second-1800");

    std::vector<NotifyReceiver::Event> events;
    ASSERT_TRUE(receiver.WaitFor(1, events));
    EXPECT_EQ(events[0].sid, sid);
    EXPECT_EQ(events[0].seq, "0");
    EXPECT_NE(events[0].body.find("<e:property><SystemUpdateID>0</SystemUpdateID></e:property>"), std::string::npos);
    EXPECT_NE(events[0].body.find("<ContainerUpdateIDs></ContainerUpdateIDs>"), std::string::npos);
    EXPECT_EQ(events[0].body.find("A_ARG_TYPE"), std::string::npos);

    // A first change goes at once: nothing was sent of it for 2 s.
    _server.Directory()->SetStateVariable("SystemUpdateID", "5");
    ASSERT_TRUE(receiver.WaitFor(2, events));
    EXPECT_EQ(events[1].seq, "1");
    EXPECT_NE(events[1].body.find("<SystemUpdateID>5</SystemUpdateID>"), std::string::npos);

    // Two more within the 2 s: one event, with the later value, once 2 s passed.
    TheTestClock().FreezeSteadyAt(1000500);
    _server.Directory()->SetStateVariable("SystemUpdateID", "6");
    TheTestClock().FreezeSteadyAt(1001000);
    _server.Directory()->SetStateVariable("SystemUpdateID", "7");
    TheTestClock().FreezeSteadyAt(1002000);
    ASSERT_TRUE(receiver.WaitFor(3, events));
    EXPECT_EQ(events[2].seq, "2");
    EXPECT_NE(events[2].body.find("<SystemUpdateID>7</SystemUpdateID>"), std::string::npos);
    EXPECT_EQ(events[2].body.find("ContainerUpdateIDs"), std::string::npos);

    // Removal ends the subscription.
    EXPECT_EQ(Ask(Request("UNSUBSCRIBE", "/ContentDirectory/event", "SID: " + sid + "\r\n")).substr(0, 15),
              "HTTP/1.1 200 OK");
    EXPECT_EQ(_server.Directory()->SubscriberCount(), 0u);
}

// A control point learns its SID from the answer and may drop an event whose
// SID it does not know yet: the answer is on the subscriber's connection
// before the initial event arrives.
TEST_F(Eventing, InitialEventArrivesAfterTheAnswerIsWritten) {
    NotifyReceiver receiver;
    const int subscriber = ConnectLoopback(_server.GetPort());
    ASSERT_GE(subscriber, 0);
    std::mutex mutex;
    std::vector<bool> answerWaiting;
    receiver.OnNotify([&] {
        char byte = 0;
        const bool waiting = recv(subscriber, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 1;
        std::lock_guard<std::mutex> lock(mutex);
        answerWaiting.push_back(waiting);
    });
    ASSERT_TRUE(SendAllBytes(subscriber, Request("SUBSCRIBE", "/ContentDirectory/event",
                                                 "CALLBACK: <" + receiver.Url() + ">\r\nNT: upnp:event\r\n")));
    std::vector<NotifyReceiver::Event> events;
    ASSERT_TRUE(receiver.WaitFor(1, events));
    const std::string answer = ReadUntilClosed(subscriber, 10000);
    close(subscriber);
    EXPECT_EQ(StatusLine(answer), "HTTP/1.1 200 OK");
    EXPECT_EQ(events[0].sid, HeaderOf(answer, "SID"));
    EXPECT_EQ(events[0].seq, "0");
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(answerWaiting, std::vector<bool>{true});
}

// A subscriber that handles the initial event before it has read its SID
// refuses it with 412: it goes again, still SEQ 0 with every value, and the
// next event follows at SEQ 1.
TEST_F(Eventing, InitialEventRefusedWith412IsSentAgain) {
    NotifyReceiver receiver;
    receiver.RefuseNext(1);
    const std::string sid = HeaderOf(Subscribe(receiver.Url()), "SID");
    ASSERT_FALSE(sid.empty());
    std::vector<NotifyReceiver::Event> events;
    ASSERT_TRUE(receiver.WaitFor(1, events));
    EXPECT_EQ(receiver.Refused(), 1u);
    EXPECT_EQ(events[0].sid, sid);
    EXPECT_EQ(events[0].seq, "0");
    EXPECT_NE(events[0].body.find("<e:property><SystemUpdateID>0</SystemUpdateID></e:property>"), std::string::npos);
    _server.Directory()->SetStateVariable("SystemUpdateID", "5");
    ASSERT_TRUE(receiver.WaitFor(2, events));
    EXPECT_EQ(events[1].seq, "1");
    EXPECT_NE(events[1].body.find("<SystemUpdateID>5</SystemUpdateID>"), std::string::npos);
}

// A subscriber that keeps refusing gets the initial event a bounded number
// of times; a later event is tried once.
TEST_F(Eventing, AnInitialEventAlwaysRefusedIsTriedABoundedNumberOfTimes) {
    NotifyReceiver receiver;
    receiver.RefuseNext(1000);
    TraceCapture traces;
    auto waitForGivingUp = [&](size_t count) {
        return WaitUntil([&] { return traces.Count("reached none of its callbacks") >= count; },
                         std::chrono::seconds(60));
    };
    ASSERT_EQ(StatusLine(Subscribe(receiver.Url())), "HTTP/1.1 200 OK");
    ASSERT_TRUE(waitForGivingUp(1)) << traces.Dump();
    EXPECT_EQ(receiver.Refused(), static_cast<size_t>(UpnpDeviceHost::kInitialEventTries));
    EXPECT_EQ(traces.Count("sending it again"), static_cast<size_t>(UpnpDeviceHost::kInitialEventTries - 1));
    _server.Directory()->SetStateVariable("SystemUpdateID", "5");
    ASSERT_TRUE(waitForGivingUp(2)) << traces.Dump();
    EXPECT_EQ(receiver.Refused(), static_cast<size_t>(UpnpDeviceHost::kInitialEventTries) + 1);
}

TEST_F(Eventing, RenewalRemovalAndMalformedRequests) {
    NotifyReceiver receiver;
    const std::string sid = HeaderOf(Subscribe(receiver.Url()), "SID");
    ASSERT_FALSE(sid.empty());
    const struct {
        std::string method, headers, status;
    } cases[] = {
        {"SUBSCRIBE", "SID: " + sid + "\r\nTIMEOUT: Second-60\r\n", "HTTP/1.1 200 OK"},
        {"SUBSCRIBE", "SID: uuid:unknown\r\n", "HTTP/1.1 412 Precondition Failed"},
        {"SUBSCRIBE", "SID: " + sid + "\r\nNT: upnp:event\r\n", "HTTP/1.1 400 Bad Request"},
        {"SUBSCRIBE", "CALLBACK: <" + receiver.Url() + ">\r\n", "HTTP/1.1 412 Precondition Failed"},
        {"SUBSCRIBE", "NT: upnp:event\r\n", "HTTP/1.1 412 Precondition Failed"},
        {"SUBSCRIBE", "NT: upnp:event\r\nCALLBACK: " + receiver.Url() + "\r\n", "HTTP/1.1 412 Precondition Failed"},
        {"UNSUBSCRIBE", "SID: " + sid + "\r\nCALLBACK: <" + receiver.Url() + ">\r\n", "HTTP/1.1 400 Bad Request"},
        {"UNSUBSCRIBE", "SID: " + sid + "\r\n", "HTTP/1.1 200 OK"},
        {"UNSUBSCRIBE", "SID: " + sid + "\r\n", "HTTP/1.1 412 Precondition Failed"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StatusLine(Ask(Request(c.method, "/ContentDirectory/event", c.headers))), c.status)
            << c.method << " " << c.headers;
}

// UPnP lets a subscriber name any callback; here it must be the subscriber's
// own address, or any of this computer's when the subscriber runs here.
TEST_F(Eventing, CallbacksOnOtherHostsAreRefused) {
    NotifyReceiver receiver;
    for (const std::string& callback :
         {std::string("http://192.0.2.7:80/x"), std::string("http://example.invalid:80/x"),
          std::string("http://0.0.0.0:80/x"), receiver.Url() + "><http://192.0.2.7:80/x"})
        EXPECT_EQ(StatusLine(Subscribe(callback)), "HTTP/1.1 412 Precondition Failed") << callback;
    EXPECT_EQ(_server.Directory()->SubscriberCount(), 0u);
    // 127.0.0.2 is this computer too, and the subscriber runs here.
    NotifyReceiver other("127.0.0.2");
    EXPECT_EQ(StatusLine(Subscribe(other.Url())), "HTTP/1.1 200 OK");
    std::vector<NotifyReceiver::Event> events;
    ASSERT_TRUE(other.WaitFor(1, events));
    EXPECT_EQ(events[0].from, "127.0.0.1");
    EXPECT_EQ(receiver.Connections(), 0u);
}

}  // namespace
