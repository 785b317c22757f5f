// SSDP and the device's HTTP side with real interfaces, inside two network
// namespaces joined by a veth pair (root only; skipped otherwise): A holds
// the host and 10.211.1.1/24, B the other end at 10.211.1.2/24; A's loopback
// carries multicast. GSSDP and GUPnP (python3-gi) are the control points.

#include "ServiceProcess.h"
#include "TraceCapture.h"
#include "UpnpHost.h"
#include "UpnpNamespaceSupport.h"
#include "UpnpTestSupport.h"
#include "VekClock.h"
#include "VekPortC.h"

#include <gtest/gtest.h>

#include <poll.h>
#include "TestTree.h"

using namespace upnptest;

namespace {

const std::string kA = "10.211.1.1";
const std::string kB = "10.211.1.2";

void SendToGroup(int fd, const std::string& datagram) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(UpnpHost::kSsdpPort);
    inet_pton(AF_INET, UpnpHost::kSsdpGroup, &to.sin_addr);
    sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
}

// The next datagram within the limit ("" when none came); with a limit of 0
// only what is already there.
std::string Receive(int fd, int limitMilliSeconds = 20000) {
    pollfd wait{fd, POLLIN, 0};
    if (poll(&wait, 1, limitMilliSeconds) <= 0)
        return std::string();
    char buffer[9000];
    const ssize_t got = recv(fd, buffer, sizeof(buffer), 0);
    return got > 0 ? std::string(buffer, static_cast<size_t>(got)) : std::string();
}

std::string Search(const std::string& st) {
    return "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 0\r\nST: " + st +
           "\r\n\r\n";
}

class UpnpSsdpNamespace : public ::testing::Test {
protected:
    void SetUp() override {
        _net = std::make_unique<NamespacePair>("hvupnp");
        if (!_net->SkipReason().empty())
            GTEST_SKIP() << _net->SkipReason();
        ASSERT_TRUE(ConfigureSsdpPair(*_net, kA, kB)) << _net->SetupError();
        ASSERT_TRUE(_folder.Valid());
    }
    void TearDown() override {
        for (auto& process : _processes)
            process->Stop();
        if (_host) {
            _host->Stop();
        }
        for (int fd : _fds)
            close(fd);
        TheTestClock().ReleaseSteady();
    }
    void In(const std::string& ns, const std::function<void()>& work) { InNamespace(ns, work); }
    void StartHost(bool localOnly) {
        _device.SetLocalOnly(localOnly);
        _host = std::make_unique<UpnpHost>();
        In(_net->A(), [this] {
            ASSERT_EQ(_host->Start(), 0);
            ASSERT_EQ(_host->AddDevice(_device), 0);
        });
    }
    int Socket(const std::string& ns, const std::string& address, uint16_t port, const std::string& groupVia) {
        int fd = -1;
        In(ns, [&] { fd = UdpSocket(address, port, groupVia); });
        _fds.push_back(fd);
        return fd;
    }
    // Starts a python3 script in namespace A; its output goes to a log.
    std::string RunScript(const std::string& name, const std::vector<std::string>& arguments) {
        std::vector<std::string> argv = {"ip", "netns", "exec", _net->A(), "/usr/bin/python3",
                                         SourceTreePath(UPNP_TEST_SCRIPTS) + "/" + name};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        const std::string log = _folder.File(name + std::to_string(_processes.size()) + ".log");
        _processes.push_back(std::make_unique<ServiceProcess>());
        std::string error;
        EXPECT_TRUE(_processes.back()->Start(argv, log, error)) << error;
        return log;
    }
    // Waits for the text in the log (the script's event, not a time).
    static bool WaitForLog(const std::string& log, const std::string& text, size_t count = 1) {
        return WaitForLogText(log, text, count);
    }
    std::string Location(const std::string& address) const {
        return "http://" + address + ":" + std::to_string(_device.GetPort()) + "/DeviceDescription.xml";
    }

    std::unique_ptr<NamespacePair> _net;
    TempFolder _folder{"upnp-ns-test"};
    TestServer _device;
    std::unique_ptr<UpnpHost> _host;
    std::vector<std::unique_ptr<ServiceProcess>> _processes;
    std::vector<int> _fds;
};

TEST_F(UpnpSsdpNamespace, DiscoveryOnLoopbackAnnouncementsAndByeBye) {
    const int capture = Socket(_net->A(), "0.0.0.0", UpnpHost::kSsdpPort, "127.0.0.1");
    const std::string typed = RunScript("ssdp_browse.py", {"lo", UpnpMediaServerHost::kDeviceType, "60"});
    ASSERT_TRUE(WaitForLog(typed, "browsing"));
    StartHost(false);
    const std::string usn = std::string("uuid:") + kUuid + "::" + UpnpMediaServerHost::kDeviceType;
    EXPECT_TRUE(WaitForLog(typed, "available " + usn + " " + Location("127.0.0.1"))) << ReadTextFile(typed);

    const std::string all = RunScript("ssdp_browse.py", {"lo", "ssdp:all", "60"});
    const std::string udn = std::string("uuid:") + kUuid;
    for (const std::string& expected :
         {udn + "::upnp:rootdevice", udn + " ", usn, udn + "::urn:schemas-upnp-org:service:ContentDirectory:1",
          udn + "::urn:schemas-upnp-org:service:ConnectionManager:1",
          udn + "::urn:microsoft.com:service:X_MS_MediaReceiverRegistrar:1"})
        EXPECT_TRUE(WaitForLog(all, "available " + expected)) << expected << ReadTextFile(all);

    // Six alive datagrams at the start, six more at the next announcement,
    // which falls within half the lease less up to a quarter of it.
    // The capture hears the group on every interface: count loopback's alives.
    auto loopbackAlives = [&](int count) {
        int seen = 0;
        while (seen < count) {
            const std::string datagram = Receive(capture);
            if (datagram.empty())
                break;
            if (datagram.find("NTS: ssdp:alive") != std::string::npos &&
                datagram.find("LOCATION: " + Location("127.0.0.1")) != std::string::npos)
                ++seen;
        }
        return seen;
    };
    EXPECT_EQ(loopbackAlives(6), 6);
    const uint32_t now = _Port_GetMilliSeconds();
    uint32_t next = 0;
    ASSERT_TRUE(_host->NextAnnouncement(_device, next));
    EXPECT_GE(next - now, 450000u - 10000u);
    EXPECT_LE(next - now, 900000u);
    TheTestClock().FreezeSteadyAt(next);
    EXPECT_EQ(loopbackAlives(6), 6);
    uint32_t after = next;
    for (int tries = 0; tries < 400 && after == next; ++tries) {
        usleep(50000);
        ASSERT_TRUE(_host->NextAnnouncement(_device, after));
    }
    EXPECT_GE(after - next, 450000u);
    EXPECT_LE(after - next, 900000u);
    TheTestClock().ReleaseSteady();

    ASSERT_EQ(_host->RemoveDevice(_device), 0);
    EXPECT_TRUE(WaitForLog(typed, "unavailable " + usn)) << ReadTextFile(typed);
}

TEST_F(UpnpSsdpNamespace, LocalOnlyAnswersThisComputerAlone) {
    const int captureB = Socket(_net->B(), "0.0.0.0", UpnpHost::kSsdpPort, kB);
    StartHost(true);
    TraceCapture traces;

    // A search from this computer's own veth address: LOCATION on that address.
    const int own = Socket(_net->A(), kA, 0, kA);
    SendToGroup(own, Search("upnp:rootdevice"));
    const std::string answer = Receive(own);
    EXPECT_NE(answer.find("LOCATION: " + Location(kA)), std::string::npos) << answer;
    std::string served;
    In(_net->A(), [&] { served = Exchange(kA, _device.GetPort(), Request("GET", "/DeviceDescription.xml")); });
    EXPECT_EQ(StatusLine(served), "HTTP/1.1 200 OK");

    // The other end: no answer, no announcement, its connection closed unanswered.
    const int other = Socket(_net->B(), kB, 0, kB);
    SendToGroup(other, Search("ssdp:all"));
    for (int tries = 0; tries < 400 && !traces.Contains("SSDP search from " + kB + " not answered"); ++tries)
        usleep(50000);
    EXPECT_TRUE(traces.Contains("SSDP search from " + kB + " not answered"));
    EXPECT_EQ(Receive(other, 0), "");
    // The host announced before this marker went the same way over the veth.
    SendToGroup(own, "MARKER");
    std::string first;
    do
        first = Receive(captureB);
    while (first.find("M-SEARCH") != std::string::npos);
    EXPECT_EQ(first, "MARKER");
    std::string received;
    In(_net->B(), [&] { received = Exchange(kA, _device.GetPort(), Request("GET", "/DeviceDescription.xml")); });
    EXPECT_EQ(received, "");

    // A subscriber on 127.0.0.1 may name this computer's veth address.
    std::unique_ptr<NotifyReceiver> receiver;
    In(_net->A(), [&] { receiver = std::make_unique<NotifyReceiver>(kA); });
    std::string subscribed;
    In(_net->A(), [&] {
        subscribed = Exchange("127.0.0.1", _device.GetPort(),
                              Request("SUBSCRIBE", "/ContentDirectory/event",
                                      "CALLBACK: <" + receiver->Url() + ">\r\nNT: upnp:event\r\n"));
    });
    EXPECT_EQ(StatusLine(subscribed), "HTTP/1.1 200 OK");
    std::vector<NotifyReceiver::Event> events;
    EXPECT_TRUE(receiver->WaitFor(1, events));
}

TEST_F(UpnpSsdpNamespace, SwitchOffServesTheOtherEnd) {
    StartHost(false);
    const int other = Socket(_net->B(), kB, 0, kB);
    SendToGroup(other, Search(UpnpMediaServerHost::kDeviceType));
    const std::string answer = Receive(other);
    EXPECT_NE(answer.find("LOCATION: " + Location(kA)), std::string::npos) << answer;
    EXPECT_NE(answer.find("ST: urn:schemas-upnp-org:device:MediaServer:1"), std::string::npos);
    std::string received;
    In(_net->B(), [&] { received = Exchange(kA, _device.GetPort(), Request("GET", "/DeviceDescription.xml")); });
    EXPECT_EQ(StatusLine(received), "HTTP/1.1 200 OK");

    // B may subscribe for itself, never for another host (here: A's address).
    std::unique_ptr<NotifyReceiver> elsewhere, own;
    In(_net->A(), [&] { elsewhere = std::make_unique<NotifyReceiver>(kA); });
    In(_net->B(), [&] { own = std::make_unique<NotifyReceiver>(kB); });
    auto subscribe = [&](const std::string& url) {
        std::string result;
        In(_net->B(), [&] {
            result = Exchange(kA, _device.GetPort(),
                              Request("SUBSCRIBE", "/ContentDirectory/event",
                                      "CALLBACK: <" + url + ">\r\nNT: upnp:event\r\n"));
        });
        return StatusLine(result);
    };
    EXPECT_EQ(subscribe(elsewhere->Url()), "HTTP/1.1 412 Precondition Failed");
    EXPECT_EQ(subscribe(own->Url()), "HTTP/1.1 200 OK");
    std::vector<NotifyReceiver::Event> events;
    EXPECT_TRUE(own->WaitFor(1, events));
    EXPECT_EQ(elsewhere->Connections(), 0u);
}

// Nothing in the program sets the broadcast switch; when set, announcements
// reach a socket that never joined the group through the broadcast address.
TEST_F(UpnpSsdpNamespace, BroadcastSwitchAnnouncesToTheBroadcastAddress) {
    const int unjoined = Socket(_net->B(), "0.0.0.0", UpnpHost::kSsdpPort, "");
    _device.SetBroadcast(true);
    StartHost(false);
    const std::string datagram = Receive(unjoined);
    EXPECT_NE(datagram.find("NTS: ssdp:alive"), std::string::npos) << datagram;
    EXPECT_NE(datagram.find("LOCATION: " + Location(kA)), std::string::npos) << datagram;
}

TEST_F(UpnpSsdpNamespace, GupnpControlPointReadsProxiesAndEvents) {
    StartHost(false);
    const std::string log = RunScript("gupnp_control_point.py", {"lo", "120"});
    EXPECT_TRUE(WaitForLog(log, "device Test Friend Halvane Media")) << ReadTextFile(log);
    for (const char* type : {"ContentDirectory:1", "ConnectionManager:1", "X_MS_MediaReceiverRegistrar:1"})
        EXPECT_TRUE(WaitForLog(log, std::string(type) + " ServiceProxy")) << type << ReadTextFile(log);
    ASSERT_TRUE(WaitForLog(log, "notify SystemUpdateID 0")) << ReadTextFile(log);
    // On a stepped clock: a change long after the last event goes at once,
    // and so at a known time; two changes within 2 s after it make one
    // event with the later value.
    const uint32_t start = _Port_GetMilliSeconds();
    TheTestClock().FreezeSteadyAt(start + 3000);
    _device.Directory()->SetStateVariable("SystemUpdateID", "5");
    ASSERT_TRUE(WaitForLog(log, "notify SystemUpdateID 5")) << ReadTextFile(log);
    _device.Directory()->SetStateVariable("SystemUpdateID", "6");
    TheTestClock().FreezeSteadyAt(start + 4000);
    _device.Directory()->SetStateVariable("SystemUpdateID", "7");
    TheTestClock().FreezeSteadyAt(start + 5100);
    ASSERT_TRUE(WaitForLog(log, "notify SystemUpdateID 7")) << ReadTextFile(log);
    EXPECT_EQ(ReadTextFile(log).find("notify SystemUpdateID 6"), std::string::npos);
}

}  // namespace
