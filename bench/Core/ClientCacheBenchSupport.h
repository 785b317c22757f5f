#pragma once
// What the catalogue cache's benchmarks share: a started cache in a
// temporary folder of its own with one listed friend.

#include "AccountManager.h"
#include "ClientCache.h"
#include "ClientCacheDeltaSupport.h"
#include "FriendLinkRequests.h"
#include "TestConfig.h"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace clientcachetest {

// A started cache in a folder of its own, removed afterwards, with one
// listed friend "bob".
class BenchCache {
public:
    BenchCache() {
        char pattern[] = "/tmp/halvane-cache-bench-XXXXXX";
        _folder = mkdtemp(pattern) ? pattern : "";
        AccountManager::_sInstance = &_account;
        _cache = std::make_unique<ClientCache>(_manager, VekFilePath(_folder.c_str()));
        _cache->Initialize();
        std::vector<PeerWithState> peers{PeerWithState("bob", "Den")};
        _cache->ReceivePeerServersWithState(peers);
        _peerId = _cache->GetPeerServerIdByName(bob);
    }
    ~BenchCache() {
        _cache.reset();
        AccountManager::_sInstance = nullptr;
        std::error_code ignored;
        if (!_folder.empty())
            std::filesystem::remove_all(_folder, ignored);
    }
    ClientCache& Cache() { return *_cache; }
    ClientContentCache& Content() { return *_cache->GetClientContentCache(); }
    uint32_t PeerId() const { return _peerId; }
    const Peer bob{"bob", "Den"};

private:
    ScopedTestConfig _config;
    AccountManager _account;
    FriendLinkRequests _manager;
    std::string _folder;
    std::unique_ptr<ClientCache> _cache;
    uint32_t _peerId = 0;
};

}  // namespace clientcachetest
