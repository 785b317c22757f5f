// The catalogue cache's life: construction of its parts from the settings,
// the database file and its daily purge, the content cache, the demo friend,
// the presence connection and the maintenance loop.

#include "ClientCache.h"

#include "AccountManager.h"
#include "ClientDatabaseSql.h"
#include "FriendLinkRequests.h"
#include "ConfigManager.h"
#include "DaapServerListSource.h"
#include "VekTrace.h"

#include <algorithm>

namespace {

constexpr int32_t kMaintenancePeriod = 86400;  // the deleted rows are purged at most once a day
// Seconds between two calls of checkOldPeers in the maintenance loop.
constexpr int32_t kOldPeersPeriod = 900;

// Falls back to a static set of default settings when there is no configuration. Being static, it
// keeps the returned reference valid for the constructor's initializers that read from it.
const ClientConfigClass& clientSettings() {
    static const ClientConfigClass builtIn;
    VEK_ASSERT(TheConfig);
    return TheConfig ? TheConfig->GetXmlDefaults().ClientConfig : builtIn;
}

// The local peer (screen name and location) when this computer serves.
Peer localPeerOfSettings() {
    // Stays empty when there is no configuration or this computer does not serve.
    Peer local;
    if (TheConfig && TheConfig->GetXmlDefaults().CommonConfig.RunServer) {
        VekUtf8String screenName;
        VekUtf8String location;
        TheConfig->GetScreenName(screenName);
        TheConfig->GetLocation(location);
        local = Peer(screenName.GetText(), location.GetText());
        if (local.location.empty())
            VEK_ERROR("Local Peer Name not set!!!");
    }
    return local;
}

}  // namespace

// The parts share this object's database, mutex and file changes. _sources receives references to
// _friends and _updates before those are constructed, so its constructor may keep them but not use
// them. The online threshold is three list updates, at least 60 seconds, plus one maintenance
// interval: an update interval of 15 gives 60 and one of 40 gives 120, before the interval is
// added.
ClientCache::ClientCache(FriendLinkRequests& manager, const VekFilePath& databaseFolder)
    : Processor("ClientCache", 1),
      _sources(manager, _friends, _updates),
      _databaseFolder(databaseFolder),
      _databasePath(databaseFolder),
      _clientProcessorManager(manager),
      _friends(*this, *this, _mutex, _fileChanges, manager, [this] { return GetClientContentCache(); }, _sources,
               localPeerOfSettings(),
               std::max(3 * static_cast<int>(clientSettings().PeerListUpdateInterval), 60) + _peerMaintenanceInterval,
               _aliveMaintenanceInterval),
      _profiles(_friends, clientSettings().DLNATesting),
      _updates(*this, *this, _mutex, _fileChanges, _friends, manager, _sources,
               [this] { return GetClientContentCache(); }, [this] { WakeRound(); }),
      _browse(*this, *this, _mutex, _fileChanges, _friends),
      _connectors(*this, nullptr) {
    VEK_ASSERT(TheConfig);
    VekPathUtils::AppendToPath(_databasePath, VekFilePath(kFileName));
    // A retry interval longer than the loop's period keeps a friend from being asked again on the
    // very next regular pass while its answer is still under way.
    VEK_ASSERT(_updates.RetryInterval() > _peerMaintenanceInterval);
    VEK_INFO("ClientCache using peerOnlineThreshold = %d sec. - Alive maintenance interval = %d sec.  - Db req. "
             "interval = %d - max update request = %d",
             _friends.PeerOnlineThreshold(), _aliveMaintenanceInterval, _updates.RetryInterval(),
             _clientProcessorManager.GetMaxClientProcessors());
}

ClientCache::~ClientCache() {
    // The presence slot goes first, so that no presence arrives in a cache
    // being taken apart.
    _connectors.DisconnectAll();
}

std::unique_ptr<ClientContentCache> ClientCache::createContentCache(const VekFilePath& databaseFolder,
                                                                    unsigned long maxCacheSizeMB) {
    // The same receive time-out the friend links are configured with.
    const uint32_t receiveTimeoutMs = TheConfig != nullptr ? TheConfig->GetXmlDefaults().ClientConfig.ZdpReceiveTimeout
                                                           : ClientContentCache::kDefaultZdpReceiveTimeoutMs;
    return std::make_unique<ClientContentCache>(_clientProcessorManager, *this, databaseFolder, maxCacheSizeMB,
                                                receiveTimeoutMs);
}

// Opens the database, clears old online marks, creates the content cache, then lets the demo
// friend and the presence signal in. The mutex is held for nearly all of it, so
// GetClientContentCache, which locks it too, must not be called here. A second call returns true
// without doing anything.
bool ClientCache::Initialize() {
    VEK_INFO("ClientCache:Initialize() starts");
    std::unique_lock<std::mutex> lock(_mutex);
    if (IsInitialized())
        return true;
    if (!InitializeDatabase(_databasePath, kSchemaVersion))
        return false;
    {
        // Before anything can list a friend: after a sign-out and a sign-in
        // as another account, the first account's friends would otherwise
        // stay listed and served until their marks aged.
        DatabaseHandle handle(*GetDatabase());
        if (!_friends.forgetOnlineStateUnderLock(handle))
            return false;
    }
    _clientContentCache = createContentCache(_databaseFolder, clientSettings().MaxContentCacheMBytes);
    if (!_clientContentCache || !_clientContentCache->Initialize())
        return false;
    VEK_INFO("ClientCache:Initialize() done");
    if (!Processor::Initialize())
        return false;

    VekUtf8String screenName;
    if (TheConfig)
        TheConfig->GetScreenName(screenName);
    _sources.MakeDemo(screenName.GetText());
    if (DemoFriendSource* demo = _sources.Demo()) {
        // A std::mutex is not recursive, so it is released around calls that may take it
        // themselves, and taken back for the rest of the set-up.
        lock.unlock();
        std::vector<PeerWithState> none;
        ReceivePeerServersWithState(none);  // the demo friend joins the empty list
        demo->WriteCatalogue();
        lock.lock();
    }

    VEK_ASSERT(_connectors.IsEmpty());
    VEK_ASSERT(AccountManager::_sInstance);
    // Connected last, so that a presence arrives only once the tables, the content cache and the
    // demo friend are in place.
    if (AccountManager::_sInstance)
        _connectors.Connect(AccountManager::_sInstance->_presenceUpdateSignal, &ClientCache::onXmppPresenceUpdate);
    return true;
}

// Runs the schema statements in the order of their table and stops at the first failure.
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
    // A new database has nothing to purge. With the last purge at 1000000, the next one is due
    // from 1086401 on, as exactly one day still counts as too early.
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
    // Stamped only after all three deletes have succeeded, so a purge that failed is due again the
    // next time.
    if (!SetMaintenanceDate(handle))
        return false;
    VEK_DEBUG("ClientCache::PostInitializationProcessing(): ... finishing maintenance");
    return true;
}

// The loop of the cache's single thread: start the content cache, then until shutdown ask lagging
// friends, run the two slower chores when they are due, and wait out the rest of the period. A
// content cache that fails to start ends the thread's work with false.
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

    // Both timers start at the present, so neither chore runs in the first pass unless that pass
    // itself outlasts the interval.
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
        // Measured from the start of the pass, so the work counts towards the period: with a
        // period of 20 seconds, a pass of 5 waits 15 more and a pass of 25 goes straight into the
        // next. The wake-up from an applied delta with more to come cuts this wait short.
        const int32_t wait = passStart + _peerMaintenanceInterval - now();
        if (wait > 0)
            WaitMustShutdownOrTimeout(wait);
    }
    VEK_INFO("ClientCache::Process() returns");
    return true;
}

// Takes the mutex, so callers must not hold it. The cache keeps ownership of the object, and the
// result is null before Initialize has created it.
ClientContentCache* ClientCache::GetClientContentCache() {
    std::lock_guard<std::mutex> lock(_mutex);
    return _clientContentCache.get();
}

DaapServerList* ClientCache::GetDaapServerList() {
    DaapServerListSource* servers = _clientProcessorManager.GetHttpPeerServerManager();
    if (servers)
        return servers->GetDaapServerList();
    auto* list = new DaapServerList();
    // Makes the list present but empty, so that a reader finds zero servers and not an absent
    // list.
    list->servers.emplace();
    return list;
}

int32_t ClientCache::now() { return clientdb::Now(); }
