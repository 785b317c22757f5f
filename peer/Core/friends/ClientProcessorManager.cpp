/*
 * Keeps at most one client processor per peer in a map guarded by _mapMutex, made when a request
 * first needs it and retired when idle. Requests run through withProcessor under that lock, so a
 * processor cannot leave the map halfway through one. Slow shutdowns work on processors already
 * moved out of the map, with the lock released. Thread 0 starts the catalogue cache and the
 * per-friend servers, then stays in the list loop, while thread 1 does the retiring. A refresh
 * drops the processors and sets a flag that ends a blocking read. Initialize has to succeed before
 * Process runs.
 */
#include "ClientProcessorManager.h"

#include "AbortOnShutdownCallback.h"
#include "ClientCache.h"
#include "ConfigManager.h"
#include "VekPortC.h"
#include "VekTrace.h"

#include <strings.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

// Ends a blocking read on shutdown and when a refresh was asked for (the
// flag is consumed: the list loop then renews its connection).
class AbortOnShutdownOrRefresh : public AbortOnShutdownCallback {
public:
    explicit AbortOnShutdownOrRefresh(ClientProcessorManager& owner)
        : AbortOnShutdownCallback(owner), _manager(owner) {}
    bool MustAbort() override {
        // Shutdown is tested first, so during a shutdown the flag is left unread. Reading clears
        // it, so one refresh ends one read and not the later ones too.
        return AbortOnShutdownCallback::MustAbort() || _manager.GetAndResetRefreshConnectionsFlag();
    }

private:
    ClientProcessorManager& _manager;
};

// How long a processor's shutdown may take before it is reported as too long.
constexpr time_t kSlowShutdownSeconds = 4;

}  // namespace

// Orders by screen name, then by location, both without regard to case. "Anna"/"home" and
// "anna"/"HOME" give false in both directions and so count as the same peer, while "Anna"/"home"
// sorts before "Anna"/"work".
bool ClientProcessorManager::ActivePeerComp::operator()(const Peer& a, const Peer& b) const {
    const int names = strcasecmp(a.screenName.c_str(), b.screenName.c_str());
    if (names != 0)
        return names < 0;
    return strcasecmp(a.location.c_str(), b.location.c_str()) < 0;
}

// Asks for two threads, matching the two roles in Process. `servers` may be null: startServers
// then warns and still succeeds.
ClientProcessorManager::ClientProcessorManager(ClientLocalServerFactory* servers)
    : ClientSideMember("ClientProcessorManager", 2), _servers(servers) {}

// The order matters: the web servers go first, then the processors, then the per-friend servers,
// and last the cache that both kinds of server were given by reference.
ClientProcessorManager::~ClientProcessorManager() {
    _webServers.reset();
    ProcessorMap processors;
    {
        std::lock_guard<std::mutex> lock(_mapMutex);
        // Emptying the map by a swap lets the waits below run without the lock, so a processor
        // thread or caller that needs _mapMutex meanwhile is not blocked.
        processors.swap(_processors);
    }
    for (auto& entry : processors) {
        entry.second->Shutdown();
        // A processor whose threads never started has nothing to wait for.
        if (entry.second->HasThreads())
            entry.second->WaitShutdownCompletion();
        UnRegisterSubProcessor(*entry.second);
    }
    processors.clear();
    {
        std::lock_guard<std::mutex> lock(_retiredMutex);
        // Processors parked by deleteClientProcessor are freed here, after their threads were
        // already waited for.
        _retired.clear();
    }
    _peerServers.reset();
    _clientCache.reset();
}


std::unique_ptr<AbortCallback> ClientProcessorManager::CreateReadAbortCallback() {
    return std::make_unique<AbortOnShutdownOrRefresh>(*this);
}

// Repeated calls after a success return at once. The cache has to be initialised before
// startServers, which takes the content cache from it.
bool ClientProcessorManager::Initialize() {
    if (IsInitialized())
        return true;
    VEK_INFO("ClientProcessorManager::Initialize() starts");
    const VekFilePath folder = TheConfig->GetDatabaseFolder();
    if (folder.IsEmpty()) {
        VEK_ERROR("FAILURE: DatabaseFolder needs to be specified");
        return false;
    }
    _clientCache = std::make_unique<ClientCache>(*this, folder);
    if (!_clientCache->Initialize()) {
        VEK_ERROR("FAILURE: could not initialize() ClientCache");
        return false;
    }
    if (!startServers())
        return false;
    for (int pause = 0; pause < 8; ++pause)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    VEK_INFO("ClientProcessorManager::Initialize() done");
    return Processor::Initialize();
}

// Not every missing part is a failure. Without a factory, or without a per-friend server manager,
// this warns and returns true; a missing content cache, missing web servers or a per-friend
// manager that fails to initialise make Initialize fail.
bool ClientProcessorManager::startServers() {
    if (!_servers) {
        VEK_WARNING("ClientProcessorManager::Initialize(): no local servers wired in");
        return true;
    }
    // The catalogue cache made its content cache when it was initialised,
    // and keeps it until it is deleted, after the servers.
    ClientContentCache* content = _clientCache->GetClientContentCache();
    if (!content) {
        VEK_ERROR("FAILURE: ClientCache has no ClientContentCache for the local servers");
        return false;
    }
    _webServers = _servers->StartWebServers(*_clientCache, *content);
    if (!_webServers)
        return false;
    _peerServers = _servers->CreatePeerServerManager(*_clientCache, *content);
    if (!_peerServers) {
        VEK_WARNING("ClientProcessorManager::Initialize(): no per-friend server manager wired in");
        return true;
    }
    if (!_peerServers->Initialize()) {
        VEK_ERROR("FAILURE: could not initialize() HttpPeerServerManager");
        return false;
    }
    return true;
}

// -1 means not yet set. The value is static, so all managers in the process share it.
std::atomic<time_t> ClientProcessorManager::_lastAuthenticationError{-1};

void ClientProcessorManager::ResetProcessStartForTest() { _lastAuthenticationError = -1; }

// Thread 1 spends its life in the retirement loop; thread 0 starts the cache and servers and then
// runs the list loop. Any other index is refused.
bool ClientProcessorManager::Process(int threadIndex) {
    time_t unset = -1;
    // Only -1 is replaced, so whichever thread comes first sets the start time and later calls
    // leave the value alone. A failed exchange writes the current value into `unset`, which is why
    // a local variable is used.
    _lastAuthenticationError.compare_exchange_strong(unset, ClientProcessor::Now());
    VEK_ASSERT(IsInitialized());
    if (threadIndex == 1) {
        processInactiveClientProcessors();
        return true;
    }
    VEK_ASSERT(0 == threadIndex);
    if (threadIndex != 0)
        return false;
    VEK_INFO("ClientProcessorManager::Process() starts");
    if (!_clientCache || !_clientCache->Startup(false)) {
        VEK_ERROR("ClientProcessorManager::Process(): ClientCache FAILED TO Process()");
        return false;
    }
    // Registered only once its Startup has succeeded; the per-friend servers below follow the same
    // rule.
    RegisterSubProcessor(*_clientCache);
    if (_peerServers) {
        if (!_peerServers->Startup(false)) {
            VEK_ERROR("ClientProcessorManager::Process(): HttpPeerServerManager failed to Process()");
            return false;
        }
        RegisterSubProcessor(*_peerServers);
    }
    listLoop();
    VEK_INFO("ClientProcessorManager::Process() returns");
    return true;
}

// Waits in short steps so that a shutdown ends the wait early. True means shutdown, false that the
// deadline passed; a deadline already reached skips the wait but still reports a shutdown.
bool ClientProcessorManager::waitUntil(uint32_t deadline) {
    while (!_Port_DeadlineReached(deadline, _Port_GetMilliSeconds()))
        if (WaitMustShutdownOrTimeout(1))
            return true;
    return MustShutdown();
}

// Returns only after the removed processors have been shut down and their threads have ended, so
// it can block for a while. The flag is set first, so the list loop's read can be broken off while
// that is still going on.
void ClientProcessorManager::RefreshConnections() {
    {
        std::lock_guard<std::mutex> lock(_refreshMutex);
        _refreshRequested = true;
    }
    deleteAllClientProcessors();
}

// Reads and clears under one lock, so a refresh asked for at the same moment is either returned
// now or kept for the next call. Several refreshes before a read count as one.
bool ClientProcessorManager::GetAndResetRefreshConnectionsFlag() {
    bool requested = false;
    {
        std::lock_guard<std::mutex> lock(_refreshMutex);
        requested = _refreshRequested;
        _refreshRequested = false;
    }
    if (requested)
        VEK_WARNING("Resetting connection refresh flag");
    return requested;
}

// ---- processors ----

std::unique_ptr<ClientProcessor> ClientProcessorManager::newClientProcessor(const Peer& peer) {
    return std::make_unique<ClientProcessor>(*this, peer);
}

// The caller must hold _mapMutex, and the pointer is good only while it stays held, since another
// thread may retire the processor afterwards. Null when the peer has none.
ClientProcessor* ClientProcessorManager::getClientProcessor(const Peer& peer) {
    const auto found = _processors.find(peer);
    return found == _processors.end() ? nullptr : found->second.get();
}

// Takes _mapMutex itself, so it must not be called with that lock held. The count may be out of
// date as soon as it returns.
int ClientProcessorManager::getClientProcessorsCount() {
    std::lock_guard<std::mutex> lock(_mapMutex);
    return static_cast<int>(_processors.size());
}

// Must be called without _mapMutex. True means that the peer had an entry in the map or that a new
// one started; in the first case another thread may have inserted it and still be in its Startup.
bool ClientProcessorManager::createClientProcessor(const Peer& peer) {
    ClientProcessor* made = nullptr;
    {
        std::lock_guard<std::mutex> lock(_mapMutex);
        if (getClientProcessor(peer))
            return true;
        std::unique_ptr<ClientProcessor> processor = newClientProcessor(peer);
        made = processor.get();
        // Inserted before Startup, so a second thread asking for the same peer finds this entry
        // instead of making another processor.
        _processors.emplace(peer, std::move(processor));
        VEK_DEBUG("ClientProcessorManager::createClientProcessor(): adding client processor. Count is now %d",
                  static_cast<int>(_processors.size()));
    }
    // Startup runs outside the lock, so other peers' requests are not held up by it.
    if (made->Startup(false)) {
        RegisterSubProcessor(*made);
        return true;
    }
    VEK_ERROR("ClientProcessorManager::createClientProcessor(): Client Processor failed to Startup()");
    std::unique_ptr<ClientProcessor> failed;
    {
        std::lock_guard<std::mutex> lock(_mapMutex);
        const auto found = _processors.find(peer);
        // While the lock was free, another thread may have removed or replaced the entry.
        // Comparing the pointer makes sure that only the processor made here is taken out; if it
        // is gone, whoever removed it also shuts it down.
        if (found != _processors.end() && found->second.get() == made) {
            failed = std::move(found->second);
            _processors.erase(found);
        }
    }
    if (failed) {
        failed->Shutdown();
        if (failed->HasThreads())
            failed->WaitShutdownCompletion();
    }
    return false;
}

// Finds or creates the peer's processor and runs `operation` on it with _mapMutex held. The
// operation must therefore not call anything here that takes that lock, and the time it takes
// delays requests to all peers.
template <class Operation>
bool ClientProcessorManager::withProcessor(const Peer& peer, bool assertFound, Operation operation) {
    std::unique_lock<std::mutex> lock(_mapMutex);
    ClientProcessor* processor = getClientProcessor(peer);
    if (!processor) {
        // createClientProcessor locks the same mutex, which is not recursive, so it has to be
        // released first.
        lock.unlock();
        if (!createClientProcessor(peer)) {
            VEK_ERROR("FAILED TO CREATE CLIENT PROCESSOR");
            return false;
        }
        lock.lock();
        // Looked up again because the new processor may have been retired between its creation and
        // this lock.
        processor = getClientProcessor(peer);
        if (!processor) {
            if (assertFound)
                VEK_ASSERT(processor != NULL);
            return false;
        }
    }
    return operation(*processor);
}

bool ClientProcessorManager::RequestFileDatabaseUpdate(const PeerWithState& peer, unsigned fromRevision,
                                                       unsigned revisionAtFirstDelta) {
    return withProcessor(peer.peer, false, [&](ClientProcessor& processor) {
        return processor.RequestFileDatabaseUpdate(fromRevision, revisionAtFirstDelta, peer.peerState.mediaTypes);
    });
}

// The sink is handed on only when a processor was found or made. When creation fails the lambda
// never runs, and the false result is all the caller gets.
bool ClientProcessorManager::RequestFileWithProfile(const Peer& peer, const XRequestFileWithProfile& request,
                                                    std::shared_ptr<FileAnswerSink> sink) {
    return withProcessor(peer, false, [&](ClientProcessor& processor) {
        return processor.RequestFileWithProfile(request, std::move(sink));
    });
}

// Makes the processor ahead of the first request; the operation does nothing, so true just means
// that the processor was in the map.
bool ClientProcessorManager::PreCreateClientProcessor(const Peer& peer) {
    return withProcessor(peer, true, [](ClientProcessor&) { return true; });
}

// Replaces the contents of `peers`. A shutdown stops the scan, so the list may then be incomplete.
void ClientProcessorManager::GetAliveClientProcessors(std::vector<Peer>& peers) {
    peers.clear();
    std::lock_guard<std::mutex> lock(_mapMutex);
    for (auto& entry : _processors) {
        if (MustShutdown())
            break;
        if (entry.second->IsConnectionAlive())
            peers.push_back(entry.second->GetPeer());
    }
}

// The processor must already be out of the map and _mapMutex released, because this waits for the
// processor's threads to end.
void ClientProcessorManager::deleteClientProcessor(std::unique_ptr<ClientProcessor> processor) {
    // A copy, since the log lines at the end still need the names after the processor may have
    // been deleted.
    const Peer peer = processor->GetPeer();
    VEK_DEBUG("ClientProcessorManager::deleteClientProcessor(): Shutting down inactive client of peer <%s-%s>",
              peer.screenName.c_str(), peer.location.c_str());
    const time_t start = time(nullptr);
    processor->Shutdown();
    if (processor->HasThreads())
        processor->WaitShutdownCompletion();
    // Deleted only when it could be unregistered. During a shutdown the unregistering is not even
    // tried, and the processor is parked instead.
    if (!MustShutdown() && UnRegisterSubProcessor(*processor)) {
        processor.reset();
    } else {
        // The manager's own shutdown still refers to it: it goes with the manager.
        std::lock_guard<std::mutex> lock(_retiredMutex);
        _retired.push_back(std::move(processor));
    }
    const long took = static_cast<long>(time(nullptr) - start);
    // Whole seconds: 3 is logged as normal, 4 or more as too long.
    if (took < kSlowShutdownSeconds)
        VEK_INFO("ClientProcessorManager::deleteClientProcessor(): Shutdown of inactive client of peer <%s-%s> "
                 "took %ld seconds",
                 peer.screenName.c_str(), peer.location.c_str(), took);
    else
        VEK_ERROR("ClientProcessorManager::deleteClientProcessor(): Shutdown of inactive client of peer <%s-%s> "
                  "took %ld seconds (too long)",
                  peer.screenName.c_str(), peer.location.c_str(), took);
}

void ClientProcessorManager::deleteAllClientProcessors() {
    std::vector<std::unique_ptr<ClientProcessor>> removed;
    {
        std::lock_guard<std::mutex> lock(_mapMutex);
        // A shutdown stops the removal; entries still in the map are left to the destructor.
        for (auto entry = _processors.begin(); entry != _processors.end() && !MustShutdown();) {
            VEK_DEBUG("ClientProcessorManager::deleteAllClientProcessors(): client processor of peer <%s,%s> will "
                      "be deleted",
                      entry->first.screenName.c_str(), entry->first.location.c_str());
            removed.push_back(std::move(entry->second));
            entry = _processors.erase(entry);
        }
    }
    for (auto& processor : removed)
        deleteClientProcessor(std::move(processor));
}

// Each round first retires what has been idle too long, then, while there are more than
// kMaxClientProcessors, the least recently active one at a time. The inner loop also ends when
// none has been idle long enough, so the count may stay above the limit until a later round.
void ClientProcessorManager::processInactiveClientProcessors() {
    while (!MustShutdown()) {
        deleteInactiveClientProcessorsBeyondMaxLifetime();
        while (!MustShutdown() && getClientProcessorsCount() > kMaxClientProcessors &&
               deleteLeastRecentlyActiveClientProcessorBeyondMinLifetime())
            VEK_DEBUG("ClientProcessorManager::processInactiveClientProcessors(): after "
                      "deleteLeastRecentlyActiveClientProcessorBeyondMinLifetime(). Count is now %d",
                      getClientProcessorsCount());
        if (waitUntil(_Port_GetMilliSeconds() + kRetirementCheckSeconds * 1000))
            return;
    }
}

void ClientProcessorManager::deleteInactiveClientProcessorsBeyondMaxLifetime() {
    std::vector<std::unique_ptr<ClientProcessor>> removed;
    {
        std::lock_guard<std::mutex> lock(_mapMutex);
        const time_t now = ClientProcessor::Now();
        for (auto entry = _processors.begin(); entry != _processors.end() && !MustShutdown();) {
            // The activity time can lie in the future: a processor made at 1000 counts as active
            // until 1020, so at 1005 the difference is -15 and it stays. One idle for exactly
            // kMaxIdleSeconds is removed.
            if (now - entry->second->GetLastActivityTime() < kMaxIdleSeconds) {
                ++entry;
                continue;
            }
            VEK_DEBUG("ClientProcessorManager::deleteInactiveClientProcessorsBeyondMaxLifetime(): client processor "
                      "of peer <%s,%s> is inactive beyond max lifetime",
                      entry->first.screenName.c_str(), entry->first.location.c_str());
            removed.push_back(std::move(entry->second));
            entry = _processors.erase(entry);
        }
    }
    for (auto& processor : removed)
        deleteClientProcessor(std::move(processor));
}

// Removes at most one processor. False means that none qualified, which ends the caller's loop.
bool ClientProcessorManager::deleteLeastRecentlyActiveClientProcessorBeyondMinLifetime() {
    std::unique_ptr<ClientProcessor> removed;
    {
        std::lock_guard<std::mutex> lock(_mapMutex);
        const time_t now = ClientProcessor::Now();
        auto oldest = _processors.end();
        // Starting from now leaves out processors whose activity is now or in the future, such as
        // those just created. With equal times the first in map order is kept.
        time_t oldestActivity = now;
        for (auto entry = _processors.begin(); entry != _processors.end(); ++entry) {
            const time_t activity = entry->second->GetLastActivityTime();
            if (activity < oldestActivity) {
                oldestActivity = activity;
                oldest = entry;
            }
        }
        // Idle for exactly kMinIdleSeconds is not yet enough. As the oldest is tested, a failure
        // here rules out the others too.
        if (oldest == _processors.end() || now - oldestActivity <= kMinIdleSeconds)
            return false;
        VEK_DEBUG("ClientProcessorManager::deleteLeastRecentlyActiveClientProcessorBeyondMinLifetime(): client "
                  "processor of least recently active peer <%s,%s> is inactive beyond min lifetime",
                  oldest->first.screenName.c_str(), oldest->first.location.c_str());
        removed = std::move(oldest->second);
        _processors.erase(oldest);
    }
    // Called after the block has released _mapMutex, so requests to other peers go on while this
    // one shuts down.
    deleteClientProcessor(std::move(removed));
    return true;
}
