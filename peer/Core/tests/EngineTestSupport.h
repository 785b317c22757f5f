#pragma once
// What the engine's tests share: a private desktop session with the engine's
// own configuration (PeerInit on a config.xml of the test's sections, with
// the preference store of the session), recording doubles of the members that
// other parts build, a recording engine callback, and waits for traces that
// only detect a hang.

#include "AccountManager.h"
#include "DesktopSession.h"
#include "EngineMembers.h"
#include "NetworkNamespaces.h"
#include "PeerEngineMembers.h"
#include "PeerMain.h"
#include "ServiceProcess.h"
#include "TraceCapture.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace enginetest {

// Generous: only a hang takes this long.
constexpr int kHangMilliSeconds = 60000;

// Polls until `read()` holds `text`; false after the hang limit.
bool WaitForText(const std::function<std::string()>& read, const std::string& text);

// The configuration document with the given sections.
std::string ConfigDocument(const std::string& sections);
// A CommonConfig section: connection server on 127.0.0.1 (or `serverName`)
// at `tcpPort`, STUN servers 127.0.0.1 and 127.0.0.2 at their ports, the
// scan interval, the role switches.
struct CommonSection {
    std::string serverName = "127.0.0.1";
    std::string stunName1 = "127.0.0.1";
    std::string stunName2 = "127.0.0.2";
    uint16_t tcpPort = 443;
    uint16_t udpPort = 0;  // 0: the built-in port
    uint16_t stunPort1 = 9098;
    uint16_t stunPort2 = 9099;
    unsigned scanInterval = 3600;
    bool runClient = true;
    bool runServer = true;
    std::string Xml() const;
};
// A ClientConfig section: the trusted-CA file (as the configuration names
// it, relative to the resource folder), discovery off unless asked.
// `more`: further elements of the section, as they stand in the file.
std::string ClientSection(const std::string& trustedCAsFile, bool useUdpDiscovery = false,
                          const std::string& more = "");

// `absolutePath` as a name relative to this program's folder (the resource
// folder), which is how the configuration file names the trusted-CA file.
std::string RelativeToResourceFolder(const std::string& absolutePath);

// A private session, the configuration file, PeerInit and PeerCleanup, and
// the account service's instance the catalogue cache listens to (no sign-in).
class EngineSetup {
public:
    explicit EngineSetup(bool secretService = false);
    ~EngineSetup();
    EngineSetup(const EngineSetup&) = delete;
    EngineSetup& operator=(const EngineSetup&) = delete;

    // Writes config.xml with the sections and runs PeerInit on "-f" and it,
    // then `extraArguments`; PeerInit's result.
    bool Init(const std::string& sections, const std::vector<std::string>& extraArguments = {});
    // Screen name and location for a run, and the proxy switch that skips
    // the NAT tests (the connection server still has to be reachable).
    void SetAccount(const std::string& screenName, const std::string& location);
    void SetProxySwitch(bool on);

    const std::string& Error() const { return _error; }
    DesktopSession& Session() { return _session; }
    TempFolder& Folder() { return _folder; }

private:
    DesktopSession _session;
    AccountManager _account;
    TempFolder _folder{"halvane-engine"};
    bool _initialised = false;
    std::string _error;
};

// Counts the engine's reports; waits detect a hang only.
class RecordingCallback : public PeerCallbackInterface {
public:
    void Started() override;
    void Stopped() override;
    int StartedCount() const { return _started; }
    int StoppedCount() const { return _stopped; }
    bool WaitForStarted(int count);
    bool WaitForStopped(int count);

private:
    bool waitFor(const std::atomic<int>& counter, int count);
    std::mutex _mutex;
    std::condition_variable _changed;
    std::atomic<int> _started{0};
    std::atomic<int> _stopped{0};
};

// Registers a callback for its lifetime.
class ScopedPeerCallback {
public:
    explicit ScopedPeerCallback(PeerCallbackInterface& callback) { PeerSetCallback(&callback); }
    ~ScopedPeerCallback() { PeerSetCallback(nullptr); }
    ScopedPeerCallback(const ScopedPeerCallback&) = delete;
    ScopedPeerCallback& operator=(const ScopedPeerCallback&) = delete;
};

// What the member doubles saw, over all the engines of a test.
struct MemberLog {
    std::atomic<int> created{0};
    std::atomic<int> initialized{0};
    std::atomic<int> started{0};
    std::atomic<int> stopped{0};
    std::atomic<int> deleted{0};
    std::atomic<int> refreshes{0};
};

// A member with the contract of its part: a Processor of the part's name
// that records its life; it fails Initialize or Startup when told.
class RecordingMember : public Processor {
public:
    RecordingMember(const std::string& name, MemberLog& log, bool failInitialize,
                    bool failStartup);
    ~RecordingMember() override;
    bool Initialize() override;
    void Shutdown() override;
    bool Process(int threadIndex) override;
    bool StartupFails() const { return _failStartup; }

private:
    MemberLog& _log;
    bool _failInitialize;
    bool _failStartup;
};

class RecordingClientSide : public ClientSideMember {
public:
    RecordingClientSide(MemberLog& log, bool failInitialize);
    ~RecordingClientSide() override;
    bool Initialize() override;
    void Shutdown() override;
    ClientCache* GetClientCache() override { return nullptr; }
    void RefreshConnections() override;

private:
    MemberLog& _log;
    bool _failInitialize;
};

// Makes the doubles of the parts not built yet, and the program's own
// members (the real usage reporter) for the rest; registered with
// PeerSetEngineMemberFactory for its lifetime. Failures are asked for by the
// member's part name.
class RecordingMemberFactory : public PeerEngineMembers {
public:
    RecordingMemberFactory();
    ~RecordingMemberFactory() override;
    std::unique_ptr<Processor> CreateServerProcessor(const Peer& localPeer) override;
    std::unique_ptr<ClientSideMember> CreateClientProcessorManager() override;

    std::string failInitialize;
    std::string failStartup;
    // False: no client side double, so the engine keeps its own catalogue cache.
    bool makeClientSide = true;
    MemberLog server;
    MemberLog client;
    std::string lastLocalPeer;
};

// A stand-in connection server for the network scan, which only needs to
// reach it: accepts every connection on 127.0.0.1 and closes it, until the
// object goes.
class ReachableServer {
public:
    ReachableServer();
    ~ReachableServer();
    ReachableServer(const ReachableServer&) = delete;
    ReachableServer& operator=(const ReachableServer&) = delete;
    uint16_t Port() const { return _port; }
    int Accepted() const { return _accepted; }

private:
    int _fd = -1;
    uint16_t _port = 0;
    std::atomic<bool> _stop{false};
    std::atomic<int> _accepted{0};
    std::thread _thread;
};

// Two network namespaces joined by a veth pair (root only): A, the engine's
// side, holds 10.77.0.1/24 with the hardware address 02:AB:CD:EF:00:07 and
// no other route; B, the services' side, holds 10.77.0.2/24 and 10.77.0.3/24.
class EngineNetwork {
public:
    static constexpr const char* kEngineAddress = "10.77.0.1";
    static constexpr const char* kEngineMac = "02:AB:CD:EF:00:07";
    static constexpr const char* kServerAddress = "10.77.0.2";
    static constexpr const char* kSecondAddress = "10.77.0.3";
    static constexpr uint16_t kServerPort = 443;
    static constexpr uint16_t kStunPort1 = 3478;
    static constexpr uint16_t kStunPort2 = 3479;

    EngineNetwork();
    ~EngineNetwork();
    EngineNetwork(const EngineNetwork&) = delete;
    EngineNetwork& operator=(const EngineNetwork&) = delete;

    const std::string& SkipReason() const;
    const std::string& SetupError() const;
    const std::string& EngineSide() const;
    const std::string& ServiceSide() const;

    // In B: stund on both addresses (Debian's stun-server) and a listening
    // stand-in connection server at 10.77.0.2:443. False, with `error`.
    bool StartServices(const std::string& logPath, std::string& error);
    // The configuration's servers as B offers them.
    CommonSection Common() const;

private:
    std::unique_ptr<NamespacePair> _pair;
    ServiceProcess _stund;
    int _listener = -1;
};

// Polls the capture until a record contains `text` (at least `count` times).
bool WaitForTrace(const TraceCapture& capture, const std::string& text, size_t count = 1,
                  int timeoutMilliSeconds = kHangMilliSeconds);

}  // namespace enginetest
