// The per-friend server manager's devices on real interfaces, inside two
// network namespaces joined by a veth pair (root only; skipped otherwise):
// A runs the manager (this computer, 10.211.2.1/24, loopback with
// multicast), B is another machine of the network (10.211.2.2/24). GSSDP,
// GUPnP (python3-gi) and VLC are the control points; the friend of the
// streaming tests serves the files a control point downloads.

#include "StreamingTestSupport.h"

#include "ClientCacheDeltaSupport.h"
#include "HttpPeerServerManager.h"
#include "ServiceProcess.h"
#include "TraceCapture.h"
#include "UPnPServerTestSupport.h"
#include "UpnpHost.h"
#include "UpnpNamespaceSupport.h"
#include "UpnpTestSupport.h"

#include <algorithm>
#include <cctype>
#include <poll.h>
#include <pwd.h>
#include <set>
#include "TestTree.h"

namespace {

using namespace upnpservertest;

const std::string kA = "10.211.2.1";
const std::string kB = "10.211.2.2";
const Peer kNightowl("nightowl", "Den");
const Peer kLark("lark", "Attic");
constexpr const char* kMediaServer = "urn:schemas-upnp-org:device:MediaServer:1";
constexpr const char* kRegistrarType = "urn:microsoft.com:service:X_MS_MediaReceiverRegistrar:1";

void SendSearch(int fd, const std::string& target) {
    const std::string datagram = "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\n"
                                 "MX: 0\r\nST: " +
                                 target + "\r\n\r\n";
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(UpnpHost::kSsdpPort);
    inet_pton(AF_INET, UpnpHost::kSsdpGroup, &to.sin_addr);
    sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
}

// Every datagram until one carries `text` ("" when none came within the limit).
std::string ReceiveWith(int fd, const std::string& text, int limitMilliSeconds = 20000) {
    for (;;) {
        pollfd wait{fd, POLLIN, 0};
        if (poll(&wait, 1, limitMilliSeconds) <= 0)
            return std::string();
        char buffer[9000];
        const ssize_t got = recv(fd, buffer, sizeof(buffer), 0);
        const std::string datagram = got > 0 ? std::string(buffer, static_cast<size_t>(got)) : std::string();
        if (datagram.find(text) != std::string::npos)
            return datagram;
    }
}

using upnptest::Occurrences;

class UPnPServerNamespace : public UPnPServerTest {
protected:
    void SetUp() override {
        _net = std::make_unique<NamespacePair>("hvdms");
        if (!_net->SkipReason().empty())
            GTEST_SKIP() << _net->SkipReason();
        ASSERT_TRUE(upnptest::ConfigureSsdpPair(*_net, kA, kB)) << _net->SetupError();
        ASSERT_TRUE(_logs.Valid());
    }
    void TearDown() override {
        for (auto& process : _processes)
            process->Stop();
        _manager.reset();
        for (int fd : _fds)
            close(fd);
    }
    void In(const std::string& ns, const std::function<void()>& work) { upnptest::InNamespace(ns, work); }
    // The manager runs in A: its SSDP socket and the devices' servers are A's.
    void StartManager() {
        In(_net->A(), [this] { _manager = std::make_unique<HttpPeerServerManager>(*_cache, Content()); });
        ASSERT_TRUE(_manager->HasUpnpStack());
    }
    void Pass() {
        In(_net->A(), [this] { _manager->RunPass(); });
    }
    int Socket(const std::string& ns, const std::string& address, uint16_t port, bool reuse = true) {
        int fd = -1;
        In(ns, [&] { fd = upnptest::UdpSocket(address, port, reuse ? address : std::string(), reuse); });
        _fds.push_back(fd);
        return fd;
    }
    // Starts a program in namespace A; its output goes to a log.
    std::string Run(const std::string& name, std::vector<std::string> argv) {
        argv.insert(argv.begin(), {"ip", "netns", "exec", _net->A()});
        const std::string log = _logs.File(name + std::to_string(_processes.size()) + ".log");
        _processes.push_back(std::make_unique<ServiceProcess>());
        std::string error;
        EXPECT_TRUE(_processes.back()->Start(argv, log, error)) << error;
        return log;
    }
    std::string Script(const std::string& folder, const std::string& name, const std::vector<std::string>& arguments) {
        std::vector<std::string> argv = {"/usr/bin/python3", folder + "/" + name};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return Run(name, argv);
    }
    static bool WaitForLog(const std::string& log, const std::string& text, size_t count = 1) {
        return upnptest::WaitForLogText(log, text, count);
    }
    std::string Usn(const Peer& peer) { return "uuid:" + UuidOf(peer) + "::" + kMediaServer; }
    uint16_t PortOf(const Peer& peer) {
        std::string name;
        peer.GetDisplayName(name);
        return _manager->UpnpDevicePort(name);
    }
    std::string Location(const std::string& address, const Peer& peer) {
        return "http://" + address + ":" + std::to_string(PortOf(peer)) + "/DeviceDescription.xml";
    }
    std::string FromB(const std::string& request, uint16_t port) {
        std::string answer;
        In(_net->B(), [&] { answer = upnptest::Exchange(kA, port, request); });
        return answer;
    }
    std::string IsAuthorizedRequest() {
        const std::string body = upnptest::Envelope(kRegistrarType, "IsAuthorized", "<DeviceID></DeviceID>");
        return upnptest::Request("POST", "/X_MS_MediaReceiverRegistrar/control",
                                 "Content-Type: text/xml\r\nSOAPACTION: \"" + std::string(kRegistrarType) +
                                     "#IsAuthorized\"\r\n",
                                 body);
    }

    std::unique_ptr<NamespacePair> _net;
    TempFolder _logs{"upnp-dms-ns"};
    std::unique_ptr<HttpPeerServerManager> _manager;
    std::vector<std::unique_ptr<ServiceProcess>> _processes;
    std::vector<int> _fds;
};

TEST_F(UPnPServerNamespace, LocalOnlyShowsEachOnlineFriendToThisComputerAlone) {
    StartUser(true);
    Online({kNightowl, kLark});
    StartManager();
    TraceCapture traces;
    Pass();
    ASSERT_EQ(_manager->UpnpDeviceNames(), (std::vector<std::string>{"lark - Attic", "nightowl - Den"}));

    // A browser on GSSDP's default interface finds one device per friend,
    // each on an address of this computer.
    const std::string log = Script(SourceTreePath(UPNP_HOST_TEST_SCRIPTS), "ssdp_browse.py", {"-", kMediaServer, "120"});
    for (const Peer& peer : {kNightowl, kLark})
        EXPECT_TRUE(WaitForLog(log, "available " + Usn(peer) + " http://")) << ReadTextFile(log);
    const std::string browsed = ReadTextFile(log);
    EXPECT_EQ(Occurrences(browsed, "available uuid:"), 2u) << browsed;
    for (const Peer& peer : {kNightowl, kLark})
        EXPECT_TRUE(browsed.find(Location(kA, peer)) != std::string::npos ||
                    browsed.find(Location("127.0.0.1", peer)) != std::string::npos)
            << browsed;

    // The other machine: its search is not answered, its connection is
    // closed without an answer.
    const int other = Socket(_net->B(), kB, 0);
    In(_net->B(), [&] { SendSearch(other, "ssdp:all"); });
    // One refusal per device.
    for (int tries = 0; tries < 400 && traces.Count("SSDP search from " + kB + " not answered") < 2; ++tries)
        usleep(50000);
    EXPECT_EQ(traces.Count("SSDP search from " + kB + " not answered"), 2u);
    const int own = Socket(_net->A(), kA, 0);
    In(_net->A(), [&] { SendSearch(own, kMediaServer); });
    EXPECT_NE(ReceiveWith(own, "LOCATION: " + Location(kA, kNightowl)), "");
    EXPECT_EQ(ReceiveWith(other, "LOCATION", 0), "");
    EXPECT_EQ(FromB(upnptest::Request("GET", "/DeviceDescription.xml"), PortOf(kNightowl)), "");
}

TEST_F(UPnPServerNamespace, WithLocalOnlyOffTheOtherMachineSeesTheDeviceAndIsServed) {
    StartUser(false);
    Online({kNightowl});
    StartManager();
    Pass();
    const int other = Socket(_net->B(), kB, 0);
    In(_net->B(), [&] { SendSearch(other, kMediaServer); });
    const std::string answer = ReceiveWith(other, std::string("ST: ") + kMediaServer);
    EXPECT_NE(answer.find("LOCATION: " + Location(kA, kNightowl)), std::string::npos) << answer;
    EXPECT_NE(answer.find("USN: " + Usn(kNightowl)), std::string::npos) << answer;

    const uint16_t port = PortOf(kNightowl);
    const std::string description = FromB(upnptest::Request("GET", "/DeviceDescription.xml"), port);
    EXPECT_EQ(upnptest::StatusLine(description), "HTTP/1.1 200 OK");
    EXPECT_NE(description.find("<friendlyName>Den: nightowl:Den</friendlyName>"), std::string::npos);
    const std::string authorized = FromB(IsAuthorizedRequest(), port);
    EXPECT_NE(authorized.find("<Result>1</Result>"), std::string::npos) << authorized;

    // The preference is read at every call: turned on, the other machine
    // is refused although the running device still lets it connect.
    ASSERT_TRUE(Config().SetUPnPLocalOnly(true));
    const std::string refused = FromB(IsAuthorizedRequest(), port);
    EXPECT_EQ(upnptest::StatusLine(refused), "HTTP/1.1 500 Internal Server Error") << refused;
    EXPECT_EQ(refused.find("<Result>"), std::string::npos);
    std::string own;
    In(_net->A(), [&] { own = upnptest::Exchange(kA, port, IsAuthorizedRequest()); });
    EXPECT_NE(own.find("<Result>1</Result>"), std::string::npos) << own;
}

TEST_F(UPnPServerNamespace, AFriendWhoGoesSaysByeByeAndKeepsItsPortAcrossARestart) {
    StartUser(true);
    Online({kNightowl});
    const uint32_t id = ClientCache::HashPeer(kNightowl);
    const std::string log = Script(SourceTreePath(UPNP_HOST_TEST_SCRIPTS), "ssdp_browse.py", {"lo", kMediaServer, "120"});
    ASSERT_TRUE(WaitForLog(log, "browsing"));
    StartManager();
    TraceCapture traces;
    Pass();
    const uint16_t port = PortOf(kNightowl);
    ASSERT_NE(port, 0);
    EXPECT_TRUE(traces.Contains("UPnP Device <nightowl - Den> created - changing port from 0 to " +
                                std::to_string(port)));
    std::string uuid;
    int32_t stored = 0, media = 0;
    ASSERT_TRUE(_cache->GetPeerProperties(id, uuid, stored, media));
    EXPECT_EQ(stored, port);
    EXPECT_TRUE(WaitForLog(log, "available " + Usn(kNightowl) + " " + Location("127.0.0.1", kNightowl)))
        << ReadTextFile(log);

    // Gone: the device goes in the same pass and says bye-bye.
    Online({});
    Pass();
    EXPECT_TRUE(_manager->UpnpDeviceNames().empty());
    EXPECT_TRUE(WaitForLog(log, "unavailable " + Usn(kNightowl))) << ReadTextFile(log);

    // Back, and after a restart of the manager: the stored port again.
    for (const char* when : {"back", "restarted"}) {
        if (std::string(when) == "restarted")
            StartManager();
        traces.Clear();
        Online({kNightowl});
        Pass();
        EXPECT_EQ(PortOf(kNightowl), port) << when;
        EXPECT_TRUE(traces.Contains("UPnP Device <nightowl - Den> created - listening on port " +
                                    std::to_string(port)))
            << when;
    }
    EXPECT_TRUE(WaitForLog(log, "available " + Usn(kNightowl), 3)) << ReadTextFile(log);
}

TEST_F(UPnPServerNamespace, ThisComputersOwnPeerGetsADeviceOnlyWhenConfigured) {
    for (const char* setting : {"", "<UPnPShowsLocalPeerServer>false</UPnPShowsLocalPeerServer>"}) {
        _manager.reset();
        StartConfig(setting);
        Open();
        Online({Peer("alice", "Study")});
        StartManager();
        Pass();
        EXPECT_EQ(_manager->UpnpDeviceNames(), *setting ? std::vector<std::string>{}
                                                        : std::vector<std::string>{"alice - Study"})
            << setting;
    }
}

TEST_F(UPnPServerNamespace, AStackThatCannotStartLeavesTheFriendsWithoutDevices) {
    StartUser(true);
    Online({kNightowl});
    Socket(_net->A(), "0.0.0.0", UpnpHost::kSsdpPort, false);
    TraceCapture traces;
    In(_net->A(), [this] { _manager = std::make_unique<HttpPeerServerManager>(*_cache, Content()); });
    EXPECT_FALSE(_manager->HasUpnpStack());
    EXPECT_TRUE(traces.Contains("Failed to start UPnP"));
    Pass();
    EXPECT_TRUE(_manager->UpnpDeviceNames().empty());
    EXPECT_EQ(_manager->DaapServerNames(), std::vector<std::string>{"nightowl - Den"});
}

TEST_F(UPnPServerNamespace, AGupnpControlPointReadsTheDeviceAndItsRevisions) {
    StartUser(true);
    Online({kNightowl});
    StartManager();
    Pass();
    const std::string log = Script(SourceTreePath(UPNP_TEST_SCRIPTS), "media_server_client.py", {"lo", "120"});
    ASSERT_TRUE(WaitForLog(log, "device Den: nightowl:Den 3.0")) << ReadTextFile(log);
    EXPECT_TRUE(WaitForLog(log, "proxies ServiceProxy ServiceProxy")) << ReadTextFile(log);
    EXPECT_TRUE(WaitForLog(log, "source Den: nightowl:Den http-get:*:audio/mpeg:DLNA.ORG_PN=MP3;DLNA.ORG_OP=01;"
                                "DLNA.ORG_CI=1;DNLA.ORG_FLAGS=21100000000000000000000000000000,"
                                "http-get:*:audio/x-ms-wma:DLNA.ORG_PN=WMAFULL;DLNA.ORG_OP=01\n"))
        << ReadTextFile(log);
    // The first event is checked with a raw subscription in UPnPServer; a
    // control point may miss it when it comes on the heels of the
    // subscription's answer (seen once on a loaded machine), so what counts
    // here is that the next revision reaches it.
    // The device's own housekeeping publishes the friend's next revision.
    Raise(kNightowl, 6);
    EXPECT_TRUE(WaitForLog(log, "notify Den: nightowl:Den SystemUpdateID 6")) << ReadTextFile(log);
}

// VLC's UPnP discovery, run as an unprivileged user on this computer, lists
// the friend's device.
TEST_F(UPnPServerNamespace, VlcFindsTheFriendsDevice) {
    if (access("/usr/bin/cvlc", X_OK) != 0)
        GTEST_SKIP() << "VLC (vlc-bin, vlc-plugin-base) is not installed";
    const passwd* nobody = getpwnam("nobody");
    if (!nobody)
        GTEST_SKIP() << "no unprivileged account \"nobody\" to run VLC as";
    // VLC's UPnP library also binds the interface's IPv6 link-local
    // address, which stays tentative for a while on a new veth: none here.
    ASSERT_TRUE(_net->Configure({{"-n", _net->A(), "link", "set", "dev", _net->VethA(), "addrgenmode", "none"},
                                 {"-n", _net->A(), "-6", "addr", "flush", "dev", _net->VethA()}}))
        << _net->SetupError();
    StartUser(true);
    Online({kNightowl});
    StartManager();
    Pass();
    TraceCapture traces;
    TempFolder home("hv-vlc-home");
    ASSERT_EQ(chmod(home.Path().c_str(), 0700), 0);
    ASSERT_EQ(chown(home.Path().c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    // VLC searches twice at its start; an answer delayed to the very end of
    // the search's window may come too late for it, so a run that ended its
    // searches without the device is tried again (at most three runs).
    const std::string found = "Adding server 'Den: nightowl:Den' with uuid 'uuid:" + UuidOf(kNightowl) + "'";
    std::string output;
    for (int run = 0; run < 3 && output.find(found) == std::string::npos; ++run) {
        const std::string log =
            Run("vlc", {"setpriv", "--reuid=" + std::to_string(nobody->pw_uid),
                        "--regid=" + std::to_string(nobody->pw_gid), "--clear-groups", "env", "-i",
                        "HOME=" + home.Path(), "PATH=/usr/bin:/bin", "/usr/bin/cvlc", "-I", "dummy", "-vv",
                        "--no-video", "--no-audio", "--services-discovery=upnp"});
        for (int tries = 0; tries < 1200; ++tries) {
            output = ReadTextFile(log);
            if (output.find(found) != std::string::npos || Occurrences(output, "search timeout") >= 2)
                break;
            usleep(50000);
        }
        _processes.back()->Stop();
    }
    EXPECT_NE(output.find(found), std::string::npos) << output << traces.Dump();
}

// The friend nightowl really serves its files here: a photo taken as a
// gradient by ImageMagick.
class UPnPServerNamespaceFiles : public UPnPServerNamespace {
protected:
    // The cache whose content cache asks the serving friend, online from the start.
    class ServingCache : public TestableCache {
    public:
        ServingCache(streamtest::FriendLink& link, const VekFilePath& folder) : TestableCache(link, folder) {}

    protected:
        std::unique_ptr<ClientContentCache> createContentCache(const VekFilePath& folder,
                                                               unsigned long maxCacheSizeMB) override {
            return std::make_unique<streamtest::OnlineContentCache>(_clientProcessorManager, *this, folder,
                                                                    maxCacheSizeMB);
        }
    };

    void TearDown() override {
        UPnPServerNamespace::TearDown();
        _link.Join();
        _cache.reset();
    }
    // The user with "UPnP Local Only" on, nightowl online with one photo.
    void StartServingUser() {
        StartConfig();
        ASSERT_TRUE(Config().SetUPnPLocalOnly(true));
        ShareWithUser({{"nightowl", {"Music", "Photo"}}});
        _cache = std::make_unique<ServingCache>(_link, VekFilePath(_folder.Path()));
        ASSERT_TRUE(_cache->Initialize());
        Online({kNightowl});
        const auto photo = clientcachetest::Adding({clientcachetest::Photo(kPhoto)});
        _cache->ReceiveXFileSetDelta(kNightowl, clientcachetest::MakeDelta(kNightowl, kSignature, 5, 6, photo));
        ASSERT_EQ(RunProgram({"convert", "-size", "1200x900", "gradient:navy-gold", _files.File("beach.jpg")}, ""), 0);
        _link.SetFile(kPhoto, {"", "", _files.File("beach.jpg")});
    }

    static constexpr uint32_t kPhoto = 31;
    streamtest::FriendLink _link;
    TempFolder _files{"upnp-dms-files"};
};

// With "UPnP Local Only" on, a client of this computer that reaches the
// device on the veth address is told that address in every URL.
TEST_F(UPnPServerNamespaceFiles, ABrowseOnTheVethAddressGetsEveryUrlOnIt) {
    StartServingUser();
    StartManager();
    Pass();
    const std::string body = upnptest::Envelope(
        "urn:schemas-upnp-org:service:ContentDirectory:1", "Browse",
        "<ObjectID>B</ObjectID><BrowseFlag>BrowseDirectChildren</BrowseFlag><Filter>*</Filter>"
        "<StartingIndex>0</StartingIndex><RequestedCount>0</RequestedCount><SortCriteria></SortCriteria>");
    std::string answer;
    In(_net->A(), [&] {
        answer = upnptest::Exchange(
            kA, PortOf(kNightowl),
            upnptest::Request("POST", "/ContentDirectory/control",
                              "Content-Type: text/xml\r\nSOAPACTION: "
                              "\"urn:schemas-upnp-org:service:ContentDirectory:1#Browse\"\r\n",
                              body));
    });
    ASSERT_NE(answer.find("<NumberReturned>1</NumberReturned>"), std::string::npos) << answer;
    // Media URLs name an address; the namespaces of the document name hosts.
    size_t urls = 0;
    for (size_t at = answer.find("http://"); at != std::string::npos; at = answer.find("http://", at + 1)) {
        if (!std::isdigit(static_cast<unsigned char>(answer[at + 7])))
            continue;
        ++urls;
        EXPECT_EQ(answer.compare(at, 8 + kA.size(), "http://" + kA + ":"), 0) << answer.substr(at, 60);
    }
    EXPECT_EQ(urls, 2u) << answer;  // the photo and its thumbnail
}

// A GUPnP control point walks from the root to the pictures and "All Pictures" and
// downloads the photo and its thumbnail; both are JPEG images.
TEST_F(UPnPServerNamespaceFiles, AGupnpControlPointDownloadsAPhotoAndItsThumbnail) {
    StartServingUser();
    StartManager();
    Pass();
    TempFolder saved("upnp-dms-saved");
    const std::string log = Script(SourceTreePath(UPNP_TEST_SCRIPTS), "media_browse_client.py", {"lo", "120", saved.Path(), "0", "3", "B"});
    ASSERT_TRUE(WaitForLog(log, "saved thumbnail.jpg")) << ReadTextFile(log);
    const std::string walk = ReadTextFile(log);
    for (const char* child : {"child 0 3 Pictures", "child 3 B All Pictures", "child 3 Timelines Timelines", "child 3 16 Folders",
                              "child B AllPicturesPhoto/31 "})
        EXPECT_NE(walk.find(child), std::string::npos) << child << "\n" << walk;
    for (const char* name : {"photo.jpg", "thumbnail.jpg"}) {
        std::string identified;
        EXPECT_EQ(RunProgram({"identify", "-format", "%m", saved.File(name)}, "", &identified), 0) << name;
        EXPECT_EQ(identified, "JPEG") << name;
    }
}

}  // namespace
