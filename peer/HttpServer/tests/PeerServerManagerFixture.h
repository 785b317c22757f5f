#pragma once
// A per-friend server manager over a real catalogue cache, its passes run by
// the test on a frozen clock.

#include "ClientCacheDeltaSupport.h"
#include "ClientCacheTestSupport.h"
#include "HttpPeerServerManager.h"
#include "VekClock.h"
#include "VekPortC.h"

#include <memory>
#include <string>
#include <vector>

using namespace clientcachetest;
using Names = std::vector<std::string>;

class PeerServerManagerTest : public ClientCacheTest {
protected:
    void SetUp() override { Start(""); }
    void TearDown() override {
        _manager.reset();
        TheTestClock().ReleaseSteady();
    }
    // The user is alice at "Study", who runs a server of her own.
    void Start(const std::string& client) {
        _manager.reset();
        StartConfig(client, "<RunServer>true</RunServer>");
        ShareWithUser({{"bob", {"Music", "Photo"}}, {"carol", {"Music", "Photo"}}, {"dave", {"Music", "Photo"}},
                       {"zoe", {"Music"}}});
        Open();
        // The devices and SSDP have tests of their own, in network namespaces.
        ASSERT_TRUE(Config().SetUPnPEnabled(false));
        TheTestClock().FreezeSteadyAt(_millis);
        _manager = std::make_unique<HttpPeerServerManager>(*_cache, Content());
    }
    // The friends listed now (all others are offline from now on), each
    // with a catalogue at revision 5.
    void Online(std::vector<PeerWithState> peers) {
        SetNow(_seconds += 3600);
        Merge(peers);
        for (const PeerWithState& entry : peers) {
            if (_cache->GetRevisionByPeerId(ClientCache::HashPeer(entry.peer)) < 5)
                _cache->ReceiveXFileSetDelta(entry.peer, MakeDelta(entry.peer, entry.peerState.databaseSignature, 0, 5));
        }
    }
    void Pass(uint32_t afterMillis) {
        _millis += afterMillis;
        TheTestClock().FreezeSteadyAt(_millis);
        _manager->RunPass();
    }

    std::unique_ptr<HttpPeerServerManager> _manager;
    uint32_t _millis = 5000000;
    int32_t _seconds = _now;
};
