/*
 * Turns the test's command words into engine calls and gives each outcome back as one answer, OK
 * with its values or FAIL with a reason. Both peers first pass through StartEngineConfig, and
 * Share and Open refuse to run until it has succeeded. The serving peer then only reports its
 * database, or arms a trace listener that kills the process. The linking peer starts plays that
 * other threads deliver into in-memory sinks, which Fetch waits on and Queued polls under the
 * sink's mutex. Each Stop takes the parts down in the reverse of their start, and the destructors
 * call it again without harm.
 */
#include "EnginePeers.h"

#include "ClientCache.h"
#include "ClientContentCache.h"
#include "ClientProcessorManager.h"
#include "EngineTestSupport.h"
#include "FileServer.h"
#include "PeerMain.h"
#include "ServerProcessor.h"
#include "TlsTestSupport.h"
#include "UserPreferencesPList.h"
#include "../../peer/Core/tests/ContentDeliveryTestSupport.h"

#include <arpa/inet.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

namespace twopeers {

namespace {

constexpr int kPlayLimitSeconds = 240;
// Matched as a substring of the engine's trace messages, so it depends on their wording: if that
// changes, the tripwire stays silent and the test waits in vain for alice to die.
constexpr const char* kSendingFile = "Sending ResponseFile of size";

}  // namespace

std::string StartEngineConfig(const std::string& home, const Peer& self, const Peer& other,
                              const std::vector<std::string>& groups, const std::vector<std::string>& words,
                              std::unique_ptr<DesktopSession>& session) {
    // The command itself counts: "engine 4001 4002 ca.pem pw" makes five words, with the ports in
    // words[1] and words[2]. A space inside the path or the password would make six and be
    // refused.
    if (words.size() != 5)
        return "FAIL usage: engine TCP-PORT UDP-PORT CA-FILE PASSWORD";
    // Inside the home, which the test removes, also when this process is
    // killed.
    const std::string temporary = home + "/tmp";
    std::error_code ignored;
    std::filesystem::create_directories(temporary, ignored);
    // Set before the session and the engine start, because child processes inherit the environment
    // as it is when they are made.
    setenv("TMPDIR", temporary.c_str(), 1);
    // The session has to run before SetPassword below, which stores into its Secret Service. It is
    // put in the caller's pointer at once, so after a failure the caller's Stop still releases it.
    session = std::make_unique<DesktopSession>();
    std::string error;
    if (!session->StartSecretService(error))
        return "FAIL " + error;
    enginetest::CommonSection common;
    common.serverName = TestPki::kServerName;
    common.tcpPort = static_cast<uint16_t>(std::stoi(words[1]));
    common.udpPort = static_cast<uint16_t>(std::stoi(words[2]));
    const std::string path = home + "/config.xml";
    // The stream is a temporary, closed at the end of this statement, so the whole document is
    // written before PeerInit reads it.
    std::ofstream(path, std::ios::trunc)
        << enginetest::ConfigDocument(common.Xml() +
                                      enginetest::ClientSection(enginetest::RelativeToResourceFolder(words[3])));
    const char* argv[] = {"integration-peer", "-f", path.c_str()};
    ConfigManager::StartupHooks hooks;
    hooks.createPreferenceStore = [] { return std::make_unique<UserPreferencesPList>(); };
    if (!PeerInit(3, argv, &hooks))
        return "FAIL the engine's configuration did not start";
    const std::string database = home + "/database";
    std::filesystem::create_directories(database, ignored);
    TheConfig->SetDatabaseFolder(VekFilePath(database));
    if (!TheConfig->SetScreenName(VekUtf8String(self.screenName.c_str())) ||
        !TheConfig->SetLocation(VekUtf8String(self.location.c_str())) || !TheConfig->SetHalvaneDemoEnabled(false) ||
        !TheConfig->SetPassword(VekUtf8String(words[4].c_str())) ||
        !TheConfig->SetConnectionServerResolvedIp(htonl(INADDR_LOOPBACK)) ||
        !TheConfig->SetLocalIp(htonl(INADDR_LOOPBACK)) || !TheConfig->SetBuddyList(OneBuddy(other, groups)))
        return "FAIL the account settings were refused";
    // The test keeps this folder from bob's answer and opens ClientContent.db in it with sqlite3.
    return "OK " + database;
}

RegisteringPeer::RegisteringPeer(const std::string& home) : _home(home) {}

RegisteringPeer::~RegisteringPeer() { Stop(); }

std::string RegisteringPeer::Engine(const std::vector<std::string>& words) {
    if (_configured)
        return "FAIL already configured";
    const std::string answer = StartEngineConfig(_home, kServingPeer, kRequestingPeer, {"Music"}, words, _session);
    // Searching backwards from position 0 can match only at the very start, so this tests for the
    // prefix "OK". The flag also decides whether Stop calls PeerCleanup.
    _configured = answer.rfind("OK", 0) == 0;
    return answer;
}

std::string RegisteringPeer::Share(const std::vector<std::string>& words) {
    if (!_configured || _server || words.size() != 2)
        return "FAIL usage: share FOLDER (after engine)";
    if (!TheConfig->SetMusicServerSharedFolders({VekFilePath(words[1])}) ||
        !TheConfig->SetMusicFileSharingType(ConfigManager::FileSharing_MusicFolders) ||
        !TheConfig->SetPhotoFileSharingType(ConfigManager::FileSharing_None))
        return "FAIL the sharing settings were refused";
    // Made after the sharing settings are in place. If Startup fails, _server stays set: a second
    // share is refused, and Stop still shuts the object down.
    _server = std::make_unique<ServerProcessor>(kServingPeer);
    return _server->Startup(false) ? "OK" : "FAIL the serving side did not start";
}

// The test polls this until the second value is 1, its one song imported, and takes the first as
// the revision bob has to reach.
std::string RegisteringPeer::State() {
    FileServer* files = _server ? _server->GetFileServer() : nullptr;
    if (!files)
        return "FAIL not sharing";
    LocalFileDatabase& database = files->GetDatabase();
    return "OK " + std::to_string(database.GetCurrentRevision()) + " " +
           std::to_string(database.GetXFileCount(XMEDIA_TYPE_MUSIC)) + " " + _home + "/database/" +
           FileDatabase::kFileName;
}

// Only arms the trap and answers; the process dies later, when a matching record is traced.
// SIGKILL cannot be caught, so no destructor or shutdown code runs and the transfer breaks off as
// in a crash.
std::string RegisteringPeer::DieWhenSending() {
    _tripwire = std::make_unique<TraceCapture>();
    _tripwire->OnRecord([](const TraceRecord& record) {
        // The header has gone out; the file's bytes have not all followed.
        if (record.message.find(kSendingFile) != std::string::npos)
            kill(getpid(), SIGKILL);
    });
    return "OK";
}

// The tripwire goes first, so nothing traced during the shutdown can kill the process. The server
// must be gone before PeerCleanup takes the engine down, and the session holding the password goes
// last.
void RegisteringPeer::Stop() {
    _tripwire.reset();
    if (_server) {
        _server->Shutdown();
        _server->WaitShutdownCompletion();
        _server.reset();
    }
    if (_configured) {
        PeerCleanup();
        _configured = false;
    }
    _session.reset();
}

// One play of a friend's file into memory.
struct LinkingPeer::Play {
    // Held by shared_ptr, so a play kept in _queued can still be read whatever becomes of the
    // stream that was handed to the engine.
    std::shared_ptr<deliverytest::Sink> sink = std::make_shared<deliverytest::Sink>();
    bool Ended() { return sink->Closed(); }
};

LinkingPeer::LinkingPeer(const std::string& home) : _home(home) {}

LinkingPeer::~LinkingPeer() { Stop(); }

std::string LinkingPeer::Engine(const std::vector<std::string>& words) {
    if (_configured)
        return "FAIL already configured";
    const std::string answer = StartEngineConfig(_home, kRequestingPeer, kServingPeer, {"Music"}, words, _session);
    _configured = answer.rfind("OK", 0) == 0;
    return answer;
}

std::string LinkingPeer::Open() {
    if (!_configured || _manager)
        return "FAIL usage: open (after engine)";
    // What alice shares with bob, as her presence tells him.
    TheConfig->SetAvailableMediaBuddyList(OneBuddy(kServingPeer, {"Music"}));
    // The catalogue cache listens to the account's presence signal.
    _account = std::make_unique<AccountManager>();
    // Must be set before the manager is made, since its caches look for the account, and stay set
    // until the manager is gone.
    AccountManager::_sInstance = _account.get();
    _manager = std::make_unique<ClientProcessorManager>();
    if (!_manager->Initialize() || !_manager->Startup(false))
        return "FAIL the client side did not start";
    return "OK";
}

// Gives 0 while the catalogue does not list alice. It uses _manager unchecked, so callers make
// sure first that it exists.
uint32_t LinkingPeer::friendId() { return _manager->GetClientCache()->GetPeerServerIdByName(kServingPeer); }

std::string LinkingPeer::State() {
    if (!_manager)
        return "FAIL not open";
    const uint32_t peerId = friendId();
    return "OK " + std::to_string(peerId == 0 ? -1 : _manager->GetClientCache()->GetRevisionByPeerId(peerId));
}

// Returns as soon as the delivery is accepted; its end shows later in the play's sink. On a null
// return, error holds the reason.
std::shared_ptr<LinkingPeer::Play> LinkingPeer::startPlay(uint32_t id, std::string& error) {
    ClientCache* cache = _manager ? _manager->GetClientCache() : nullptr;
    if (!cache) {
        error = "not open";
        return nullptr;
    }
    const uint32_t peerId = friendId();
    // Looked up in bob's own catalogue, so an id is unknown here until alice's delta carrying it
    // has arrived.
    std::unique_ptr<XFile> file = cache->GetMusicXFileById(peerId, id, 0);
    if (!file) {
        error = "no such file in the catalogue";
        return nullptr;
    }
    auto play = std::make_shared<Play>();
    std::unique_ptr<CacheOutputStream> stream = std::make_unique<deliverytest::MemoryOutputStream>(play->sink);
    // A player of the stored form: it names no format to convert to, so the
    // file's own bytes come.
    XMusicProfile stored = g_DefaultMusicProfile;
    // Clears a local copy; the engine's global default profile keeps its formats.
    stored.fileFormatsSupported.clear();
    if (!cache->GetClientContentCache()->AsyncWriteXFileToOutputStream(stream, peerId, kServingPeer, *file, false,
                                                                       stored, 0, 0)) {
        error = "the play was refused";
        return nullptr;
    }
    return play;
}

std::string LinkingPeer::Fetch(const std::vector<std::string>& words) {
    if (words.size() != 3)
        return "FAIL usage: fetch ID OUT";
    std::string error;
    std::shared_ptr<Play> play = startPlay(static_cast<uint32_t>(std::stoul(words[1])), error);
    if (!play)
        return "FAIL " + error;
    deliverytest::Sink& sink = *play->sink;
    std::unique_lock<std::mutex> lock(sink.mutex);
    // The lock is held again once the wait returns, so the bytes and the error below are read
    // under it. A delivery that ended with an error still answers OK, with a nonzero last value;
    // FAIL here means none ended in time.
    if (!sink.changed.wait_for(lock, std::chrono::seconds(kPlayLimitSeconds), [&] { return sink.closed; }))
        return "FAIL the delivery never ended";
    std::ofstream(words[2], std::ios::binary | std::ios::trunc) << sink.bytes;
    return "OK " + std::to_string(sink.bytes.size()) + " " + std::to_string(sink.readError);
}

// Plays add up over commands and the answer is the total: one id, then three more, gives "OK 4". A
// repeated id is a play of its own, and a refusal leaves the earlier ones queued.
std::string LinkingPeer::Queue(const std::vector<std::string>& words) {
    for (size_t i = 1; i < words.size(); ++i) {
        std::string error;
        std::shared_ptr<Play> play = startPlay(static_cast<uint32_t>(std::stoul(words[i])), error);
        if (!play)
            return "FAIL " + error;
        _queued.push_back(play);
    }
    return "OK " + std::to_string(_queued.size());
}

std::string LinkingPeer::Queued() {
    int ended = 0, errors = 0;
    for (const auto& play : _queued) {
        std::lock_guard<std::mutex> lock(play->sink->mutex);
        ended += play->sink->closed ? 1 : 0;
        // An error counts only once its play has closed, so the second number never exceeds the
        // first. "OK 4 4" means that all four ended and none cleanly.
        errors += play->sink->closed && play->sink->readError != 0 ? 1 : 0;
    }
    return "OK " + std::to_string(ended) + " " + std::to_string(errors);
}

std::string LinkingPeer::Alive() {
    if (!_manager)
        return "FAIL not open";
    std::vector<Peer> alive;
    _manager->GetAliveClientProcessors(alive);
    return "OK " + std::to_string(alive.size());
}

std::string LinkingPeer::Refresh() {
    if (!_manager)
        return "FAIL not open";
    _manager->RefreshConnections();
    return "OK";
}

std::string LinkingPeer::Links() {
    return _manager ? "OK " + std::to_string(_manager->getClientProcessorsCount()) : "FAIL not open";
}

// The manager stops first, as its deliveries write into the plays and its caches listen to the
// account. The static instance is cleared before the account is destroyed, so it never points at a
// dead object.
void LinkingPeer::Stop() {
    if (_manager) {
        _manager->Shutdown();
        _manager->WaitShutdownCompletion();
        _manager.reset();
    }
    _queued.clear();
    if (_account) {
        AccountManager::_sInstance = nullptr;
        _account.reset();
    }
    if (_configured) {
        PeerCleanup();
        _configured = false;
    }
    _session.reset();
}

}  // namespace twopeers
