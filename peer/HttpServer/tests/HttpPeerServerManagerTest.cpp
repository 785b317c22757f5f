// The per-friend server manager's passes over a real catalogue cache: who
// gets which server, the offline grace on a frozen clock, the server list.

#include "DaapServerList.h"
#include "HttpTestSupport.h"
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
        // The grace counts from the first pass without him, not from the moment he left: that pass
        // comes at 5,000 ms, the next is 10,000 ms later and keeps the servers, and the last is
        // 15,001 ms after the first, just past the limit.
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
    // He returns 10 s after the first pass without him. If the pass that sees him did not clear
    // that absence, the first pass of the second absence, 20 s after the old mark, would remove
    // his servers at once.
    Online({Listed("bob", "Den", 3, 77)});
    Pass(5000);
    expectServers(bob, "back");
    absence("second absence");
}

TEST_F(PeerServerManagerTest, WhatAFriendSharesDecidesTheServers) {
    // The third argument of Listed() decides: 1 gives a music server, 2 a photo server, 3 in the
    // other tests both, and 0 neither, so dave is in no list.
    Online({Listed("bob", "Den", 1, 77), Listed("carol", "Loft", 2, 78), Listed("dave", "Shed", 0, 79)});
    Pass(0);
    EXPECT_EQ(_manager->DaapServerNames(), Names{"bob - Den"});
    EXPECT_EQ(_manager->DpapServerNames(), Names{"carol - Loft"});
}

TEST_F(PeerServerManagerTest, ThisComputersOwnPeerGetsAMusicServerOnlyWhenConfigured) {
    // With no setting the local peer does get a music server; an explicit false takes it away, and
    // the photo server stays in both cases.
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
    // Made anew so that it starts with the preference on and the file's switch off. The new
    // manager is built before the assignment destroys the old one.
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
    // The caller owns the returned list. Zoe was listed first above, but the list comes sorted by
    // name.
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
    // No pass runs between the change and this call, so the setting already counts when the list
    // is next asked for. The list is then empty, not null.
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
            // A do-while, so each reader looks at least once; the `continue` below still goes
            // through the `while (!done)` check, so a missing list cannot keep a reader running
            // after the end.
            do {
                std::unique_ptr<DaapServerList> list(_manager->GetDaapServerList());
                if (!list->servers) {
                    ++inconsistent;
                    continue;
                }
                std::string previous;
                for (const DaapServer& server : *list->servers) {
                    const bool known = server.name == "bob - Den" || server.name == "carol - Loft";
                    // Names must rise strictly from the empty string, so a duplicate, a wrong
                    // order or an empty name is counted.
                    if (!known || server.name <= previous || server.port == 0 || server.host != "127.0.0.1")
                        ++inconsistent;
                    previous = server.name;
                }
            } while (!done);
        });
    }
    // The checks in this loop are EXPECT, not ASSERT: returning early would destroy threads not
    // yet joined, which ends the process. Each cycle goes from two servers to one to none.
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

// A sign-out ends the run (its manager and its cache); the next account's
// run, a moment later on the same database, lists and serves none of the
// first account's friends, though their marks are fresh, and only its own
// once it hears of them.
TEST_F(PeerServerManagerTest, AfterASignOutTheNextAccountServesOnlyItsOwnFriends) {
    Online({Listed("bob", "Den", 3, 77)});
    Pass(0);
    ASSERT_EQ(_manager->DaapServerNames(), Names{"bob - Den"});
    std::unique_ptr<DaapServerList> list(_manager->GetDaapServerList());
    ASSERT_TRUE(list->servers);
    ASSERT_EQ(list->servers->size(), 1u);
    // Kept because the port is what later shows, with the manager gone, that bob's server no
    // longer answers.
    const uint16_t bobsPort = static_cast<uint16_t>((*list->servers)[0].port);
    ASSERT_EQ(httptest::Exchange(bobsPort, httptest::Get("/server-info")).rfind("HTTP/1.1 200", 0), 0u);

    // The manager goes before the cache it was built on.
    _manager.reset();
    Close();
    EXPECT_EQ(httptest::Exchange(bobsPort, httptest::Get("/server-info")), "(no connection)");

    ASSERT_TRUE(Config().SetScreenName(VekUtf8String("erin")));
    ASSERT_TRUE(Config().SetLocation(VekUtf8String("Loft")));
    ShareWithUser({{"frank", {"Music", "Photo"}}});
    Open();
    _manager = std::make_unique<HttpPeerServerManager>(*_cache, Content());
    // No Online() call comes before this pass, so a friend showing up in the checks below could
    // only be left over from the first account.
    Pass(0);
    EXPECT_TRUE(_manager->DaapServerNames().empty());
    EXPECT_TRUE(_manager->DpapServerNames().empty());
    list.reset(_manager->GetDaapServerList());
    ASSERT_TRUE(list->servers);
    EXPECT_TRUE(list->servers->empty());
    std::vector<uint32_t> online;
    _cache->GetOnlinePeerServerIds(online, true);
    EXPECT_TRUE(online.empty());
    Stats stats;
    ASSERT_TRUE(_cache->ComputeStats(stats));
    ASSERT_TRUE(stats.peerStats);
    EXPECT_TRUE(stats.peerStats->empty());
    EXPECT_EQ(httptest::Exchange(bobsPort, httptest::Get("/server-info")), "(no connection)");

    // Shows that the lists above were not empty merely because this manager makes no servers.
    Online({Listed("frank", "Pier", 3, 80)});
    Pass(0);
    EXPECT_EQ(_manager->DaapServerNames(), Names{"frank - Pier"});
    EXPECT_EQ(_manager->DpapServerNames(), Names{"frank - Pier"});
}

}  // namespace
