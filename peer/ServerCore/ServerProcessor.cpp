/*
 * Registers the local library with the connection server and serves the friends who then connect.
 * Initialize starts the file server, which owns the databases, before the base class is
 * initialised. An accept command announces signature, revision, load and file counts; the
 * signature and revision are remembered under _mutex, so that the abort callback of the following
 * wait can tell when the database has been reset. Each accepted rendezvous goes to a transient
 * thread, which runs a ServerConnectionProcessor until shutdown or until the connection is stale.
 */
#include "ServerProcessor.h"

#include "AbortOnShutdownOrDatabaseChangeCallback.h"
#include "BuddyList.h"
#include "ConfigManager.h"
#include "FileServer.h"
#include "OwnRegistration.h"
#include "PeerCounters.h"
#include "ServerConnectionProcessor.h"
#include "VekPortC.h"
#include "VekTrace.h"

#include <algorithm>
#include <arpa/inet.h>

int ServerProcessor::RegistrationThreadCount() {
    const int configured =
        TheConfig ? TheConfig->GetXmlDefaults().InternalConfig.ServerRegistrationCount : 0;
    // Zero, a negative number or a missing configuration all give one thread.
    return configured > 0 ? configured : 1;
}

uint8_t ServerProcessor::Load(int servedRequests, int receivedFiles) {
    // Negative counters count as 0. The cap is applied before the cast, because a sum of 256
    // narrowed to eight bits would become 0 and a busy peer would look idle.
    const int load = kLoadPerServedRequest * std::max(servedRequests, 0) +
                     kLoadPerReceivedFile * std::max(receivedFiles, 0);
    return static_cast<uint8_t>(std::min(load, kMaxLoad));
}

bool ServerProcessor::SomethingShared() {
    return TheConfig->GetMusicFileSharingType() != ConfigManager::FileSharing_None ||
           TheConfig->GetPhotoFileSharingType() != ConfigManager::FileSharing_None;
}

ServerProcessor::ServerProcessor(const Peer& localPeer)
    : PeerProcessor("ServerProcessor", true, localPeer, RegistrationThreadCount()) {}

ServerProcessor::~ServerProcessor() {
    // The file server starts while this processor initialises, before the
    // engine starts it: a run stopped in between never stopped or waited for
    // it, and its threads would outlive it.
    if (_fileServer && _fileServer->HasThreads()) {
        _fileServer->Shutdown();
        _fileServer->WaitShutdownCompletion();
    }
}

std::unique_ptr<Processor> ServerProcessor::Create(const Peer& localPeer) {
    return std::make_unique<ServerProcessor>(localPeer);
}

bool ServerProcessor::Initialize() {
    if (IsInitialized())
        return true;
    TheConfig->SetLastFileScanStatus(ConfigManager::FileScan_serverStarted);
    VEK_INFO("Server Processor::Initialize() starts");
    VekUtf8String screenName, location;
    TheConfig->GetScreenName(screenName);
    TheConfig->GetLocation(location);
    const Peer local(screenName.c_str(), location.c_str());
    // Kept if it exists already, so a second Initialize after a failed start uses the same file
    // server again.
    if (!_fileServer)
        _fileServer = std::make_unique<FileServer>(
            local, TheConfig->GetDatabaseFolder(), TheConfig->GetServerRescanInterval(),
            TheConfig->GetXmlDefaults().ServerConfig.MaxScanDelta);
    // The file server must be up before the base class is initialised, since the accept command
    // and the abort callback read its database. It is registered as a sub-processor only once it
    // has started.
    if (!_fileServer->Startup(false))
        return false;
    RegisterSubProcessor(*_fileServer);
    VEK_INFO("Server Processor::Initialize() done");
    return PeerProcessor::Initialize();
}

void ServerProcessor::readDatabaseState(int32_t& signature, unsigned& revision) {
    LocalFileDatabase& database = _fileServer->GetDatabase();
    signature = database.GetCurrentSignature();
    revision = database.GetCurrentRevision();
}

// Reads into locals and leaves _databaseSignature alone. That member holds what was last
// announced, and overwriting it here would hide the very change the abort callback looks for.
int32_t ServerProcessor::CurrentDatabaseSignature() {
    int32_t signature = 0;
    unsigned revision = 0;
    readDatabaseState(signature, revision);
    return signature;
}

bool ServerProcessor::ReadyToRegister() {
    if (SomethingShared())
        return true;
    // Connecting only to announce nothing would make the server close on us
    // and the loop connect again at once, for as long as nothing is shared.
    VEK_INFO("ServerProcessor: nothing is shared; registering again in %u s",
             static_cast<unsigned>(kNothingSharedWaitMilliSeconds / 1000));
    const uint32_t start = _Port_GetMilliSeconds();
    while (!MustShutdown()) {
        // Unsigned subtraction stays right when the millisecond counter wraps: from 4294967290 to
        // 10 gives 16 ms waited.
        const uint32_t waited = _Port_GetMilliSeconds() - start;
        if (waited >= kNothingSharedWaitMilliSeconds)
            break;
        VEK_DEBUG("ServerProcessor: %u ms left before the next registration",
                  static_cast<unsigned>(kNothingSharedWaitMilliSeconds - waited));
        // Waits in short steps so that a shutdown ends the pause early. What is shared is not
        // looked at again in this loop, so the method returns false even if sharing was switched
        // on meanwhile.
        WaitMustShutdownOrTimeout(1);
    }
    return false;
}

void ServerProcessor::CommandDelivered() {
    OwnRegistration::Announce();
}

bool ServerProcessor::GetRendezVousServerCommand(CommandMessage& out, uint16_t localTcpPortN,
                                                 uint16_t localUdpPortN, uint32_t timeout) {
    VEK_ASSERT(IsMyRoleServer());
    PeerCounters& counters = PeerCounters::_gInstance;
    const uint8_t load = Load(counters.GetCounter(PeerCounters::kServedFileRequests),
                              counters.GetCounter(PeerCounters::kReceivedFiles));
    const int32_t musicFiles = TheConfig->GetFileCountEstimate(XMEDIA_TYPE_MUSIC);
    // An estimate of -1 means there is no music count to pack, so only the low seven bits of the
    // load are sent.
    const uint32_t packedLoad =
        musicFiles == -1 ? (load & 0x7Fu)
                         : PeerState::ComputePeerLoad(load, static_cast<uint32_t>(musicFiles));

    BuddyList buddies;
    TheConfig->GetBuddyList(buddies);
    std::vector<std::string> names;
    buddies.GetNames(names);
    VekUtf8String password;
    TheConfig->GetPassword(password);

    PeerState state;
    // A copy taken under the lock: another registration thread may store a newer revision in the
    // member once the lock is released.
    unsigned revision = 0;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // Stored in the members and copied into the state under one lock, so the callback made by
        // CreateReadAbortCallback cannot pick up a signature from one announcement and a revision
        // from another.
        readDatabaseState(_databaseSignature, _databaseRevision);
        revision = _databaseRevision;
        state.databaseSignature = _databaseSignature;
        state.databaseRevision = _databaseRevision;
        state.peerLoad = packedLoad;
        state.mediaTypes = 0;
        const auto count = [](XMediaType type, int32_t (ConfigManager::*estimate)(XMediaType) const) {
            // An estimate of -1 becomes 0 here; cast directly to unsigned it would be announced as
            // 4294967295 files.
            return static_cast<uint32_t>(std::max((TheConfig->*estimate)(type), 0));
        };
        if (TheConfig->GetMusicFileSharingType() != ConfigManager::FileSharing_None) {
            state.mediaTypes |= XMEDIA_TYPE_MUSIC;
            state.musicFiles = count(XMEDIA_TYPE_MUSIC, &ConfigManager::GetFileCountEstimate);
            state.musicCollectionFiles =
                count(XMEDIA_TYPE_MUSIC, &ConfigManager::GetCollectionCountEstimate);
        }
        if (TheConfig->GetPhotoFileSharingType() != ConfigManager::FileSharing_None) {
            state.mediaTypes |= XMEDIA_TYPE_PHOTO;
            state.photoFiles = count(XMEDIA_TYPE_PHOTO, &ConfigManager::GetFileCountEstimate);
            state.photoCollectionFiles =
                count(XMEDIA_TYPE_PHOTO, &ConfigManager::GetCollectionCountEstimate);
        }
    }
    // Sharing can be switched off after ReadyToRegister said yes, so it is checked again; in that
    // case nothing is written to out.
    if (state.mediaTypes == 0)
        return false;
    Command::FormatAcceptCommand(out.Encoded(), GetPeer(), password.c_str(), names,
                                 LocalEnd(localTcpPortN, localUdpPortN), timeout, state);
    return revision <= 1;
}

std::unique_ptr<AbortCallback> ServerProcessor::CreateReadAbortCallback() {
    // The same lock as in GetRendezVousServerCommand, so the callback gets a signature and
    // revision that belong together.
    std::lock_guard<std::mutex> lock(_mutex);
    return std::make_unique<AbortOnShutdownOrDatabaseChangeCallback>(*this, _databaseSignature,
                                                                     _databaseRevision);
}

bool ServerProcessor::GetConnectionServerAddress(uint32_t& addressN, uint16_t& tcpPortN,
                                                 uint16_t& udpPortN) {
    addressN = TheConfig->GetConnectionServerResolvedIp();
    const auto& server = TheConfig->GetXmlDefaults().CommonConfig.ConnectionServer;
    // Ports are handed out in network byte order, while the configuration holds them in host
    // order; on a little-endian machine 80 (0x0050) becomes 0x5000.
    tcpPortN = htons(static_cast<uint16_t>(server.TcpPort));
    udpPortN = htons(static_cast<uint16_t>(server.UdpPort));
    return true;
}

bool ServerProcessor::ResetConnectionServerAddress() {
    const auto& server = TheConfig->GetXmlDefaults().CommonConfig.ConnectionServer;
    uint32_t serverN = 0, localN = 0;
    std::string gatewayMac;
    // The resolved address is stored only if the host was reached; when either step fails the
    // caller gets false. GetConnectionServerAddress later hands out the stored value.
    if (!SocketUtilities::GetLocalInterfaceToReachHost(
            server.Name.c_str(), static_cast<uint16_t>(server.TcpPort), serverN, localN,
            gatewayMac) ||
        !TheConfig->SetConnectionServerResolvedIp(serverN)) {
        VEK_ERROR("Failed to reser Connection Server address");
        return false;
    }
    return true;
}

void ServerProcessor::ProcessRendezVousResponse(std::unique_ptr<PeerRendezVous> rendezVous) {
    VEK_INFO("ServerProcessor starting transient thread for connection processing");
    if (!StartTransientThread(new ServerProcessorThreadArgs(std::move(rendezVous))))
        VEK_ERROR("ServerProcessor failed to start transient thread");
}

std::unique_ptr<ServerConnectionProcessor> ServerProcessor::createConnectionProcessor(
    std::unique_ptr<PeerRendezVous> rendezVous) {
    // The new processor only borrows the databases of the file server, so it must be gone before
    // _fileServer is.
    return std::make_unique<ServerConnectionProcessor>(
        std::move(rendezVous), _fileServer->GetDatabase(), _fileServer->GetPhotoCacheDatabase());
}

bool ServerProcessor::TransientThreadProcess(ThreadArg* arg) {
    // Takes ownership first, so the argument is freed on every way out, including a wrong type or
    // a missing rendezvous.
    std::unique_ptr<ThreadArg> owned(arg);
    VEK_INFO("ServerProcessor transient thread for connection processing has started");
    auto* args = dynamic_cast<ServerProcessorThreadArgs*>(owned.get());
    VEK_ASSERT(args != nullptr);
    std::unique_ptr<PeerRendezVous> rendezVous = args ? args->TakeRendezVous() : nullptr;
    if (!rendezVous || !_fileServer)
        return false;
    std::unique_ptr<ServerConnectionProcessor> connection =
        createConnectionProcessor(std::move(rendezVous));
    if (!connection->Startup(false)) {
        VEK_ERROR("ServerConnectionProcessor failed to startup");
        // The flag follows the latest attempt: set when the connection could not be started,
        // cleared as soon as one has.
        SetRendezVousFailure(true);
        return false;
    }
    VEK_INFO("ServerConnectionProcessor started up");
    SetRendezVousFailure(false);
    // The empty body is intended, as the condition does the work: it sleeps up to
    // kConnectionCheckSeconds, then leaves on shutdown or a stale connection.
    while (!WaitMustShutdownOrTimeout(kConnectionCheckSeconds) && !connection->IsConnectionStale()) {
    }
    // Needed for a stale connection too: the serving threads use the object, so they are told to
    // stop and waited for before it is destroyed on return.
    connection->Shutdown();
    connection->WaitShutdownCompletion();
    VEK_INFO("ServerConnectionProcessor has shutdown");
    return true;
}
