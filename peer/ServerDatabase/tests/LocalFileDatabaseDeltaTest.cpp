// Catalogue deltas: how far one reaches, which records it carries for which
// media kinds, which deletions it leaves out, and its bytes with and without
// a session key.

#include "MediaUpdateTestSupport.h"
#include "TraceCapture.h"
#include "VekCrypto.h"
#include "XmlSerialize.h"

namespace {

using namespace mediadb;

using LocalFileDatabaseDelta = MediaUpdateTest;

// A REVISIONS row: changes of the six kinds.
struct RevisionRow {
    int revision, additions, deletions, listAdditions, listDeletions, itemAdditions, itemDeletions;
};

std::string InsertRevisions(const std::vector<RevisionRow>& rows) {
    std::string sql;
    for (const RevisionRow& r : rows)
        sql += "insert into REVISIONS values (" + std::to_string(r.revision) + ", " + std::to_string(r.additions) +
               ", " + std::to_string(r.deletions) + ", " + std::to_string(r.listAdditions) + ", " +
               std::to_string(r.listDeletions) + ", " + std::to_string(r.itemAdditions) + ", " +
               std::to_string(r.itemDeletions) + ", 1);";
    return sql;
}

TEST_F(LocalFileDatabaseDelta, ADeltaReachesWholeRevisionsUpToMaxScanDelta) {
    ShareFolders({}, {});
    struct Case {
        const char* what;
        std::vector<RevisionRow> revisions;
        unsigned from, to;
        bool more;
    };
    const std::vector<RevisionRow> hundreds = {{2, 50, 20, 10, 5, 10, 5}, {3, 100, 0, 0, 0, 0, 0},
                                               {4, 0, 100, 0, 0, 0, 0}};
    const Case cases[] = {
        {"a new database", {}, 0, 1, false},
        {"at the current revision", hundreds, 4, 4, false},
        {"one revision behind", hundreds, 3, 4, false},
        {"100, 100 and 100 changes: two revisions and more", hundreds, 1, 3, true},
        {"from nothing: revision 1 counts nothing", hundreds, 0, 3, true},
        {"the last two", hundreds, 2, 4, false},
        {"exactly MaxScanDelta fits", {{2, 128, 0, 0, 0, 0, 0}, {3, 0, 0, 0, 0, 128, 0}, {4, 1, 0, 0, 0, 0, 0}}, 1, 3,
         true},
        {"a bigger revision goes alone", {{2, 300, 0, 0, 0, 0, 0}, {3, 10, 0, 0, 0, 0, 0}}, 1, 2, true},
        {"one behind, however big", {{2, 1000, 0, 0, 0, 0, 0}, {3, 0, 1000, 0, 0, 0, 0}}, 2, 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::remove(File().c_str());
        OpenWith(256).reset();
        if (!c.revisions.empty())
            Sql(InsertRevisions(c.revisions));
        auto database = OpenWith(256);
        XFileSetDelta delta;
        database->ReadDeltaFromDatabase(delta, c.from, 0, XMEDIA_TYPE_MUSIC | XMEDIA_TYPE_PHOTO);
        EXPECT_EQ(delta.fromRevision, c.from);
        EXPECT_EQ(delta.toRevision, c.to);
        EXPECT_EQ(delta.hasMoreDelta, c.more);
        EXPECT_EQ(delta.currentRevision, database->GetCurrentRevision());
        EXPECT_EQ(delta.databaseSignature, database->GetCurrentSignature());
        EXPECT_EQ(delta.server.screenName, "alice");
        EXPECT_FALSE(delta.addedFiles || delta.deletedFileIds || delta.addedPlaylists || delta.deletedPlaylistIds ||
                     delta.addedPlaylistItems || delta.deletedPlaylistItemIds);
    }
}

// Files, lists and entries added in revision 2 and partly deleted in
// revision 3: songs 2, 3 and 7, photos 4, 5 and 8, a video 6, the root
// folder 1; 7 and 8 go in revision 3.
class DeltaLibrary : public LocalFileDatabaseDelta {
protected:
    void SetUp() override {
        ShareFolders({"/m/Jazz"}, {"/p/Trips"});
        _database = OpenWith(256);
        ASSERT_TRUE(Scan(*_database, {{"", Kind::Folder, 0, 0},
                                      {"a.mp3"},
                                      {"b.mp3"},
                                      {"c.jpg", Kind::Photo},
                                      {"d.jpg", Kind::Photo},
                                      {"e.avi", Kind::Video},
                                      {"x.mp3"},
                                      {"y.jpg", Kind::Photo}})
                        .ended);
        Sql("insert into LISTS values (1, 'Mix', 1, 257, 2, null); insert into LISTS values (2, 'Trip', 2, 513, 2, "
            "null);"
            "insert into LISTS values (3, 'Ann', 2, 514, 2, null); insert into LISTS values (4, 'Wedding', 2, 515, 2, "
            "null);"
            "insert into LISTS values (5, 'Old mix', 1, 257, 2, 3); insert into LISTS values (6, 'Old trip', 2, 513, "
            "2, 3);"
            "insert into LISTITEMS values (1, 1, 2, 2, null); insert into LISTITEMS values (2, 1, 3, 2, null);"
            "insert into LISTITEMS values (3, 2, 4, 2, null); insert into LISTITEMS values (4, 3, 5, 2, null);"
            "insert into LISTITEMS values (5, 4, 4, 2, null); insert into LISTITEMS values (6, 1, 3, 2, 3);"
            "insert into LISTITEMS values (7, 2, 5, 2, 3);");
        ASSERT_TRUE(Scan(*_database, {{"", Kind::Folder, 0, 0},
                                      {"a.mp3"},
                                      {"b.mp3"},
                                      {"c.jpg", Kind::Photo},
                                      {"d.jpg", Kind::Photo},
                                      {"e.avi", Kind::Video}})
                        .ended);
        ASSERT_EQ(_database->GetCurrentRevision(), 3u);
    }

    std::unique_ptr<UpdateDatabase> _database;
};

TEST_F(DeltaLibrary, AFriendGetsOnlyTheMediaKindsItMaySee) {
    struct Case {
        unsigned mask;
        // Added from revision 0: files, lists, entries.
        std::string files, lists, items;
        // Deleted in revision 3, seen from revision 2: files, lists, entries.
        std::string deletedFiles, deletedLists, deletedItems;
    };
    const Case cases[] = {
        {XMEDIA_TYPE_MUSIC, "2 3", "1", "1 2", "7", "5", "6"},
        {0, "2 3", "1", "1 2", "7", "5", "6"},  // no kind counts as music
        {XMEDIA_TYPE_PHOTO, "4 5", "2 3 4", "3 4 5", "8", "6", "7"},
        {XMEDIA_TYPE_MUSIC | XMEDIA_TYPE_PHOTO, "2 3 4 5", "1 2 3 4", "1 2 3 4 5", "7 8", "5 6", "6 7"},
        {XMEDIA_TYPE_VIDEO, "", "", "", "", "", ""},  // video records are never sent
        {XMEDIA_TYPE_MUSIC | XMEDIA_TYPE_PHOTO | XMEDIA_TYPE_VIDEO, "2 3 4 5", "1 2 3 4", "1 2 3 4 5", "7 8", "5 6",
         "6 7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("mask " + std::to_string(c.mask));
        XFileSetDelta added;
        _database->ReadDeltaFromDatabase(added, 0, 0, c.mask);
        EXPECT_EQ(added.toRevision, 3u);
        EXPECT_EQ(Ids(added.addedFiles), c.files);
        EXPECT_EQ(Ids(added.addedPlaylists), c.lists);
        EXPECT_EQ(Ids(added.addedPlaylistItems), c.items);
        // Nothing the friend never held is deleted.
        EXPECT_FALSE(added.deletedFileIds || added.deletedPlaylistIds || added.deletedPlaylistItemIds);

        XFileSetDelta deleted;
        _database->ReadDeltaFromDatabase(deleted, 2, 0, c.mask);
        EXPECT_EQ(deleted.toRevision, 3u);
        EXPECT_EQ(Ids(deleted.deletedFileIds), c.deletedFiles);
        EXPECT_EQ(Ids(deleted.deletedPlaylistIds), c.deletedLists);
        EXPECT_EQ(Ids(deleted.deletedPlaylistItemIds), c.deletedItems);
        EXPECT_FALSE(deleted.addedFiles || deleted.addedPlaylists || deleted.addedPlaylistItems);
    }

    // The entries and lists carry what the friend needs of them.
    XFileSetDelta delta;
    _database->ReadDeltaFromDatabase(delta, 0, 0, XMEDIA_TYPE_PHOTO);
    ASSERT_TRUE(delta.addedPlaylists && delta.addedPlaylistItems && delta.addedFiles);
    EXPECT_EQ((*delta.addedPlaylists)[1].name, "Ann");
    EXPECT_EQ((*delta.addedPlaylists)[1].collectionType, XCOLLECTION_TYPE_PHOTO_FACES);
    EXPECT_EQ((*delta.addedPlaylistItems)[1].playlistId, 3u);
    EXPECT_EQ((*delta.addedPlaylistItems)[1].fileId, 5u);
    EXPECT_EQ((*delta.addedFiles)[0].Photo()->title, "c.jpg");
}

TEST_F(DeltaLibrary, AMusicOnlyFriendNeverSeesAPhotoRecord) {
    // Every delta a music-only friend can ask for, from every revision.
    for (unsigned from = 0; from <= 3; ++from) {
        for (unsigned atFirst : {0u, from}) {
            SCOPED_TRACE("from " + std::to_string(from) + ", first delta at " + std::to_string(atFirst));
            XFileSetDelta delta;
            _database->ReadDeltaFromDatabase(delta, from, atFirst, XMEDIA_TYPE_MUSIC);
            if (delta.addedFiles) {
                for (const XFile& file : *delta.addedFiles)
                    EXPECT_EQ(file.GetMediaType(), XMEDIA_TYPE_MUSIC) << file.displayName;
            }
            if (delta.addedPlaylists) {
                for (const XPlaylist& list : *delta.addedPlaylists)
                    EXPECT_EQ(list.MediaType(), XMEDIA_TYPE_MUSIC) << list.name;
            }
            if (delta.deletedFileIds) {
                for (uint32_t id : *delta.deletedFileIds)
                    EXPECT_TRUE(id != 4 && id != 5 && id != 8) << id;  // the photos
            }
            if (delta.addedPlaylistItems) {
                for (const XPlaylistItem& item : *delta.addedPlaylistItems)
                    EXPECT_EQ(item.playlistId, 1u) << item.id;  // the one live playlist
            }
            EXPECT_EQ(Ids(delta.deletedPlaylistIds).find('6'), std::string::npos);     // a photo album
            EXPECT_EQ(Ids(delta.deletedPlaylistItemIds).find('7'), std::string::npos);  // its entry
        }
    }
}

TEST_F(LocalFileDatabaseDelta, DeletionsAreSentOnlyForWhatTheFriendCanHold) {
    ShareFolders({}, {});
    OpenWith(3).reset();
    // Each revision from 2 to 9 made one change. Song 1 was added in 5 and
    // deleted in 9; songs 2, 3, 4 added in 3 and deleted in 7, 8 and 9; song
    // 5 added in 5 and deleted in 6; lists and entries likewise.
    std::vector<RevisionRow> revisions;
    for (int revision = 2; revision <= 9; ++revision)
        revisions.push_back({revision, 1, 0, 0, 0, 0, 0});
    Sql(InsertRevisions(revisions) + InsertSql({1, 1, "a.mp3", 5, 9}) + InsertSql({2, 1, "b.mp3", 3, 7}) +
        InsertSql({3, 1, "c.mp3", 3, 8}) + InsertSql({4, 1, "d.mp3", 3, 9}) +
        InsertSql({5, 1, "e.mp3", 5, 6}) + "insert into XFILEDELETIONS values (5, 5, 6, 1);" +
        "insert into XFILEDELETIONS values (1, 5, 9, 1); insert into XFILEDELETIONS values (2, 3, 7, 1);"
        "insert into XFILEDELETIONS values (3, 3, 8, 1); insert into XFILEDELETIONS values (4, 3, 9, 1);"
        "insert into LISTS values (1, 'Mix', 1, 257, 3, null); insert into LISTS values (2, 'Old', 1, 257, 3, 8);"
        "insert into LISTS values (3, 'Older', 1, 257, 3, 9);"
        "insert into LISTITEMS values (1, 1, 9, 3, 7); insert into LISTITEMS values (2, 1, 9, 3, 9);");
    auto database = OpenWith(3);
    struct Case {
        const char* what;
        unsigned from, atFirst, to;
        std::string added, deletedFiles, deletedLists, deletedItems;
    };
    const Case cases[] = {
        {"3 to 6: the song of revision 5 is already gone", 3, 0, 6, "", "", "", ""},
        {"6 to 9: its deletion and the others", 6, 0, 9, "", "1 2 3 4", "2 3", "1 2"},
        {"first delta at 8: deletions up to 8 are left out", 6, 8, 9, "", "1 4", "3", "2"},
        {"a friend at 4 never held the songs of 5", 4, 0, 7, "", "2", "", "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        XFileSetDelta delta;
        database->ReadDeltaFromDatabase(delta, c.from, c.atFirst, XMEDIA_TYPE_MUSIC);
        EXPECT_EQ(delta.toRevision, c.to);
        EXPECT_EQ(Ids(delta.addedFiles), c.added);
        EXPECT_EQ(Ids(delta.deletedFileIds), c.deletedFiles);
        EXPECT_EQ(Ids(delta.deletedPlaylistIds), c.deletedLists);
        EXPECT_EQ(Ids(delta.deletedPlaylistItemIds), c.deletedItems);
    }
}

TEST_F(LocalFileDatabaseDelta, FolderDeletionsOfARemovedRootPassEveryMask) {
    ShareFolders({}, {"/p/Trips"});
    auto database = OpenWith(256);
    AddRoot(*database, ROOT_TYPE_PHOTO, "/p/Trips");
    ASSERT_TRUE(Scan(*database, {{"", Kind::Folder, 0, 0}, {"Cape", Kind::Folder, 0, 0}, {"Cape/a.jpg", Kind::Photo}})
                    .ended);
    XFileSetDelta delta;
    database->ReadDeltaFromDatabase(delta, 0, 0, XMEDIA_TYPE_MUSIC | XMEDIA_TYPE_PHOTO);
    EXPECT_EQ(Ids(delta.addedFiles), "3");  // folders are never sent as added

    ASSERT_TRUE(database->RootDeletionUpdate(SharedRoot(ROOT_TYPE_PHOTO, VekFilePath("/p/Trips"))));
    const std::pair<unsigned, std::string> cases[] = {
        {XMEDIA_TYPE_MUSIC, "1 2"}, {XMEDIA_TYPE_PHOTO, "1 2 3"}, {XMEDIA_TYPE_VIDEO, "1 2"}};
    for (const auto& c : cases) {
        SCOPED_TRACE("mask " + std::to_string(c.first));
        database->ReadDeltaFromDatabase(delta, 2, 0, c.first);
        EXPECT_EQ(delta.toRevision, 3u);
        EXPECT_EQ(Ids(delta.deletedFileIds), c.second);
    }
}

// Serialisation -------------------------------------------------------------

const char kHexKey[] = "000102030405060708090a0b0c0d0e0f";
const char kZeroIv[] = "00000000000000000000000000000000";

std::string Take(VekXmlEncoded& encoded) {
    std::string bytes = encoded.data ? std::string(encoded.data, encoded.length) : std::string();
    delete[] encoded.data;
    encoded.data = nullptr;
    return bytes;
}

// The delta the text form holds, or null.
std::unique_ptr<XFileSetDelta> Read(const std::string& bytes) {
    XFileSetDelta* delta = nullptr;
    XmlAllocateAndDeserialize(bytes.data(), bytes.size(), &delta, 0);
    return std::unique_ptr<XFileSetDelta>(delta);
}

TEST_F(DeltaLibrary, AnEncryptedDeltaOpensWithOpensslAndGzip) {
    VekCrypto::Key key(kHexKey);
    VekXmlEncoded encrypted{nullptr, 0, false};
    _database->SerializeDelta(encrypted, 0, 0, XMEDIA_TYPE_MUSIC | XMEDIA_TYPE_PHOTO, &key);
    const std::string ciphertext = Take(encrypted);
    ASSERT_FALSE(ciphertext.empty());
    EXPECT_EQ(ciphertext.size() % 16, 0u);

    std::string compressed, document;
    ASSERT_EQ(RunProgram({"openssl", "enc", "-d", "-aes-128-cbc", "-K", kHexKey, "-iv", kZeroIv}, ciphertext,
                         &compressed, ProgramErrors::Passed),
              0);
    ASSERT_EQ(RunProgram({"gzip", "-dc"}, compressed, &document, ProgramErrors::Passed), 0);

    // The same delta without a key, as text: the same document.
    VekXmlEncoded plain{nullptr, 0, false};
    _database->SerializeDelta(plain, 0, 0, XMEDIA_TYPE_MUSIC | XMEDIA_TYPE_PHOTO, nullptr);
    EXPECT_EQ(Take(plain), document + '\0');

    const std::unique_ptr<XFileSetDelta> read = Read(document);
    ASSERT_TRUE(read);
    XFileSetDelta expected;
    _database->ReadDeltaFromDatabase(expected, 0, 0, XMEDIA_TYPE_MUSIC | XMEDIA_TYPE_PHOTO);
    VekXmlEncoded again{nullptr, 0, false}, original{nullptr, 0, false};
    ASSERT_TRUE(XmlSerialize(*read, again, 0));
    ASSERT_TRUE(XmlSerialize(expected, original, 0));
    EXPECT_EQ(Take(again), Take(original));
    EXPECT_EQ(read->server.screenName, "alice");
    EXPECT_EQ(Ids(read->addedFiles), "2 3 4 5");
    EXPECT_EQ(read->toRevision, 3u);
}

TEST_F(DeltaLibrary, EmptyDeltasAndRevisionsFromTheFuture) {
    VekXmlEncoded encoded{nullptr, 0, false};
    _database->SerializeEmptyDelta(encoded, 1, 1, nullptr);
    std::unique_ptr<XFileSetDelta> empty = Read(Take(encoded));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->fromRevision, 1u);
    EXPECT_EQ(empty->toRevision, 3u);
    EXPECT_EQ(empty->currentRevision, 3u);
    EXPECT_FALSE(empty->hasMoreDelta);
    EXPECT_FALSE(empty->addedFiles || empty->deletedFileIds || empty->addedPlaylists);

    // A friend ahead of the database starts again from nothing.
    for (bool full : {true, false}) {
        SCOPED_TRACE(full ? "delta" : "empty delta");
        TraceCapture traces;
        if (full)
            _database->SerializeDelta(encoded, 9, 0, XMEDIA_TYPE_MUSIC, nullptr);
        else
            _database->SerializeEmptyDelta(encoded, 9, 0, nullptr);
        EXPECT_TRUE(traces.Contains("Unexpected delta from revision 9 requested (current revision is 3)", 2))
            << traces.Dump();
        const std::unique_ptr<XFileSetDelta> delta = Read(Take(encoded));
        ASSERT_TRUE(delta);
        EXPECT_EQ(delta->fromRevision, 0u);
        EXPECT_EQ(delta->toRevision, 3u);
        EXPECT_EQ(Ids(delta->addedFiles), full ? "2 3" : "");
    }
}

TEST_F(LocalFileDatabaseDelta, NothingIsWrittenBeforeTheDatabaseIsOpen) {
    ShareFolders({}, {});
    auto database = Make();
    VekCrypto::Key key(kHexKey);
    VekXmlEncoded encoded{nullptr, 0, false};
    database->SerializeDelta(encoded, 0, 0, XMEDIA_TYPE_MUSIC, &key);
    database->SerializeEmptyDelta(encoded, 0, 0, nullptr);
    EXPECT_EQ(encoded.data, nullptr);
    EXPECT_EQ(encoded.length, 0u);
}

}  // namespace
