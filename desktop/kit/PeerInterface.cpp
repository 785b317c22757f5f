/*
 * Drives the peer engine's start, shutdown, reset and scan, and reads its client cache. StartPeer
 * and StopPeer report through signals as well as return values, and ResetPeer is built from the
 * two, so listeners see peerStopped and then peerStarted. The cache reads first look for a
 * scripted answer and otherwise reach the cache through a PeerClientCacheHolder.
 */
#include "PeerInterface.h"

#include "AppUtils.h"
#include "ClientCache.h"
#include "ConfigManager.h"
#include "PeerCallback.h"
#include "PeerMain.h"
#include "VekTrace.h"

#include <mutex>

PeerCallback g_peerCallback;

void PeerCallback::Started() {
    VEK_DEBUG("PeerCallback::Started()");
}

void PeerCallback::Stopped() {
    VEK_DEBUG("PeerCallback::Stopped()");
}

// The engine gets a pointer to a global object, so the registration does not depend on this
// object's lifetime.
PeerInterface::PeerInterface() : QThread(nullptr) {
    PeerSetCallback(&g_peerCallback);
}

PeerInterface* PeerInterface::GetInstance() {
    static std::mutex _lock;
    static PeerInterface* theInstance = nullptr;
    std::lock_guard<std::mutex> lock(_lock);
    if (!theInstance)
        theInstance = new PeerInterface();
    return theInstance;
}

bool PeerInterface::StartPeer() {
    VEK_INFO("PeerInterface::StartPeer() called");
    const int error = PeerStart();
    if (error != 0) {
        emit peerStarted(false);
        VEK_ERROR("Thread creation failed with error %d", error);
        return false;
    }
    // Changed proxy settings reach the interface's own web requests too.
    AppUtils::InitQtNetworkProxyClient();
    emit peerStarted(true);
    VEK_INFO("Exiting PeerInterface::StartPeer()");
    return true;
}

bool PeerInterface::StopPeer(bool resetDb) {
    VEK_INFO("PeerInterface::StopPeer() called");
    // The engine goes down first, so that its databases are not deleted under it while it runs.
    PeerShutdown();
    if (resetDb) {
        // A reset that kept the old databases must not be logged as done.
        if (AppUtils::DeleteDBFiles())
            VEK_INFO("DB files deleted");
        else
            VEK_ERROR("Could not delete DB files");
    }
    emit peerStopped(true);
    VEK_INFO("Exiting PeerInterface::StopPeer()");
    return true;
}

bool PeerInterface::ResetPeer(bool resetDb) {
    VEK_INFO("PeerInterface::ResetPeer() called");
    StopPeer(resetDb);
    // The next sign-in or start records the address then in use.
    VEK_ASSERT(TheConfig);
    // The address is cleared between stop and start, so the new run does not begin with the old
    // one.
    if (TheConfig)
        TheConfig->SetLocalIp(0);
    if (!StartPeer()) {
        VEK_ERROR("PeerInterface::ResetPeer() failed to start peer.");
        return false;
    }
    VEK_INFO("Exiting PeerInterface::ResetPeer()");
    return true;
}

bool PeerInterface::ScanNetwork() {
    if (!PeerScanAndRefreshNetwork())
        return false;
    VEK_INFO("PeerInterface::ScanNetwork() called");
    return true;
}

namespace {
// A test sets it while no read runs; the reads may come from any thread
// (the diagnostics make theirs on their own).
PeerInterface::CacheReads g_scriptedReads;
}  // namespace

void PeerInterface::SetCacheReadsForTest(CacheReads reads) {
    g_scriptedReads = std::move(reads);
}

bool PeerInterface::GetPeerStats(Stats& stats) {
    if (g_scriptedReads.stats)
        return g_scriptedReads.stats(stats);
    // The holder has to live as long as the cache pointer is used: the pointer comes from it, and
    // the lock goes with it.
    PeerClientCacheHolder holder;
    ClientCache* cache = holder.GetClientCache();
    if (!cache)
        return false;
    return cache->ComputeStats(stats);
}

bool PeerInterface::GetOnlinePeerList(std::vector<PeerItem>& list) {
    // Cleared first, so a false result for lack of a cache leaves no entries from an earlier call.
    list.clear();
    if (g_scriptedReads.onlinePeers)
        return g_scriptedReads.onlinePeers(list);
    PeerClientCacheHolder holder;
    ClientCache* cache = holder.GetClientCache();
    if (!cache)
        return false;
    std::vector<uint32_t> ids;
    cache->GetOnlinePeerServerIds(ids, true);
    for (uint32_t id : ids) {
        PeerItem item;
        item.Id = id;
        Peer peer;
        const bool found = cache->GetPeerServerNameById(id, peer);
        VEK_ASSERT(found);
        // An id whose name is not found still gets an entry, with only Id and SongCount filled
        // here.
        if (found) {
            item.ScreenName = peer.screenName;
            item.Location = peer.location;
        }
        // The catalogue's counts are not known here.
        item.SongCount = static_cast<uint32_t>(-1);
        // SongCount is now 4294967295, the largest uint32_t, which a reader must take as unknown
        // and not as a number.
        list.push_back(item);
    }
    return true;
}
