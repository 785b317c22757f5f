#include "EngineTestSupport.h"

#include "LoopbackSockets.h"
#include "Peer.h"
#include "UserPreferencesPList.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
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

std::string CommonSection::Xml() const {
    auto flag = [](bool on) { return on ? "true" : "false"; };
    return std::string("<CommonConfig><RunClient>") + flag(runClient) + "</RunClient><RunServer>" +
           flag(runServer) + "</RunServer><StunServer><Name1>" + stunName1 + "</Name1>" +
           "<Name2>127.0.0.2</Name2><Port1>" + std::to_string(stunPort1) + "</Port1><Port2>" +
           std::to_string(stunPort2) + "</Port2></StunServer><ConnectionServer><Name>" +
           serverName + "</Name><TcpPort>" + std::to_string(tcpPort) +
           "</TcpPort></ConnectionServer><NetworkScanInterval>" + std::to_string(scanInterval) +
           "</NetworkScanInterval></CommonConfig>";
}

std::string ClientSection(const std::string& trustedCAsFile, bool useUdpDiscovery) {
    return "<ClientConfig><Tls><TrustedCAsFile>" + trustedCAsFile +
           "</TrustedCAsFile></Tls><UseUdpDiscovery>" + (useUdpDiscovery ? "true" : "false") +
           "</UseUdpDiscovery></ClientConfig>";
}

std::string RelativeToResourceFolder(const std::string& absolutePath) {
    char self[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (length <= 0)
        return absolutePath;
    std::string folder(self, static_cast<size_t>(length));
    folder.erase(folder.rfind('/'));
    std::string up;
    for (char c : folder)
        if (c == '/')
            up += "../";
    return up + absolutePath.substr(1);
}

EngineSetup::EngineSetup(bool secretService) {
    if (secretService && !_session.StartSecretService(_error))
        ADD_FAILURE() << _error;
}

EngineSetup::~EngineSetup() {
    if (_initialised)
        PeerCleanup();
}

bool EngineSetup::Init(const std::string& sections,
                       const std::vector<std::string>& extraArguments) {
    const std::string path = _folder.File("config.xml");
    EXPECT_TRUE(WriteTextFile(path, ConfigDocument(sections)));
    std::vector<std::string> words{"tests/engine-test", "-f", path};
    words.insert(words.end(), extraArguments.begin(), extraArguments.end());
    std::vector<const char*> argv;
    for (const auto& word : words)
        argv.push_back(word.c_str());
    ConfigManager::StartupHooks hooks;
    hooks.createPreferenceStore = [] { return std::make_unique<UserPreferencesPList>(); };
    _initialised = true;
    return PeerInit(static_cast<int>(argv.size()), argv.data(), &hooks);
}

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

bool RecordingCallback::waitFor(const std::atomic<int>& counter, int count) {
    std::unique_lock<std::mutex> lock(_mutex);
    return _changed.wait_for(lock, std::chrono::milliseconds(kHangMilliSeconds),
                             [&] { return counter >= count; });
}

bool RecordingCallback::WaitForStarted(int count) { return waitFor(_started, count); }
bool RecordingCallback::WaitForStopped(int count) { return waitFor(_stopped, count); }

RecordingMember::RecordingMember(const std::string& name, MemberLog& log, bool failInitialize,
                                 bool failStartup)
    : Processor(name, 1), _log(log), _failInitialize(failInitialize), _failStartup(failStartup) {
    ++_log.created;
}

RecordingMember::~RecordingMember() { ++_log.deleted; }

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

RecordingMemberFactory::~RecordingMemberFactory() { PeerSetEngineMemberFactory(nullptr); }

std::unique_ptr<Processor> RecordingMemberFactory::CreateServerProcessor(const Peer& localPeer) {
    localPeer.GetDisplayName(lastLocalPeer);
    return std::make_unique<RecordingMember>("ServerProcessor", server,
                                             failInitialize == "ServerProcessor",
                                             failStartup == "ServerProcessor");
}

std::unique_ptr<ClientSideMember> RecordingMemberFactory::CreateClientProcessorManager() {
    return std::make_unique<RecordingClientSide>(client,
                                                 failInitialize == "ClientProcessorManager");
}

std::unique_ptr<Processor> RecordingMemberFactory::CreateMetricsProcessor() {
    return std::make_unique<RecordingMember>("MetricsProcessor", metrics,
                                             failInitialize == "MetricsProcessor",
                                             failStartup == "MetricsProcessor");
}

ReachableServer::ReachableServer() {
    _fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = LoopbackAddress(0);
    socklen_t length = sizeof(address);
    if (_fd < 0 || bind(_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(_fd, 64) != 0 ||
        getsockname(_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ADD_FAILURE() << "cannot listen on 127.0.0.1";
        return;
    }
    _port = ntohs(address.sin_port);
    _thread = std::thread([this] {
        while (!_stop) {
            pollfd entry{_fd, POLLIN, 0};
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

ReachableServer::~ReachableServer() {
    _stop = true;
    if (_thread.joinable())
        _thread.join();
    if (_fd >= 0)
        close(_fd);
}

bool WaitForTrace(const TraceCapture& capture, const std::string& text, size_t count,
                  int timeoutMilliSeconds) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMilliSeconds);
    while (capture.Count(text) < count) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace enginetest
