// The friend list: the connection server's peer list merged into PEERS, the
// online condition at explicit times, the demo friend, and presence from the
// account thread.

#include "ClientCacheTestSupport.h"
#include "TraceCapture.h"

#include <atomic>
#include <map>
#include <regex>
#include <thread>

namespace {

using namespace clientcachetest;

// A catalogue of bob at "Den" as catalogue updates leave it: one file of
// each kind, a list with one entry, one applied revision.
std::string seedCatalogue(uint32_t peerId) {
    // Peer ids go into the SQL as the text the Id column reads back, the same form the row checks
    // compare with.
    const std::string id = ClientCacheTest::StoredId(peerId);
    // The closing update needs bob's PEERS row to exist, since an update that matches no row
    // changes nothing; the seed therefore runs after a merge. Revision 7 and signature 77 are the
    // values a restarted catalogue is compared with later.
    return "insert into REVISIONS values (1, " + id + ", 7, 2, 0, 100);"
           "insert into XFILES values (1, " + id + ", 11, 1, null, 'a.mp3', '', 0, 10, 5, 0, 1, 2);"
           "insert into XFILESMUSIC (Id, MusicName) values (1, 'a');"
           "insert into LISTS values (1, 21, " + id + ", 'mix', 1, 256, 1, null);"
           "insert into LISTITEMS values (1, " + id + ", 31, 21, 11, 1, null);"
           "update PEERS set DatabaseRevision = 7, DatabaseSignature = 77 where Id = " + id + ";";
}

// Joins five row counts into one text, so one row in each table reads "11111" and emptied tables
// read "00000". The counts take in the whole tables, not one peer, so they suit a test that seeds
// a single catalogue.
const char kCatalogueRows[] =
    "select (select count(*) from REVISIONS) || (select count(*) from XFILES) || (select count(*) from XFILESMUSIC) "
    "|| (select count(*) from LISTS) || (select count(*) from LISTITEMS)";

// The friends' rows in PEERS as the account's friend list and presence make them
// (named apart from the class FriendList, which keeps them).
class FriendListRows : public ClientCacheTest {
protected:
    void SetUp() override {
        StartConfig("<PeerListUpdateInterval>10</PeerListUpdateInterval>");
        // These grants set the limit for each friend's row. Erin is left out on purpose, to stand
        // for a name the account's list doesn't know.
        ShareWithUser({{"bob", {"Music"}}, {"carol", {"Music", "Photo"}}, {"dave", {"Video"}}});
    }
    // Several columns come back joined by "|", and a row that doesn't exist reads as empty text,
    // which is how a skipped element is recognised. The arguments are pasted into the SQL
    // unescaped, so pass plain literals without quotes.
    std::string Row(const char* name, const char* location, const char* columns) {
        return Sql(std::string("select ") + columns + " from PEERS where Name = '" + name + "' and Location = '" +
                   location + "'");
    }
};

// Media types are bits: music 1, photo 2, video 4. What is stored is the advertised bits that are
// also granted, with video dropped: carol's 7 against music and photo gives 3, while dave's 7
// against video alone gives nothing and no row.
TEST_F(FriendListRows, ElementsSkippedOrTakenWithTheMediaTheyMayShare) {
    struct Case {
        const char* name;
        const char* location;
        uint32_t advertised;
        const char* mediaTypes;  // "" when the element is skipped
    };
    const Case cases[] = {
        {"bob", "Den", 4, ""},             // only video
        {"bob", "Attic", 3, "1"},          // shares music with the user
        {"carol", "Kitchen", 7, "3"},      // music and photo, never video
        {"carol", "Garage", 2, "2"},
        {"dave", "Cellar", 7, ""},         // gives the user video only
        {"erin", "Loft", 2, ""},           // unknown: music at most
        {"alice", "Laptop", 7, "3"},       // the user's own other computer
        {"alice", "Tablet", 2, "2"},
    };
    Open();
    TraceCapture traces;
    std::vector<PeerWithState> peers;
    for (const Case& c : cases)
        peers.push_back(Listed(c.name, c.location, c.advertised));
    // All elements go in as one list, so skipping one must not disturb those after it.
    Merge(peers);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " at " + c.location);
        EXPECT_EQ(Row(c.name, c.location, "MediaTypes"), c.mediaTypes);
        const std::string skipped =
            std::string("Peer (") + c.name + "-" + c.location + ") does not advertise appropriate media type";
        // Checked in both directions: a skipped element has to leave the trace, and one that was
        // taken must not.
        EXPECT_EQ(traces.Contains(skipped, 1), *c.mediaTypes == '\0');
    }
    // The user's own computer counts as sharing music and photo whatever
    // the list of what friends share says.
    ShareWithUser({{"alice", {"Video"}}});
    // Judged as a friend's computer, the laptop would have only video in common with the grant and
    // be left with nothing; the expected 3 shows that the grant is not consulted for the user's
    // own name.
    Merge({Listed("alice", "Laptop", 7)});
    EXPECT_EQ(Row("alice", "Laptop", "MediaTypes"), "3");
}

TEST_F(FriendListRows, ANewRowHoldsTheAdvertisedStateAndATimeBasedUuid) {
    Open();
    // A negative signature checks that the sign survives storage. Revision 9 is advertised only:
    // the row's own signature and revision stay null until a catalogue is cached.
    PeerWithState bob = Listed("bob", "Den", 1, -5, 9);
    // The hexadecimal values read back in decimal below: 0x1234 is 4660, 0x0100007f is 16777343,
    // 0x5000 is 20480 and 0x5100 is 20736.
    bob.peerState.peerLoad = 0x1234;
    bob.peerState.connectionServerIP = 0x0100007f;
    bob.peerState.connectionServerTCPPort = 0x5000;
    bob.peerState.connectionServerUDPPort = 0x5100;
    // Six different counts make any two swapped columns show up. Photo and video counts are stored
    // as advertised even though bob's MediaTypes is just 1.
    bob.peerState.musicFiles = 10;
    bob.peerState.musicCollectionFiles = 11;
    bob.peerState.photoFiles = 12;
    bob.peerState.photoCollectionFiles = 13;
    bob.peerState.videoFiles = 14;
    bob.peerState.videoCollectionFiles = 15;
    Merge({bob});
    const std::string now = std::to_string(_now);
    EXPECT_EQ(Row("bob", "Den",
                  "Id, DatabaseSignature is null, DatabaseRevision is null, DateLastAliveConnection, "
                  "DateLastSeenOnConnectionServer, DateLastUpdateRequest, DateLastUpdate, DateLastUse, XmppPresence, "
                  "XmppPresenceDate, NeedMoreDelta, AdvertisedDatabaseSignature, AdvertisedDatabaseRevision, "
                  "PeerLoad, ConnectionServerIP, ConnectionServerTCPPort, ConnectionServerUDPPort, MediaTypes, "
                  "MusicFiles, MusicCollectionFiles, PhotoFiles, PhotoCollectionFiles, VideoFiles, "
                  "VideoCollectionFiles, UPnPPort"),
              StoredId(Id("bob", "Den")) + "|1|1|0|" + now + "|0|0|0|0|0|1|-5|9|4660|16777343|20480|20736|1|10|11|" +
                  "12|13|14|15|0");
    // The third group starts with 1 for a time-based UUID and the fourth with 8 to b for the
    // variant. The last twelve digits are a fixed hardware address in lower case, not a random
    // node.
    const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-1[0-9a-f]{3}-[89ab][0-9a-f][0-9a-f]{2}-001a2b3c4d5e");
    const std::string stored = Row("bob", "Den", "UUID");
    EXPECT_TRUE(std::regex_match(stored, uuid)) << stored;

    // The next list refreshes what is advertised and when it was seen.
    SetNow(_now + 30);
    // A second merge must update the row in place: the UUID read before has to be there still,
    // next to the new signature, revision and time.
    Merge({Listed("bob", "Den", 1, -6, 10)});
    EXPECT_EQ(Row("bob", "Den", "DateLastSeenOnConnectionServer || ' ' || AdvertisedDatabaseSignature || ' ' || "
                                "AdvertisedDatabaseRevision || ' ' || UUID"),
              std::to_string(_now) + " -6 10 " + stored);
}

// Without a hardware address (a computer with only loopback stores none), or
// with a preference of another form, the node is random with the multicast
// bit set: the UUID is still whole, and nothing of the text reaches the row.
TEST_F(FriendListRows, ANewRowWithoutAHardwareAddressGetsARandomNode) {
    // The multicast bit is the lowest bit of the node's first byte, so that byte's second digit
    // must be odd, as in 01 or a3.
    const std::regex randomNode("[0-9a-f]{8}-[0-9a-f]{4}-1[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f][13579bdf][0-9a-f]{10}");
    // In order: no address, SQL text, one byte too few, one byte too many, and a last digit that
    // is not hexadecimal.
    const char* addresses[] = {"", "AA:'); drop table PEERS; --", "00:1A:2B:3C:4D", "00:1A:2B:3C:4D:5E:6F",
                               "00:1A:2B:3C:4D:5G"};
    Open();
    for (const char* address : addresses) {
        ASSERT_TRUE(Config().SetArpAddr(address));
        Merge({Listed("bob", "Den", 1), Listed("carol", "Den", 1)});
        // Two rows also prove that the table survived the address written as SQL.
        EXPECT_EQ(Sql("select count(*) from PEERS"), "2") << address;
        const std::string stored = Row("bob", "Den", "UUID");
        EXPECT_TRUE(std::regex_match(stored, randomNode)) << address << ": " << stored;
        EXPECT_TRUE(std::regex_match(Row("carol", "Den", "UUID"), randomNode)) << address;
        // The first 24 characters are everything up to the last hyphen. Leaving the node out
        // matters, because two random nodes would differ anyway and hide a repeated time and clock
        // sequence.
        EXPECT_NE(Row("carol", "Den", "UUID").substr(0, 24), stored.substr(0, 24));  // the clock sequence moves
        // An existing row keeps its UUID, so the rows must go before the next address can be
        // tried.
        Sql("delete from PEERS");
    }
}

// The device's UUID is made once and kept in the friend's row: the same at
// every start. One an earlier version stored without its node is replaced
// by a whole one, which is kept in turn.
TEST_F(FriendListRows, TheUuidIsWholeAndTheSameAcrossStarts) {
    // With no address the node is random, so a UUID made anew at the second start could not pass
    // for the first one.
    ASSERT_TRUE(Config().SetArpAddr(""));
    Open();
    Merge({Listed("bob", "Den", 1), Listed("carol", "Den", 1)});
    // Leaves carol with the 24 characters before the node, ending in the hyphen.
    Sql("update PEERS set UUID = '0aeb245c-b028-1b22-8003-' where Name = 'carol'");
    std::map<std::string, std::string> first;
    for (int start = 0; start < 2; ++start) {
        if (start > 0) {
            Close();
            Open();
        }
        for (const char* name : {"bob", "carol"}) {
            std::string uuid;
            int32_t port = -1;
            int32_t mediaTypes = 0;
            ASSERT_TRUE(_cache->GetPeerProperties(Id(name, "Den"), uuid, port, mediaTypes));
            EXPECT_TRUE(FriendList::IsUuid(uuid)) << name << ": " << uuid;
            // The row must hold the same text the lookup returned; a replacement handed out but
            // not written back would change at the next start.
            EXPECT_EQ(Row(name, "Den", "UUID"), uuid) << name;
            if (start == 0)
                first[name] = uuid;
            else
                EXPECT_EQ(uuid, first[name]) << name;
        }
    }
}

TEST(FriendListUuid, TextsThatAreUuids) {
    const struct {
        const char* text;
        bool uuid;
    } cases[] = {
        {"0aeb245c-b028-1b22-8003-001a2b3c4d5e", true},
        {"0AEB245C-B028-1B22-8003-001A2B3C4D5E", true},
        {"0aeb245c-b028-1b22-8003-", false},
        {"", false},
        {"0aeb245c-b028-1b22-8003-001a2b3c4d5", false},
        {"0aeb245c-b028-1b22-8003-001a2b3c4d5e0", false},
        {"0aeb245cb-028-1b22-8003-001a2b3c4d5e", false},
        {"0aeb245c-b028-1b22-8003-001a2b3c4d5g", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FriendList::IsUuid(c.text), c.uuid) << c.text;
    // Made from nothing, from a hardware address in either case, from junk.
    for (const char* address : {"", "00:1A:2B:3C:4D:5E", "00:1a:2b:3c:4d:5e", "lo"}) {
        std::string uuid;
        FriendList::GenerateDCEGUID(address, uuid);
        EXPECT_TRUE(FriendList::IsUuid(uuid)) << address << ": " << uuid;
    }
}

TEST_F(FriendListRows, AFriendGivenMoreMediaStartsItsCatalogueAgain) {
    Open();
    Merge({Listed("bob", "Den", 3)});
    ASSERT_EQ(Row("bob", "Den", "MediaTypes"), "1");
    // Runs after the merge because the seed updates the row that the merge made.
    Sql(seedCatalogue(Id("bob", "Den")));
    ASSERT_EQ(Sql(kCatalogueRows), "11111");

    Merge({Listed("bob", "Den", 3)});  // the same types: the catalogue stays
    EXPECT_EQ(Sql(kCatalogueRows), "11111");
    EXPECT_EQ(Row("bob", "Den", "DatabaseRevision"), "7");

    ShareWithUser({{"bob", {"Music", "Photo"}}});
    Merge({Listed("bob", "Den", 3)});
    EXPECT_EQ(Sql(kCatalogueRows), "00000");
    // Revision 0 makes the catalogue begin again from the start, while the cached signature 77 is
    // left as it was.
    EXPECT_EQ(Row("bob", "Den", "DatabaseRevision || ' ' || MediaTypes || ' ' || DatabaseSignature"), "0 3 77");
}

TEST_F(FriendListRows, UnnamedElementsAndOtherPeoplesDemoComputers) {
    ASSERT_TRUE(Config().SetHalvaneDemoEnabled(true));
    Open();
    {
        // The inner block limits the expected assertion to this one merge.
        ExpectAssertion unnamed("peer.location.empty()");
        Merge({Listed("bob", "", 1), Listed("mallory", "Halvane Demo", 1)});
        EXPECT_EQ(unnamed.Seen(), 1u);
    }
    EXPECT_EQ(Row("bob", "", "MediaTypes"), "1");  // traced and still merged
    EXPECT_EQ(Row("mallory", "Halvane Demo", "count(*)"), "0");
    // The demo computer under the user's own name is the one the cache made itself, so its row
    // carries the demo friend's id.
    EXPECT_EQ(Row("alice", "Halvane Demo", "Id"), StoredId(TheTestBuddy->GetPeerId()));
}

class OnlineState : public FriendListRows {
protected:
    // bob at "Den" with a current catalogue, seen `seenAgo` seconds ago.
    void ListBob(int32_t seenAgo) {
        // The merge stamps the row with the clock's time, so the clock is set back for it and then
        // restored: with seenAgo 65 the row was last seen at now - 65. The final update makes the
        // cached catalogue match the advertised 77 and 9, and has no where clause, so it touches
        // every row in PEERS.
        const int32_t now = _now;
        SetNow(now - seenAgo);
        Merge({Listed("bob", "Den", 1, 77, 9)});
        SetNow(now);
        Sql("update PEERS set DatabaseRevision = 9, DatabaseSignature = 77");
    }
};

TEST_F(OnlineState, TheConditionAtExplicitTimes) {
    struct Case {
        const char* name;
        int32_t seenAgo;
        const char* change;  // SQL applied to bob's row, with $ for now
        bool online;
    };
    // A link alive 29 s ago outweighs both an old listing and a recent away, but at 30 s it no
    // longer does. An away of 100 s ago outweighs the listing; one of 400 s ago is ignored.
    // Whatever the times say, the cached signature and revision must fit the advertised ones.
    const Case cases[] = {
        {"listed 60 s ago, no presence", 60, "", true},
        {"listed 65 s ago", 65, "", false},
        {"away 100 s ago", 60, "update PEERS set XmppPresence = 0, XmppPresenceDate = $ - 100", false},
        {"away 100 s ago, link alive 29 s ago", 300,
         "update PEERS set XmppPresence = 0, XmppPresenceDate = $ - 100, DateLastAliveConnection = $ - 29", true},
        {"away 100 s ago, link alive 30 s ago", 60,
         "update PEERS set XmppPresence = 0, XmppPresenceDate = $ - 100, DateLastAliveConnection = $ - 30", false},
        {"away 400 s ago", 60, "update PEERS set XmppPresence = 0, XmppPresenceDate = $ - 400", true},
        {"available 100 s ago", 60, "update PEERS set XmppPresence = 1, XmppPresenceDate = $ - 100", true},
        {"catalogue at revision 1", 60, "update PEERS set DatabaseRevision = 1", false},
        {"another signature cached", 60, "update PEERS set DatabaseSignature = 78", false},
        {"nothing cached yet", 60, "update PEERS set DatabaseSignature = null, DatabaseRevision = null", false},
    };
    Open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh row starts with presence and its date at 0, so no case inherits what the one
        // before it changed.
        Sql("delete from PEERS");
        ListBob(c.seenAgo);
        std::string change = c.change;
        // Searching from the start again ends, because the digits put in contain no $.
        for (size_t at = change.find('$'); at != std::string::npos; at = change.find('$'))
            change.replace(at, 1, std::to_string(_now));
        if (!change.empty())
            Sql(change);
        const uint32_t bob = Id("bob", "Den");
        EXPECT_EQ(_cache->IsPeerServerOnline(bob), c.online);
        EXPECT_EQ(_cache->IsPeerServerOnline(Peer("BOB", "den")), c.online);  // names without letter case
        std::vector<uint32_t> ids;
        _cache->GetOnlinePeerServerIds(ids, false);
        EXPECT_EQ(ids, c.online ? std::vector<uint32_t>{bob} : std::vector<uint32_t>{});
    }
}

TEST_F(OnlineState, TheLocalComputerIsListedOnlyWhenAskedAndInNameOrder) {
    Open();
    // Merged out of name order and one at a time: the order of the result can't come from
    // insertion, and a later list doesn't remove the rows of earlier ones.
    for (const char* name : {"carol", "alice", "bob"})
        Merge({Listed(name, "Study", 1, 77, 9)});
    Sql("update PEERS set DatabaseRevision = 9, DatabaseSignature = 77");
    std::vector<uint32_t> ids;
    _cache->GetOnlinePeerServerIds(ids, true);
    EXPECT_EQ(ids, (std::vector<uint32_t>{Id("alice", "Study"), Id("bob", "Study"), Id("carol", "Study")}));
    // The vector still holds three ids here, so the call must replace its contents rather than
    // append.
    _cache->GetOnlinePeerServerIds(ids, false);
    EXPECT_EQ(ids, (std::vector<uint32_t>{Id("bob", "Study"), Id("carol", "Study")}));
}

TEST_F(OnlineState, TheDemoFriendIsOnlineBeforeItsCatalogueExists) {
    ASSERT_TRUE(Config().SetHalvaneDemoEnabled(true));
    Open();
    ASSERT_NE(TheTestBuddy, nullptr);
    const uint32_t demo = TheTestBuddy->GetPeerId();
    EXPECT_EQ(demo, Id("alice", "Halvane Demo"));
    EXPECT_EQ(Row("alice", "Halvane Demo", "AdvertisedDatabaseSignature || ' ' || AdvertisedDatabaseRevision"),
              "1234567890 2");
    // The update inside also gives the demo row 9 and 77, which don't fit its advertised 2 and
    // 1234567890. That is why the demo friend fails the condition below.
    ListBob(0);
    EXPECT_TRUE(_cache->IsPeerServerOnline(demo));
    EXPECT_TRUE(_cache->IsPeerServerOnline(Peer("alice", "Halvane Demo")));
    std::vector<uint32_t> ids;
    std::vector<Peer> peers;
    _cache->GetOnlinePeerServerIds(ids, false);
    EXPECT_EQ(ids, std::vector<uint32_t>{Id("bob", "Den")});  // the condition is not met
    _cache->GetOnlinePeerServerIds(ids, peers, false);
    // The form that also returns the peers adds the demo friend at the end, outside name order;
    // both vectors run in parallel, so peers[1] belongs to ids[1].
    EXPECT_EQ(ids, (std::vector<uint32_t>{Id("bob", "Den"), demo}));
    ASSERT_EQ(peers.size(), 2u);
    EXPECT_EQ(peers[1].location, "Halvane Demo");

    // Once its catalogue is current it meets the condition like any friend,
    // and the second form lists it once.
    Sql("update PEERS set DatabaseRevision = 2, DatabaseSignature = 1234567890 where Location = 'Halvane Demo'");
    _cache->GetOnlinePeerServerIds(ids, false);
    // Now found by the condition itself, the demo friend takes its place by name, alice before
    // bob.
    EXPECT_EQ(ids, (std::vector<uint32_t>{Id("alice", "Halvane Demo"), Id("bob", "Den")}));
    _cache->GetOnlinePeerServerIds(ids, peers, false);
    EXPECT_EQ(ids.size(), 2u);

    // With the demo off, its row is not listed.
    ASSERT_TRUE(Config().SetHalvaneDemoEnabled(false));
    _cache->GetOnlinePeerServerIds(ids, peers, false);
    EXPECT_EQ(ids, std::vector<uint32_t>{Id("bob", "Den")});
}

TEST_F(FriendListRows, PresenceFromTheAccountThreadMarksKnownFriendsOnly) {
    Open();
    Merge({Listed("bob", "Den", 1)});
    // A snapshot of the whole table shows that presence for an unknown name neither adds a row nor
    // changes one.
    const std::string before = Sql("select * from PEERS");
    SetNow(_now + 42);
    const auto fromAccountThread = [this](const AccountPresence& presence) {
        // Joining at once means the update is finished before the row is read, and keeps the
        // reference to the presence valid for the thread's whole life.
        std::thread account([this, &presence] { _account.PresenceUpdate(presence); });
        account.join();
    };
    fromAccountThread(AccountPresence{"zed", "Den", true, true, false, false});
    EXPECT_EQ(Sql("select * from PEERS"), before);
    // The name is matched without regard to letter case, and the date stored is the clock moved on
    // by 42 s.
    fromAccountThread(AccountPresence{"BOB", "Den", false, true, false, false});
    EXPECT_EQ(Row("bob", "Den", "XmppPresence || ' ' || XmppPresenceDate"), "0 " + std::to_string(_now));
    fromAccountThread(AccountPresence{"bob", "Den", true});
    EXPECT_EQ(Row("bob", "Den", "XmppPresence"), "1");
}

TEST_F(FriendListRows, PresenceMergesAndLookupsRunTogether) {
    Open();
    Merge({Listed("bob", "Den", 1), Listed("carol", "Den", 1)});
    // The lookup thread only records a failure here, and the main thread reports it after joining.
    std::atomic<bool> failed{false};
    std::vector<std::thread> threads;
    threads.emplace_back([this] {
        for (int i = 0; i < 50; ++i)
            _account.PresenceUpdate(AccountPresence{i % 2 ? "bob" : "carol", "Den", i % 3 == 0});
    });
    threads.emplace_back([this] {
        // Erin is unknown to the account's list but advertises music, so she is taken and becomes
        // the third row.
        for (int i = 0; i < 50; ++i)
            Merge({Listed("bob", "Den", 1), Listed("carol", "Den", 1), Listed("erin", "Den", 1)});
    });
    threads.emplace_back([this, &failed] {
        for (int i = 0; i < 50; ++i) {
            std::vector<uint32_t> ids;
            _cache->GetOnlinePeerServerIds(ids, true);
            Peer peer;
            // Bob's and carol's rows exist before the threads start, so each lookup must succeed
            // even in the middle of a merge.
            if (!_cache->GetPeerServerNameById(Id("bob", "Den"), peer) || peer.screenName != "bob")
                failed = true;
            if (_cache->GetPeerServerIdByName(Peer("carol", "Den")) != Id("carol", "Den"))
                failed = true;
            // The answer is not checked, since presence changes at the same time and either result
            // may be right.
            _cache->IsPeerServerOnline(Id("bob", "Den"));
            _cache->UpdateDateLastUse(Id("bob", "Den"));
        }
    });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_FALSE(failed);
    // Fifty merges of the same three friends must refresh their rows, not duplicate them.
    EXPECT_EQ(Sql("select count(*) from PEERS"), "3");
}

}  // namespace
