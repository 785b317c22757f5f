// Keeping the friend list tidy: friends gone for a month, alive links,
// last-use stamps, the connection-server address, friend ids and the
// statistics.

#include "ClientCacheTestSupport.h"
#include "DaapServerListSource.h"
#include "RandomUtils.h"
#include "TraceCapture.h"

#include <algorithm>

namespace {

using namespace clientcachetest;

// A fixed 30 days, not a calendar month. Only a listing older than this makes a friend removable.
constexpr int32_t kMonth = 30 * kDay;

// Works on a real catalogue database: friends are put in through Merge or ListFriend, the clock is
// set by hand, and results are mostly read back with SQL.
class Maintenance : public ClientCacheTest {
protected:
    // Leaves the cache closed, so that a test can still prepare things, such as what friends
    // share, before it calls Open.
    void SetUp() override { StartConfig(); }

    // A friend listed `ago` seconds ago, with a catalogue of one row per table.
    void ListFriend(const char* name, int32_t ago) {
        // The clock is turned back for the merge and then restored, so the friend's row gets a
        // listing date in the past while the test goes on at its own time.
        const int32_t now = _now;
        SetNow(now - ago);
        Merge({Listed(name, "Den", 1)});
        SetNow(now);
        const std::string id = StoredId(Id(name, "Den"));
        // The XFILESMUSIC row takes its Id from last_insert_rowid(), so it has to follow the
        // XFILES insert directly. The catalogue rows carry the friend's id, which is how a
        // deletion can be seen to reach them.
        Sql("insert into REVISIONS (PeerId, Revision, Additions, Deletions, Date) values (" + id + ", 2, 1, 0, 1);"
            "insert into XFILES (PeerId, RemoteId, RevisionAdded, DisplayName, DisplayPath, IsFolder, Size, "
            "FileType, Usage, DateCreated, DateModified) values (" + id + ", 1, 1, 'a', '', 0, 1, 5, 0, 1, 1);"
            "insert into XFILESMUSIC (Id) values (last_insert_rowid());"
            "insert into LISTS (ListRemoteId, PeerId, Name, MediaType, CollectionType, RevisionAdded) values (1, " +
            id + ", 'l', 1, 256, 1);"
            "insert into LISTITEMS (PeerId, RemoteId, ListRemoteId, XFileRemoteId, RevisionAdded) values (" + id +
            ", 1, 1, 1, 1);");
    }
    // Friends with rows in each table, by name.
    std::string Remaining() {
        // The five counts are joined without separators: "bob,carol 22222" means two friends and
        // two rows in each of the five tables. This stays readable for up to nine friends. With no
        // friend left, group_concat gives null and so does the whole expression.
        return Sql("select group_concat(Name, ',') || ' ' || (select count(*) from REVISIONS) || "
                   "(select count(*) from XFILES) || (select count(*) from XFILESMUSIC) || "
                   "(select count(*) from LISTS) || (select count(*) from LISTITEMS) from (select Name from PEERS "
                   "order by Name)");
    }
};

TEST_F(Maintenance, OldFriendsGoOnePerCallWithAllTheirRowsAndContent) {
    Open();
    ListFriend("bob", kMonth + 1);
    ListFriend("carol", kMonth + 500);
    ListFriend("dave", kMonth);  // exactly a month: stays
    ListFriend("erin", 10);
    ASSERT_EQ(Remaining(), "bob,carol,dave,erin 44444");
    TraceCapture traces;
    _cache->checkOldPeers();
    const std::string afterOne = Remaining();
    // bob and carol are both over the limit and the test does not fix which goes first, so either
    // is accepted. Three friends left must mean three rows in every table.
    EXPECT_TRUE(afterOne == "bob,dave,erin 33333" || afterOne == "carol,dave,erin 33333") << afterOne;
    _cache->checkOldPeers();
    EXPECT_EQ(Remaining(), "dave,erin 22222");
    _cache->checkOldPeers();
    // A third call finds nobody over the limit and changes nothing, which gives the single "no
    // peer to delete" record next to two deletions.
    EXPECT_EQ(Remaining(), "dave,erin 22222");
    EXPECT_EQ(traces.Count("ClientCache::checkOldPeers() going to delete peer"), 2u);
    EXPECT_EQ(traces.Count("ClientCache::checkOldPeers() no peer to delete"), 1u);

    std::vector<std::string> deleted = _cache->contentCache->Calls();
    ASSERT_EQ(deleted.size(), 3u);  // after Initialize
    // The first call is Initialize and stays in place; the deletions after it are sorted because
    // their order is open.
    std::sort(deleted.begin() + 1, deleted.end());
    std::vector<std::string> expected{"DeleteFromCache " + std::to_string(Id("bob", "Den")),
                                      "DeleteFromCache " + std::to_string(Id("carol", "Den"))};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(std::vector<std::string>(deleted.begin() + 1, deleted.end()), expected);
}

// The rows depend on the content: when the content cache refuses the deletion, the friend's row
// and the catalogue rows stay too, so a later call can try again.
TEST_F(Maintenance, AFriendWhoseContentCannotBeDroppedStays) {
    Open();
    ListFriend("bob", kMonth + 1);
    _cache->contentCache->refuseDeletes = true;
    TraceCapture traces;
    _cache->checkOldPeers();
    EXPECT_EQ(Remaining(), "bob 11111");
    EXPECT_TRUE(traces.Contains("ClientCache::checkOldPeers() failed to delete peerId", 3));
}

TEST_F(Maintenance, AliveLinksAreStampedByNameAndLocation) {
    Open();
    ListFriend("bob", 0);
    ListFriend("carol", 0);
    // The different case of BOB and den must still find bob's row. zed is not in the list and must
    // not gain a row, and carol, who has no alive link, keeps 0.
    _manager.alive = {Peer("BOB", "den"), Peer("zed", "Den")};
    _cache->updatePeersWithAliveConnection();
    EXPECT_EQ(Sql("select Name || ' ' || DateLastAliveConnection from PEERS order by Name"),
              "bob " + std::to_string(_now) + "\ncarol 0");
}

TEST_F(Maintenance, LastUseIsWrittenAtMostOncePerFiveSeconds) {
    Open();
    ListFriend("bob", 0);
    const uint32_t bob = Id("bob", "Den");
    const int32_t start = _now;
    struct Step {
        int32_t at;  // seconds after the start
        int32_t stored;
    };
    // A new stamp needs more than five seconds since the last one written: 5 is refused, 6 is
    // written, 11 is five after 6 and refused, 12 is written. The refused call at 5 must not
    // restart the wait, or 6 would be refused as well.
    for (const Step& step : {Step{0, 0}, Step{5, 0}, Step{6, 6}, Step{11, 6}, Step{12, 12}}) {
        SetNow(start + step.at);
        _cache->UpdateDateLastUse(bob);
        EXPECT_EQ(Sql("select DateLastUse from PEERS"), std::to_string(start + step.stored)) << step.at;
    }
}

TEST_F(Maintenance, TheStampTableStartsAgainAbove256Entries) {
    struct Case {
        int others;  // friends stamped after bob
        bool written;
    };
    Open();
    ListFriend("bob", 0);
    const uint32_t bob = Id("bob", "Den");
    // With 255 others the table holds 256 ids with bob, so the next new id does not empty it, and
    // bob's call two seconds after his first is refused. With 256 others it holds 257, the next id
    // empties it, and bob is written again as if he were new.
    for (const Case c : {Case{255, false}, Case{256, true}}) {
        SCOPED_TRACE(c.others);
        Close();
        Open();  // an empty stamp table
        // Far enough ahead that bob's first call is written in both cases, and that a date left by
        // the case before cannot pass for this one.
        const int32_t start = _now + 100;
        SetNow(start);
        _cache->UpdateDateLastUse(bob);
        // These ids belong to no listed friend, but they still take up entries in the stamp table.
        for (int other = 1; other <= c.others; ++other)
            _cache->UpdateDateLastUse(static_cast<uint32_t>(other));
        SetNow(start + 1);
        _cache->UpdateDateLastUse(100000);  // empties a table of more than 256
        SetNow(start + 2);
        // By now the table of the first case has also grown past 256, yet the expected date is the
        // old one: a call that is refused for being too early must not empty the table.
        _cache->UpdateDateLastUse(bob);
        EXPECT_EQ(Sql("select DateLastUse from PEERS"), std::to_string(c.written ? start + 2 : start));
    }
}

TEST_F(Maintenance, TheConnectionServerAddressComesBackInHostOrder) {
    Open();
    PeerWithState bob = Listed("bob", "Den", 1);
    // The field is signed and this value is above its positive range, hence the cast; the bit
    // pattern is what counts.
    bob.peerState.connectionServerIP = static_cast<int32_t>(0xC0A80A01);
    bob.peerState.connectionServerTCPPort = 0x2B1A;
    bob.peerState.connectionServerUDPPort = 0x00FF;
    Merge({bob});
    uint32_t address = 0;
    uint32_t tcpPort = 0;
    uint32_t udpPort = 0;
    ASSERT_TRUE(_cache->GetConnectionServerAddress(Peer("bob", "DEN"), address, tcpPort, udpPort));
    // The bytes come back reversed: C0 A8 0A 01 is read as 01 0A A8 C0, and the ports 2B1A and
    // 00FF as 1A2B and FF00. These numbers hold on a little-endian machine, where network and host
    // order differ.
    EXPECT_EQ(address, 0x010AA8C0u);
    EXPECT_EQ(tcpPort, 0x1A2Bu);
    EXPECT_EQ(udpPort, 0xFF00u);
    EXPECT_FALSE(_cache->GetConnectionServerAddress(Peer("zed", "Den"), address, tcpPort, udpPort));
}

TEST_F(Maintenance, FriendIdsAreTheLookup3HashOfTheDisplayName) {
    Open();
    Merge({Listed("bob", "Den", 1)});
    const std::string name = "bob - Den";
    // The third argument is the start value of the hash. Another start value, or another spelling
    // of the separator in the name, would give ids that no longer match those in existing
    // databases.
    const uint32_t expected = hashlittle(name.data(), name.size(), 0x811c9dc5);
    EXPECT_EQ(ClientCache::HashPeerName(name.data(), name.size()), expected);
    EXPECT_EQ(Sql("select Id from PEERS"), StoredId(expected));
    // The hash depends on upper and lower case, so a lookup under another spelling has to arrive
    // at the id of the stored name, not at a hash of the name asked for.
    EXPECT_EQ(_cache->GetPeerServerIdByName(Peer("BOB", "den")), expected);
    std::string display;
    ASSERT_TRUE(_cache->GetPeerServerName(expected, display));
    EXPECT_EQ(display, name);
    EXPECT_FALSE(_cache->GetPeerServerName(expected + 1, display));
    // 0 is the answer for a friend who is not in the list.
    EXPECT_EQ(_cache->GetPeerServerIdByName(Peer("bob", "Attic")), 0u);
}

TEST_F(Maintenance, PropertiesPortsSignaturesAndRevisionsById) {
    Open();
    Merge({Listed("bob", "Den", 1)});
    const uint32_t bob = Id("bob", "Den");
    EXPECT_EQ(_cache->GetRevisionByPeerId(bob), 0);  // null for a new row
    EXPECT_EQ(_cache->GetDatabaseSignatureByPeerId(bob), 0);
    // bob is the one row, so no where clause is needed. The negative signature checks that the
    // sign survives storage and reading.
    Sql("update PEERS set DatabaseRevision = 12, DatabaseSignature = -3");
    EXPECT_EQ(_cache->GetRevisionByPeerId(bob), 12);
    EXPECT_EQ(_cache->GetDatabaseSignatureByPeerId(bob), -3);
    ASSERT_TRUE(_cache->SetUPnPPort(bob, 50123));
    std::string uuid;
    int32_t port = 0;
    int32_t mediaTypes = 0;
    ASSERT_TRUE(_cache->GetPeerProperties(bob, uuid, port, mediaTypes));
    EXPECT_EQ(uuid, Sql("select UUID from PEERS"));
    EXPECT_EQ(port, 50123);
    EXPECT_EQ(mediaTypes, 1);
    EXPECT_FALSE(_cache->GetPeerProperties(bob + 1, uuid, port, mediaTypes));
}

TEST_F(Maintenance, StatisticsCountCachedAndAdvertisedMediaPerFriend) {
    // Comes before Open. bob shares music alone and carol music and photos, which decides below
    // whose photo numbers count.
    ShareWithUser({{"bob", {"Music"}}, {"carol", {"Music", "Photo"}}});
    Open();
    PeerWithState bob = Listed("bob", "Den", 3, 77, 9);
    bob.peerState.peerLoad = 9;
    bob.peerState.musicFiles = 100;
    bob.peerState.musicCollectionFiles = 7;
    bob.peerState.photoFiles = 50;  // not shared with the user
    bob.peerState.videoFiles = 4;
    PeerWithState carol = Listed("carol", "Den", 3, 77, 9);
    carol.peerState.musicFiles = 20;
    carol.peerState.photoFiles = 30;
    carol.peerState.photoCollectionFiles = 3;
    Merge({bob, carol, Listed("dave", "Den", 1)});  // dave's catalogue is not current: offline
    // These are the 9 and 77 that bob and carol were listed with, so their catalogues are current
    // and they enter the statistics. dave is left out, and two entries remain.
    Sql("update PEERS set DatabaseRevision = 9, DatabaseSignature = 77 where Name != 'dave'");
    const std::string b = StoredId(Id("bob", "Den"));
    const std::string c = StoredId(Id("carol", "Den"));
    const auto file = [](const std::string& peer, int remote, int type, const char* deleted, int folder = 0) {
        return "insert into XFILES (PeerId, RemoteId, RevisionAdded, RevisionDeleted, DisplayName, DisplayPath, "
               "IsFolder, Size, FileType, Usage, DateCreated, DateModified) values (" + peer + ", " +
               std::to_string(remote) + ", 1, " + deleted + ", 'f', '', " + std::to_string(folder) + ", 1, " +
               std::to_string(type) + ", 0, 1, 1);";
    };
    const auto list = [](const std::string& peer, int remote, int mediaType, const char* deleted) {
        return "insert into LISTS (ListRemoteId, PeerId, Name, MediaType, CollectionType, RevisionAdded, "
               "RevisionDeleted) values (" + std::to_string(remote) + ", " + peer + ", 'l', " +
               std::to_string(mediaType) + ", 0, 1, " + deleted + ");";
    };
    const auto item = [](const std::string& peer, int remote, int listRemote, const char* deleted) {
        return "insert into LISTITEMS (PeerId, RemoteId, ListRemoteId, XFileRemoteId, RevisionAdded, "
               "RevisionDeleted) values (" + peer + ", " + std::to_string(remote) + ", " +
               std::to_string(listRemote) + ", 1, 1, " + deleted + ");";
    };
    // Of bob's files 1 and 2 count as music; 3 is deleted, 4 is a folder and 5 is a photo he does
    // not share. His list entries 1 and 2 count, while 3 is deleted and 4 belongs to a deleted
    // list. carol has one music file, two photos and one photo list entry.
    Sql(file(b, 1, 5, "null") + file(b, 2, 8, "null") + file(b, 3, 5, "2") + file(b, 4, 1, "null", 1) +
        file(b, 5, 129, "null") + list(b, 1, 1, "null") + item(b, 1, 1, "null") + item(b, 2, 1, "null") +
        item(b, 3, 1, "2") + list(b, 2, 1, "2") + item(b, 4, 2, "null") + file(c, 1, 5, "null") +
        file(c, 2, 129, "null") + file(c, 3, 118, "null") + list(c, 1, 2, "null") + item(c, 1, 1, "null"));

    Stats stats;
    ASSERT_TRUE(_cache->ComputeStats(stats));
    ASSERT_TRUE(stats.peerStats);
    const std::vector<PeerStats>& entries = *stats.peerStats;
    ASSERT_EQ(entries.size(), 2u);
    struct Expected {
        const char* name;
        uint32_t local[4];   // music files, music list entries, photo files, photo list entries
        uint32_t remote[6];  // the advertised counts, without those of media not shared
        uint32_t mediaTypes;
    };
    // bob's 50 advertised photos become 0 because he does not share photos with the user, while
    // his 4 videos stay. The media types are bits, 1 for music and 2 for photos, so carol has 3.
    const Expected expected[] = {
        {"bob", {2, 2, 0, 0}, {100, 7, 0, 0, 4, 0}, 1},
        {"carol", {1, 0, 2, 1}, {20, 0, 30, 3, 0, 0}, 3},
    };
    for (size_t index = 0; index < entries.size(); ++index) {
        const PeerStats& entry = entries[index];
        const Expected& e = expected[index];
        SCOPED_TRACE(e.name);
        EXPECT_EQ(entry.peer.screenName, e.name);
        EXPECT_EQ(entry.peerId, Id(e.name, "Den"));
        const MediaStats& l = entry.localStats;
        EXPECT_EQ((std::vector<uint32_t>{l.musicFiles, l.musicCollectionFiles, l.photoFiles, l.photoCollectionFiles}),
                  (std::vector<uint32_t>(e.local, e.local + 4)));
        const MediaStats& r = entry.remoteStats;
        EXPECT_EQ((std::vector<uint32_t>{r.musicFiles, r.musicCollectionFiles, r.photoFiles, r.photoCollectionFiles,
                                         r.videoFiles, r.videoCollectionFiles}),
                  (std::vector<uint32_t>(e.remote, e.remote + 6)));
        EXPECT_EQ(r.mediaTypes, e.mediaTypes);
    }
    EXPECT_EQ(entries[0].peerLoad, 9);
    // The media types of the total are combined as bits, 1 and 3 giving 3, whereas the file counts
    // are added: 100 and 20 give 120.
    EXPECT_EQ(stats.remoteTotalStats.mediaTypes, 3u);
    EXPECT_EQ(stats.remoteTotalStats.musicFiles, 120u);
    EXPECT_EQ(stats.remoteTotalStats.photoFiles, 30u);
    EXPECT_EQ(stats.remoteTotalStats.videoFiles, 4u);
    EXPECT_EQ(stats.localTotalStats.musicFiles, 3u);
    EXPECT_EQ(stats.localTotalStats.musicCollectionFiles, 2u);
    EXPECT_EQ(stats.localTotalStats.photoFiles, 2u);
    EXPECT_EQ(stats.localTotalStats.photoCollectionFiles, 1u);

    // stats still holds the first result, and ComputeStats refuses an object that is already
    // filled. Callers need a fresh Stats for each call.
    ExpectAssertion filled("stats.peerStats");
    TraceCapture traces;
    EXPECT_FALSE(_cache->ComputeStats(stats));
    EXPECT_TRUE(traces.Contains("ComputeStats: invalid object", 3));
}

TEST_F(Maintenance, TheDaapServerListIsNewAndTheCallers) {
    Open();
    // The list is handed over as a plain pointer that the caller must delete, hence the
    // unique_ptr. Without servers it is an empty list, not null.
    std::unique_ptr<DaapServerList> none(_cache->GetDaapServerList());
    ASSERT_TRUE(none && none->servers);
    EXPECT_TRUE(none->servers->empty());

    struct OneServer : DaapServerListSource {
        DaapServerList* GetDaapServerList() override {
            DaapServerList* list = DaapServerListSource::GetDaapServerList();
            list->servers->push_back(DaapServer());
            list->servers->back().name = "bob - Den";
            return list;
        }
    } servers;
    struct WithServers : RecordingManager {
        explicit WithServers(DaapServerListSource& s) : servers(s) {}
        DaapServerListSource* GetHttpPeerServerManager() override { return &servers; }
        DaapServerListSource& servers;
    } manager(servers);
    // Declared after manager and servers, so that it is destroyed before the objects it was given.
    TestableCache cache(manager, VekFilePath(_folder.Path()));
    std::unique_ptr<DaapServerList> one(cache.GetDaapServerList());
    ASSERT_EQ(one->servers->size(), 1u);
    EXPECT_EQ(one->servers->front().name, "bob - Den");
}

}  // namespace
