// The catalogue cache's life: construction from the settings, the database
// file and its daily purge, the content cache, the demo friend, the presence
// connection and the maintenance loop.

#include "ClientCache.h"

#include "AccountManager.h"
#include "ClientCacheSql.h"
#include "FriendLinkRequests.h"
#include "ConfigManager.h"
#include "DaapServerListSource.h"
#include "TestBuddy.h"
#include "VekTrace.h"

#include <algorithm>

namespace {

constexpr int32_t kMaintenancePeriod = 86400;  // the deleted rows are purged at most once a day
constexpr int32_t kOldPeersPeriod = 900;

const ClientConfigClass& clientSettings() {
    static const ClientConfigClass builtIn;
    VEK_ASSERT(TheConfig);
    return TheConfig ? TheConfig->GetXmlDefaults().ClientConfig : builtIn;
}

}  // namespace

ClientCache::ClientCache(FriendLinkRequests& manager, const VekFilePath& databaseFolder)
    : Processor("ClientCache", 1),
      _databaseFolder(databaseFolder),
      _databasePath(databaseFolder),
      _clientProcessorManager(manager),
      _connectors(*this, nullptr) {
    VEK_ASSERT(TheConfig);
    if (TheConfig && TheConfig->GetXmlDefaults().CommonConfig.RunServer) {
        VekUtf8String screenName;
        VekUtf8String location;
        TheConfig->GetScreenName(screenName);
        TheConfig->GetLocation(location);
        _localPeer = Peer(screenName.GetText(), location.GetText());
        if (_localPeer.location.empty())
            VEK_ERROR("Local Peer Name not set!!!");
    }
    VekPathUtils::AppendToPath(_databasePath, VekFilePath(kFileName));

    const ClientConfigClass& settings = clientSettings();
    _peerOnlineThreshold =
        std::max(3 * static_cast<int>(settings.PeerListUpdateInterval), 60) + _peerMaintenanceInterval;
    VEK_ASSERT(_retryIntervalBetweenDatabaseRequests > _peerMaintenanceInterval);

    if (TheConfig) {
        TheConfig->GetMusicClients(_musicClients);
        TheConfig->GetPhotoClients(_photoClients);
    }
    const bool dlnaTesting = settings.DLNATesting;
    g_DefaultMusicProfile.isDefault = true;
    g_DefaultMusicProfile.profileName = "Default";
    g_DefaultMusicProfile.playerName = dlnaTesting ? "DLNA Tester" : "Default";
    g_DefaultMusicProfile.fileFormatsSupported = {FILETYPE_MP3};
    if (dlnaTesting)
        g_DefaultMusicProfile.fileFormatsSupported.push_back(FILETYPE_WMA);
    g_DefaultMusicProfile.bitRateThreshold = dlnaTesting ? 880 : 160;
    g_DefaultMusicProfile.requestedBitRate = dlnaTesting ? 880 : 160;
    g_DefaultMusicProfile.vbrSupported = false;
    g_DefaultMusicProfile.twoByteHack = false;
    g_DefaultMusicProfile.maxAlbumArtSize = 0;
    g_DefaultMusicProfile.transcodeFudgeFactor = 0;
    static const uint32_t kPhotoSides[XPHOTO_MAX_IMAGE_SIZE] = {120, 600, 1024};
    for (int size = 0; size < XPHOTO_MAX_IMAGE_SIZE; ++size) {
        XPhotoProfile& profile = g_DefaultPhotoProfile[size];
        profile.isDefault = true;
        profile.profileName = "Default";
        profile.playerName = "Default";
        profile.fileFormatsSupported = {FILETYPE_PNG, FILETYPE_JPEG};
        profile.imageSize = static_cast<XPhotoImageSize>(size);
        profile.maxWidth = kPhotoSides[size];
        profile.maxHeight = kPhotoSides[size];
        profile.chunkingSupported = false;
    }

    VEK_INFO("ClientCache using peerOnlineThreshold = %d sec. - Alive maintenance interval = %d sec.  - Db req. "
             "interval = %d - max update request = %d",
             _peerOnlineThreshold, _aliveMaintenanceInterval, _retryIntervalBetweenDatabaseRequests,
             _clientProcessorManager.GetMaxClientProcessors());
}

ClientCache::~ClientCache() {
    // The presence slot goes first, so that no presence arrives in a cache
    // being taken apart.
    _connectors.DisconnectAll();
    if (TheTestBuddy == _testBuddy.get())
        TheTestBuddy = nullptr;
}

std::unique_ptr<ClientContentCache> ClientCache::createContentCache(const VekFilePath& databaseFolder,
                                                                    unsigned long maxCacheSizeMB) {
    // The same receive time-out the friend links are configured with.
    const uint32_t receiveTimeoutMs = TheConfig != nullptr ? TheConfig->GetXmlDefaults().ClientConfig.ZdpReceiveTimeout
                                                           : ClientContentCache::kDefaultZdpReceiveTimeoutMs;
    return std::make_unique<ClientContentCache>(_clientProcessorManager, *this, databaseFolder, maxCacheSizeMB,
                                                receiveTimeoutMs);
}

bool ClientCache::Initialize() {
    VEK_INFO("ClientCache:Initialize() starts");
    std::unique_lock<std::mutex> lock(_mutex);
    if (IsInitialized())
        return true;
    if (!InitializeDatabase(_databasePath, kSchemaVersion))
        return false;
    _clientContentCache = createContentCache(_databaseFolder, clientSettings().MaxContentCacheMBytes);
    if (!_clientContentCache || !_clientContentCache->Initialize())
        return false;
    VEK_INFO("ClientCache:Initialize() done");
    if (!Processor::Initialize())
        return false;

    VekUtf8String screenName;
    if (TheConfig)
        TheConfig->GetScreenName(screenName);
    _testBuddy = std::make_unique<TestBuddy>(screenName.GetText(), TestBuddy::kLocation);
    TheTestBuddy = _testBuddy.get();
    if (isDemoEnabled()) {
        lock.unlock();
        std::vector<PeerWithState> none;
        ReceivePeerServersWithState(none);  // the demo friend joins the empty list
        const uint32_t demoId = _testBuddy->GetPeerId();
        if (verifyOrChangeDatabaseSignature(demoId, _testBuddy->peerState.databaseSignature)) {
            if (const XFileSetDelta* demo = _testBuddy->GetXFileSetDelta())
                writeXFileSetDelta(demoId, demo->server, *demo);
        }
        lock.lock();
    }

    VEK_ASSERT(_connectors.IsEmpty());
    VEK_ASSERT(AccountManager::_sInstance);
    if (AccountManager::_sInstance)
        _connectors.Connect(AccountManager::_sInstance->_presenceUpdateSignal, &ClientCache::onXmppPresenceUpdate);
    return true;
}

bool ClientCache::InitializeTables(DatabaseHandle& handle) {
    for (const clientdb::SchemaStatement& statement : clientdb::kSchema) {
        if (!handle.Execute(statement.sql, __LINE__, __FILE__)) {
            VEK_ERROR("ClientCache::InitializeTables(): SQL error");
            return false;
        }
    }
    return true;
}

bool ClientCache::PostInitializationProcessing(DatabaseHandle& handle, bool isNew) {
    if (isNew || now() - GetMaintenanceDate() <= kMaintenancePeriod)
        return true;
    VEK_DEBUG("ClientCache::PostInitializationProcessing(): starting maintenance...");
    // Deleted rows stay for the revision queries until this purge; a media
    // row goes with its file through the trigger.
    static const char* const kPurge[] = {
        "delete from XFILES where RevisionDeleted is not null",
        "delete from LISTS where RevisionDeleted is not null",
        "delete from LISTITEMS where RevisionDeleted is not null",
    };
    for (const char* sql : kPurge) {
        if (!handle.Execute(sql, __LINE__, __FILE__)) {
            VEK_ERROR("ClientCache::PostInitializationProcessing(): SQL error");
            return false;
        }
    }
    if (!SetMaintenanceDate(handle))
        return false;
    VEK_DEBUG("ClientCache::PostInitializationProcessing(): ... finishing maintenance");
    return true;
}

bool ClientCache::Process(int threadIndex) {
    VEK_ASSERT(0 == threadIndex);
    if (!IsInitialized())
        return false;
    VEK_INFO("ClientCache:Process() starts");
    ClientContentCache* contentCache = GetClientContentCache();
    if (!contentCache || !contentCache->Startup(false)) {
        VEK_ERROR("ClientCache::Process() failing because ClientContentCache().Startup() failed");
        return false;
    }
    RegisterSubProcessor(*contentCache);

    int32_t lastOldPeersCheck = now();
    int32_t lastAliveStamp = lastOldPeersCheck;
    while (!MustShutdown()) {
        const int32_t passStart = now();
        requestDatabaseUpdates();
        if (now() - lastOldPeersCheck > kOldPeersPeriod) {
            checkOldPeers();
            lastOldPeersCheck = now();
        }
        if (now() - lastAliveStamp > _aliveMaintenanceInterval) {
            updatePeersWithAliveConnection();
            lastAliveStamp = now();
        }
        VEK_ASSERT(_peerMaintenanceInterval > 0);
        const int32_t wait = passStart + _peerMaintenanceInterval - now();
        if (wait > 0)
            WaitMustShutdownOrTimeout(wait);
    }
    VEK_INFO("ClientCache::Process() returns");
    return true;
}

ClientContentCache* ClientCache::GetClientContentCache() {
    std::lock_guard<std::mutex> lock(_mutex);
    return _clientContentCache.get();
}

DaapServerList* ClientCache::GetDaapServerList() {
    DaapServerListSource* servers = _clientProcessorManager.GetHttpPeerServerManager();
    if (servers)
        return servers->GetDaapServerList();
    auto* list = new DaapServerList();
    list->servers.emplace();
    return list;
}

bool ClientCache::isDemoEnabled() const { return TheTestBuddy && TheConfig && TheConfig->GetHalvaneDemoEnabled(); }

bool ClientCache::isDemoPeerId(uint32_t peerId) const {
    return isDemoEnabled() && TheTestBuddy->GetPeerId() == peerId;
}

int32_t ClientCache::now() { return clientdb::Now(); }
