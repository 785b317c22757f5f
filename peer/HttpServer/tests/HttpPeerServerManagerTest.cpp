// The per-friend server manager's passes over a real catalogue cache: who
// gets which server, the offline grace on a frozen clock, the server list.

#include "DaapServerList.h"
#include "PeerServerManagerFixture.h"

#include <atomic>
#include <thread>

namespace {

TEST_F(PeerServerManagerTest, AFriendsServersOutliveAShortAbsenceAndComeBackWhole) {
    const Names bob{"bob - Den"};
    const auto expectServers = [&](const Names& names, const char* when) {
        EXPECT_EQ(_manager->DaapServerNames(), names) << when;
        EXPECT_EQ(_manager->DpapServerNames(), names) << when;
    };
    // Offline for 15 s after 5 s: kept through 10 s, gone after 15.
    const auto absence = [&](const char* when) {
        Online({});
        Pass(5000);
        Pass(10000);
        expectServers(bob, when);
        Pass(5001);
        expectServers({}, when);
    };
    Online({Listed("bob", "Den", 3, 77)});
    Pass(0);
    expectServers(bob, "first pass");
    absence("first absence");

    // Back after 10 s away: both servers are there, and both get the whole
    // grace at the next absence.
    Online({Listed("bob", "Den", 3, 77)});
    Pass(5000);
    Online({});
    Pass(5000);
    Pass(10000);
    Online({Listed("bob", "Den", 3, 77)});
    Pass(5000);
    expectServers(bob, "back");
    absence("second absence");
}

TEST_F(PeerServerManagerTest, WhatAFriendSharesDecidesTheServers) {
    Online({Listed("bob", "Den", 1, 77), Listed("carol", "Loft", 2, 78), Listed("dave", "Shed", 0, 79)});
    Pass(0);
    EXPECT_EQ(_manager->DaapServerNames(), Names{"bob - Den"});
    EXPECT_EQ(_manager->DpapServerNames(), Names{"carol - Loft"});
}

TEST_F(PeerServerManagerTest, ThisComputersOwnPeerGetsAMusicServerOnlyWhenConfigured) {
    for (const char* setting : {"", "<DAAPShowsLocalPeerServer>false</DAAPShowsLocalPeerServer>"}) {
        Start(setting);
        Online({Listed("alice", "Study", 3, 77)});
        ASSERT_TRUE(_cache->IsLocalPeerServer(Peer("alice", "Study")));
        Pass(0);
        EXPECT_EQ(_manager->DaapServerNames(), *setting ? Names{} : Names{"alice - Study"}) << setting;
        EXPECT_EQ(_manager->DpapServerNames(), Names{"alice - Study"}) << setting;
    }
}

// Either switch off keeps the UPnP stack (and every device) away.
TEST_F(PeerServerManagerTest, UPnPNeedsThePreferenceAndTheConfigurationFile) {
    EXPECT_FALSE(_manager->HasUpnpStack());
    Start("<UPnPEnabled>false</UPnPEnabled>");
    ASSERT_TRUE(Config().SetUPnPEnabled(true));
    _manager = std::make_unique<HttpPeerServerManager>(*_cache, Content());
    EXPECT_FALSE(_manager->HasUpnpStack());
    Online({Listed("bob", "Den", 3, 77)});
    Pass(0);
    EXPECT_TRUE(_manager->UpnpDeviceNames().empty());
    EXPECT_EQ(_manager->DaapServerNames(), Names{"bob - Den"});
}

TEST_F(PeerServerManagerTest, TheServerListFollowsBonjourBroadcast) {
    Online({Listed("zoe", "Attic", 1, 77), Listed("bob", "Den", 1, 78)});
    Pass(0);
    std::unique_ptr<DaapServerList> list(_manager->GetDaapServerList());
    ASSERT_TRUE(list->servers);
    ASSERT_EQ(list->servers->size(), 2u);
    EXPECT_EQ((*list->servers)[0].name, "bob - Den");
    EXPECT_EQ((*list->servers)[1].name, "zoe - Attic");
    for (const DaapServer& server : *list->servers) {
        EXPECT_EQ(server.host, "127.0.0.1");
        EXPECT_NE(server.port, 0u);
    }
    // With broadcast on, players find the servers themselves.
    ASSERT_TRUE(Config().SetBonjourBroadcast(true));
    list.reset(_manager->GetDaapServerList());
    ASSERT_TRUE(list->servers);
    EXPECT_TRUE(list->servers->empty());
}

TEST_F(PeerServerManagerTest, TheServerListStaysConsistentWhilePassesMakeAndRemoveServers) {
    std::atomic<bool> done{false};
    std::atomic<int> inconsistent{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 20; ++i) {
        readers.emplace_back([&] {
            do {
                std::unique_ptr<DaapServerList> list(_manager->GetDaapServerList());
                if (!list->servers) {
                    ++inconsistent;
                    continue;
                }
                std::string previous;
                for (const DaapServer& server : *list->servers) {
                    const bool known = server.name == "bob - Den" || server.name == "carol - Loft";
                    if (!known || server.name <= previous || server.port == 0 || server.host != "127.0.0.1")
                        ++inconsistent;
                    previous = server.name;
                }
            } while (!done);
        });
    }
    for (int cycle = 0; cycle < 4; ++cycle) {
        Online({Listed("bob", "Den", 1, 77), Listed("carol", "Loft", 1, 78)});
        Pass(0);
        EXPECT_EQ(_manager->DaapServerNames(), (Names{"bob - Den", "carol - Loft"}));
        Online({Listed("carol", "Loft", 1, 78)});
        Pass(5000);
        Pass(15001);
        EXPECT_EQ(_manager->DaapServerNames(), Names{"carol - Loft"});
        Online({});
        Pass(5000);
        Pass(15001);
        EXPECT_TRUE(_manager->DaapServerNames().empty());
    }
    done = true;
    for (std::thread& reader : readers)
        reader.join();
    EXPECT_EQ(inconsistent.load(), 0);
}

}  // namespace
