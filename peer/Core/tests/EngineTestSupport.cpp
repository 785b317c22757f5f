/*
 * Builds the surroundings in which a test runs the whole engine. Configuration sections are joined
 * into a config.xml, EngineSetup starts the engine on that file, and its destructor cleans the
 * engine up again. While a RecordingMemberFactory is registered, the members it hands out count
 * their life cycle in the factory's MemberLog, so it has to be in place before the engine asks for
 * members and stay until they are gone. ReachableServer and EngineNetwork provide servers to
 * connect to, on loopback or in a separate network namespace. The waits return as soon as their
 * condition holds and give up after a generous limit.
 */
#include "EngineTestSupport.h"

#include "LoopbackSockets.h"
#include "Peer.h"
#include "UserPreferencesPList.h"

#include <gtest/gtest.h>

#include <chrono>
#include <arpa/inet.h>
#include <climits>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace enginetest {

std::string ConfigDocument(const std::string& sections) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ConfigXml>" + sections +
           "</ConfigXml>\n";
}

// Values go into the XML as they are, without escaping, so names must not contain markup
// characters. A udpPort of 0 leaves the UdpPort element out altogether instead of writing a 0,
// while 5000 gives <UdpPort>5000</UdpPort>.
std::string CommonSection::Xml() const {
    auto flag = [](bool on) { return on ? "true" : "false"; };
    return std::string("<CommonConfig><RunClient>") + flag(runClient) + "</RunClient><RunServer>" +
           flag(runServer) + "</RunServer><StunServer><Name1>" + stunName1 + "</Name1>" +
           "<Name2>" + stunName2 + "</Name2><Port1>" + std::to_string(stunPort1) + "</Port1><Port2>" +
           std::to_string(stunPort2) + "</Port2></StunServer><ConnectionServer><Name>" +
           serverName + "</Name>" +
           (udpPort != 0 ? "<UdpPort>" + std::to_string(udpPort) + "</UdpPort>" : std::string()) +
           "<TcpPort>" + std::to_string(tcpPort) +
           "</TcpPort></ConnectionServer><NetworkScanInterval>" + std::to_string(scanInterval) +
           "</NetworkScanInterval></CommonConfig>";
}

std::string ClientSection(const std::string& trustedCAsFile, bool useUdpDiscovery, const std::string& more) {
    // The engine runs on this machine's own interfaces here: no SSDP (the
    // media-server devices are tested inside network namespaces).
    return "<ClientConfig><Tls><TrustedCAsFile>" + trustedCAsFile +
           "</TrustedCAsFile></Tls><UseUdpDiscovery>" + (useUdpDiscovery ? "true" : "false") +
           "</UseUdpDiscovery><UPnPEnabled>false</UPnPEnabled>" + more + "</ClientConfig>";
}

// Climbs from the program's folder to the root with one "../" per slash, then goes down to the
// file. For a program /build/tests/engine-test the folder is /build/tests with two slashes, so
// /tmp/ca.pem becomes ../../tmp/ca.pem. The path must start with a slash, because its first
// character is dropped. If the link cannot be read, the path comes back unchanged.
std::string RelativeToResourceFolder(const std::string& absolutePath) {
    char self[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (length <= 0)
        return absolutePath;
    // readlink does not end its result with a null character, so the length it returned has to
    // bound the string.
    std::string folder(self, static_cast<size_t>(length));
    folder.erase(folder.rfind('/'));
    std::string up;
    for (char c : folder)
        if (c == '/')
            up += "../";
    return up + absolutePath.substr(1);
}

// The account instance is in place before Init can run the engine. A secret service that does not
// start is recorded as a test failure, and its text stays available through Error().
EngineSetup::EngineSetup(bool secretService) {
    AccountManager::_sInstance = &_account;
    if (secretService && !_session.StartSecretService(_error))
        ADD_FAILURE() << _error;
}

// The engine is cleaned up first, while the account, the session and the folder still exist; the
// members are destroyed after this body. Clearing the instance earlier would take the account away
// from an engine that is still stopping.
EngineSetup::~EngineSetup() {
    if (_initialised)
        PeerCleanup();
    AccountManager::_sInstance = nullptr;
}

bool EngineSetup::Init(const std::string& sections,
                       const std::vector<std::string>& extraArguments) {
    const std::string path = _folder.File("config.xml");
    EXPECT_TRUE(WriteTextFile(path, ConfigDocument(sections)));
    std::vector<std::string> words{"tests/engine-test", "-f", path};
    words.insert(words.end(), extraArguments.begin(), extraArguments.end());
    // These pointers refer to the strings in words, so they are taken after its last insertion; a
    // later one could move the strings and leave them dangling.
    std::vector<const char*> argv;
    for (const auto& word : words)
        argv.push_back(word.c_str());
    ConfigManager::StartupHooks hooks;
    hooks.createPreferenceStore = [] { return std::make_unique<UserPreferencesPList>(); };
    // Set before the call, so that the destructor also runs PeerCleanup after a PeerInit that
    // returned false.
    _initialised = true;
    return PeerInit(static_cast<int>(argv.size()), argv.data(), &hooks);
}

// Needs a successful Init first. A missing TheConfig is a fatal failure, but that leaves just this
// function and the calling test goes on.
void EngineSetup::SetAccount(const std::string& screenName, const std::string& location) {
    ASSERT_NE(TheConfig, nullptr);
    EXPECT_TRUE(TheConfig->SetScreenName(VekUtf8String(screenName.c_str())));
    EXPECT_TRUE(TheConfig->SetLocation(VekUtf8String(location.c_str())));
}

void EngineSetup::SetProxySwitch(bool on) {
    ASSERT_NE(TheConfig, nullptr);
    EXPECT_TRUE(TheConfig->SetNetworkProxyEnabled(on));
}

void RecordingCallback::Started() {
    {
        // The counter is atomic for the plain getters, but it is raised under the mutex so that
        // the change cannot fall between a waiter's check and its sleep, which would lose the
        // wake-up.
        std::lock_guard<std::mutex> lock(_mutex);
        ++_started;
    }
    _changed.notify_all();
}

void RecordingCallback::Stopped() {
    {
        std::lock_guard<std::mutex> lock(_mutex);
        ++_stopped;
    }
    _changed.notify_all();
}

// Counts run over the object's whole life and are compared with >=, so the second start is awaited
// with a count of 2, not 1. The result is false if the limit passes first.
bool RecordingCallback::waitFor(const std::atomic<int>& counter, int count) {
    std::unique_lock<std::mutex> lock(_mutex);
    return _changed.wait_for(lock, std::chrono::milliseconds(kHangMilliSeconds),
                             [&] { return counter >= count; });
}

bool RecordingCallback::WaitForStarted(int count) { return waitFor(_started, count); }
bool RecordingCallback::WaitForStopped(int count) { return waitFor(_stopped, count); }

// The log is held by reference and is still written by the destructor, so it must outlive the
// member.
RecordingMember::RecordingMember(const std::string& name, MemberLog& log, bool failInitialize,
                                 bool failStartup)
    : Processor(name, 1), _log(log), _failInitialize(failInitialize), _failStartup(failStartup) {
    ++_log.created;
}

RecordingMember::~RecordingMember() { ++_log.deleted; }

// A member told to fail returns before it is counted. The count goes up before the base class
// runs, so it tells of attempts, not of successes.
bool RecordingMember::Initialize() {
    if (_failInitialize)
        return false;
    ++_log.initialized;
    if (!Processor::Initialize())
        return false;
    // Already running, so the supervisor's Startup of it fails as a
    // processor's second start does.
    return !_failStartup || Startup(false);
}

void RecordingMember::Shutdown() {
    ++_log.stopped;
    Processor::Shutdown();
}

// Raises started on entry to Process, not when Startup is called, so a test that sees the count
// knows that the processing code was reached.
bool RecordingMember::Process(int threadIndex) {
    ++_log.started;
    return Processor::Process(threadIndex);
}

RecordingClientSide::RecordingClientSide(MemberLog& log, bool failInitialize)
    : ClientSideMember("ClientProcessorManager", 2), _log(log), _failInitialize(failInitialize) {
    ++_log.created;
}

RecordingClientSide::~RecordingClientSide() { ++_log.deleted; }

bool RecordingClientSide::Initialize() {
    if (_failInitialize)
        return false;
    ++_log.initialized;
    return Processor::Initialize();
}

void RecordingClientSide::Shutdown() {
    ++_log.stopped;
    Processor::Shutdown();
}

void RecordingClientSide::RefreshConnections() { ++_log.refreshes; }

RecordingMemberFactory::RecordingMemberFactory() { PeerSetEngineMemberFactory(this); }

// Registers nullptr and does not put back an earlier factory, so keep to one factory at a time.
RecordingMemberFactory::~RecordingMemberFactory() { PeerSetEngineMemberFactory(nullptr); }

// Both failure switches are compared with the part's name at this moment, so a test has to set
// them before the engine creates its members.
std::unique_ptr<Processor> RecordingMemberFactory::CreateServerProcessor(const Peer& localPeer) {
    localPeer.GetDisplayName(lastLocalPeer);
    return std::make_unique<RecordingMember>("ServerProcessor", server,
                                             failInitialize == "ServerProcessor",
                                             failStartup == "ServerProcessor");
}

// Looks at failInitialize but not at failStartup, which has no effect on the client side double.
std::unique_ptr<ClientSideMember> RecordingMemberFactory::CreateClientProcessorManager() {
    if (!makeClientSide)
        return nullptr;
    return std::make_unique<RecordingClientSide>(client,
                                                 failInitialize == "ClientProcessorManager");
}

ReachableServer::ReachableServer() {
    _fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Port 0 lets the kernel pick a free port, so tests running side by side do not collide;
    // getsockname then reads back the number that Port() reports.
    sockaddr_in address = LoopbackAddress(0);
    socklen_t length = sizeof(address);
    if (_fd < 0 || bind(_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(_fd, 64) != 0 ||
        getsockname(_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ADD_FAILURE() << "cannot listen on 127.0.0.1";
        // Without a listening socket no thread is started and Port() stays 0.
        return;
    }
    _port = ntohs(address.sin_port);
    _thread = std::thread([this] {
        while (!_stop) {
            pollfd entry{_fd, POLLIN, 0};
            // The wait ends after 50 ms at the latest so that the loop looks at _stop again; a
            // blocking accept would keep the destructor waiting for a connection.
            if (poll(&entry, 1, 50) <= 0)
                continue;
            const int client = accept4(_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) {
                ++_accepted;
                close(client);
            }
        }
    });
}

// The thread is joined before the descriptor is closed, since it might otherwise poll a number
// that already belongs to another file. After a failed constructor there is no thread, and joining
// it would throw.
ReachableServer::~ReachableServer() {
    _stop = true;
    if (_thread.joinable())
        _thread.join();
    if (_fd >= 0)
        close(_fd);
}

namespace {

// UDP sockets of process `pid` (seen in its own network namespace) bound to `port`.
int udpSocketsOnPort(pid_t pid, uint16_t port) {
    std::ifstream table("/proc/" + std::to_string(pid) + "/net/udp");
    char hexPort[8];
    // The table writes ports as four upper-case hex digits after a colon, so 3478 is looked for as
    // ":0D96". That is five characters and the closing null, which fit the buffer.
    snprintf(hexPort, sizeof(hexPort), ":%04X", port);
    std::string line;
    int count = 0;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local;
        fields >> slot >> local;
        // Comparing just the end ignores the address in front of the colon, so the same port on
        // two addresses counts as two.
        if (local.size() >= 5 && local.compare(local.size() - 5, 5, hexPort) == 0)
            ++count;
    }
    return count;
}

}  // namespace

EngineNetwork::EngineNetwork() : _pair(std::make_unique<NamespacePair>("hvengine-")) {
    if (!_pair->SkipReason().empty())
        return;
    const std::string& a = _pair->A();
    const std::string& b = _pair->B();
    // The hardware address is the one kEngineMac gives in upper case; change both together. The
    // /24 on both sides puts the peers on one subnet, so they reach each other without a further
    // route.
    _pair->Configure({
        {"-n", a, "link", "set", "dev", _pair->VethA(), "address", "02:ab:cd:ef:00:07"},
        {"-n", a, "addr", "add", std::string(kEngineAddress) + "/24", "dev", _pair->VethA()},
        {"-n", b, "addr", "add", std::string(kServerAddress) + "/24", "dev", _pair->VethB()},
        {"-n", b, "addr", "add", std::string(kSecondAddress) + "/24", "dev", _pair->VethB()},
    });
}

// Both services are ended here, before the namespace pair is destroyed as a member.
EngineNetwork::~EngineNetwork() {
    _stund.Stop();
    if (_listener >= 0)
        close(_listener);
}

const std::string& EngineNetwork::SkipReason() const { return _pair->SkipReason(); }
const std::string& EngineNetwork::SetupError() const { return _pair->SetupError(); }
const std::string& EngineNetwork::EngineSide() const { return _pair->A(); }
const std::string& EngineNetwork::ServiceSide() const { return _pair->B(); }

bool EngineNetwork::StartServices(const std::string& logPath, std::string& error) {
    if (FindProgram("stund").empty()) {
        error = "stund is not installed (Debian package stun-server)";
        return false;
    }
    bool joined = RunInNamespace(
        _pair->B(),
        [this] {
            // A socket stays in the network namespace it was created in, so the descriptor goes on
            // listening in B after this function has returned. Nothing accepts on it: the kernel
            // completes connections into the backlog, which is enough for a reachability check.
            _listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(kServerPort);
            address.sin_addr.s_addr = inet_addr(kServerAddress);
            if (_listener >= 0 &&
                (bind(_listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
                 listen(_listener, 64) != 0)) {
                close(_listener);
                _listener = -1;
            }
        },
        error);
    if (!joined)
        return false;
    // The function run in the namespace has no result of its own, so a failed socket, bind or
    // listen shows up as a negative descriptor.
    if (_listener < 0) {
        error = "cannot listen on the services' side";
        return false;
    }
    if (!_stund.Start({"ip", "netns", "exec", _pair->B(), FindProgram("stund"), "-h",
                       kServerAddress, "-a", kSecondAddress, "-p", std::to_string(kStunPort1),
                       "-o", std::to_string(kStunPort2)},
                      logPath, error))
        return false;
    // Two sockets on each port: one per address.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kHangMilliSeconds);
    while (udpSocketsOnPort(_stund.Pid(), kStunPort1) < 2 ||
           udpSocketsOnPort(_stund.Pid(), kStunPort2) < 2) {
        // A stund that has exited ends the wait at once instead of after the full limit, and its
        // log becomes part of the error.
        if (!_stund.IsRunning() || std::chrono::steady_clock::now() > deadline) {
            error = "stund does not listen on the services' side: " + ReadTextFile(logPath);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// udpPort keeps its 0, so the section has no UdpPort element.
CommonSection EngineNetwork::Common() const {
    CommonSection common;
    common.serverName = kServerAddress;
    common.tcpPort = kServerPort;
    common.stunName1 = kServerAddress;
    common.stunName2 = kSecondAddress;
    common.stunPort1 = kStunPort1;
    common.stunPort2 = kStunPort2;
    return common;
}

bool WaitForTrace(const TraceCapture& capture, const std::string& text, size_t count,
                  int timeoutMilliSeconds) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMilliSeconds);
    // The count is checked before the clock, so text that is already there succeeds even with a
    // timeout of 0.
    while (capture.Count(text) < count) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

bool WaitForText(const std::function<std::string()>& read, const std::string& text) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kHangMilliSeconds);
    while (read().find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace enginetest
