// A friend's catalogue from end to end: a generated library goes through a
// real local media database (imports, an edit pass, list changes, a removed
// root), its deltas travel as the link carries them (gzipped, encrypted with
// a session key, decrypted and read back), and after every phase the cached
// catalogue must hold exactly the source's live files, lists and entries.

#include "ClientCacheDeltaSupport.h"
#include "ClientCacheTestSupport.h"
#include "LocalFileDatabase.h"
#include "SqliteFormat.h"
#include "VekClock.h"
#include "VekCrypto.h"
#include "XmlSerialize.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>

namespace {

using namespace clientcachetest;

// Both ends build their key from this text, which is what lets the receiving side read what the
// source encrypted.
constexpr const char* kSessionKey = "8f1e2d3c4b5a69788796a5b4c3d2e1f0";
// Small compared with the library, so that one import has to be split: 2000 files need at least
// eight deltas of 256.
constexpr unsigned kMaxChangePerDelta = 256;
constexpr int kSongs = 1200;
// Phase 2 relies on the photos following directly after the songs in the library, where photo n
// has the index kSongs + n.
constexpr int kPhotos = 800;

// The local media database with its row reader open to the test.
class SourceDatabase : public LocalFileDatabase {
public:
    using LocalFileDatabase::LocalFileDatabase;
    using FileDatabase::readXFileFromRow;
};

// A temporary folder on a memory file system when there is one: the full
// update commits file by file, and thousands of flushes to a busy disk
// would make the test's run time depend on the machine's load.
class MemoryFolder {
public:
    // Prefers the memory file system, then TMPDIR if it is set and not empty, then /tmp. mkdtemp
    // replaces the six X in place, which is why the pattern is a writable string and becomes the
    // path afterwards.
    MemoryFolder() {
        const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/halvane-e2e.XXXXXX";
        if (mkdtemp(&pattern[0]))
            _path = pattern;
        // A constructor cannot use the ASSERT macros, since they return a value-less statement
        // from the function; the failure is recorded and the path stays empty.
        EXPECT_FALSE(_path.empty()) << "mkdtemp failed";
    }
    // Errors are swallowed, so a leftover folder does not fail the test. With an empty path
    // nothing is removed.
    ~MemoryFolder() {
        std::error_code ignored;
        if (!_path.empty())
            std::filesystem::remove_all(_path, ignored);
    }
    // A copy would remove the same folder a second time, possibly while the other object still
    // uses it.
    MemoryFolder(const MemoryFolder&) = delete;
    MemoryFolder& operator=(const MemoryFolder&) = delete;
    const std::string& Path() const { return _path; }
    std::string File(const std::string& name) const { return _path + "/" + name; }

private:
    std::string _path;
};

// One generated file of the library: where it lives and what changes it.
struct Generated {
    // The id the source database gave the root, as RootId returns it, not an index into kRoots.
    unsigned root;
    std::string handle;
    // Handed to the source apart from the record's own dateModified. Raising it is how phase 2
    // marks a file as changed.
    uint32_t modified;
    XFile record;
};

// The accents, the apostrophe, the slash, the percent sign and the empty name each have to survive
// SQL, formatting and XML unchanged. GeneratedSong indexes this with n % 7, so the length and that
// divisor belong together.
const char* const kArtists[] = {"Miles Davis", "Björk", "Sinéad O'Connor", "AC/DC", "The The", "50% Off", ""};
// Jazz and jazz differ only in case. The cache's genre column ignores case when comparing, yet the
// stored spelling must come back as it was sent.
const char* const kGenres[] = {"Jazz", "jazz", "Rock", "Électronique", ""};
const char* const kPlaces[] = {"Rome", "Paris", "Home|Pets", "Kyoto"};

// Depends on n and edition alone, so the same file can be generated again at any time. The
// divisors differ from field to field, which mixes the values: song 0 is a live album track in M4A
// at 320, song 1 a plain MP3 at 128.
XFile GeneratedSong(int n, int edition) {
    XFile file;
    const std::string artist = kArtists[n % 7];
    const std::string album = "Album " + std::to_string(n / 12) + (n % 5 == 0 ? " (Live)" : "");
    file.displayName = "track" + std::to_string(n) + ".mp3";
    // Song 6 has the empty artist. Only its folder is called Unknown; the artist field itself
    // stays empty, so both forms travel.
    file.displayPath = {"Music", artist.empty() ? "Unknown" : artist, album};
    file.size = 3000000 + static_cast<uint32_t>(n) * 17;
    file.fileType = n % 9 == 0 ? FILETYPE_M4A : FILETYPE_MP3;
    file.dateCreated = 1200000000 + n;
    // An edited song is one second newer than its first edition, in addition to the changed title
    // and artist.
    file.dateModified = 1200100000 + n + edition;
    file.SetMediaType(XMEDIA_TYPE_MUSIC);
    XMusic& music = *file.music;
    music.name = "Song " + std::to_string(n) + (edition ? " (edited)" : "");
    music.album = album;
    music.artist = edition ? artist + " & Friends" : artist;
    music.albumartist = n % 4 == 0 ? "Various" : artist;
    music.composer = n % 3 == 0 ? "" : "Composer " + std::to_string(n % 11);
    music.comment = n % 8 == 0 ? "it's a 'quoted' comment" : "";
    music.genre = kGenres[n % 5];
    music.year = static_cast<uint16_t>(1960 + n % 60);
    music.time = music.stoptime = 120000 + static_cast<uint32_t>(n) * 7;
    music.trackcount = 12;
    music.tracknumber = static_cast<uint16_t>(n % 12 + 1);
    music.disccount = n % 6 == 0 ? 2 : 1;
    music.discnumber = 1;
    music.compilation = n % 4 == 0 ? 1 : 0;
    music.bitrate = static_cast<uint16_t>(n % 3 == 0 ? 320 : 128);
    music.samplerate = n % 2 ? 44100 : 48000;
    music.channels = n % 10 == 0 ? 1 : 2;
    music.bpm = static_cast<uint16_t>(n % 200);
    // Size and type of the album art go together: every seventh song has neither.
    music.albumartsize = n % 7 == 0 ? 0 : 20000 + static_cast<uint32_t>(n);
    music.albumarttype = n % 7 == 0 ? FILETYPE_UNKNOWN : FILETYPE_JPEG;
    music.transcodingtype = n % 13 == 0 ? static_cast<XFileTranscoding>(10) : XFILE_NO_TRANSCODING;
    return file;
}

// The photo counterpart of GeneratedSong, again decided by n and edition alone. An edit changes
// the title and the modification date and nothing else.
XFile GeneratedPhoto(int n, int edition) {
    XFile file;
    const std::string place = kPlaces[n % 4];
    file.displayName = "IMG_" + std::to_string(n) + ".jpg";
    file.displayPath = {"Photos", std::to_string(2000 + n % 10)};
    file.displayPath.push_back(place);
    file.size = 2000000 + static_cast<uint32_t>(n) * 31;
    file.fileType = n % 11 == 0 ? FILETYPE_PNG : FILETYPE_JPEG;
    file.dateCreated = 1100000000 + n;
    file.dateModified = 1100100000 + n + edition;
    file.SetMediaType(XMEDIA_TYPE_PHOTO);
    XPhoto& photo = *file.photo;
    // Colours and depth agree in both cases: 256 is 2 to the power of 8, and 1 << 24 goes with 24
    // bits.
    photo.colors = n % 11 == 0 ? 256 : 1 << 24;
    photo.depth = n % 11 == 0 ? 8 : 24;
    photo.width = 4000 - static_cast<uint32_t>(n % 3) * 1000;
    photo.height = 3000;
    photo.horizontalDPI = photo.verticalDPI = 72;
    photo.title = "Photo " + std::to_string(n) + (edition ? " retouched" : "");
    photo.subject = n % 5 == 0 ? "Family" : "";
    photo.tags = n % 3 == 0 ? "sea; sun" : "";
    photo.comments = n % 7 == 0 ? "l'été" : "";
    photo.author = "Bob";
    photo.dateTaken = 1230000000 + static_cast<uint32_t>(n) * 3600;
    photo.cameraMaker = "Maker";
    photo.cameraModel = "Model " + std::to_string(n % 4);
    photo.location = place;
    // Both coordinates are -1 for every sixth photo, so negative numbers are carried too.
    // Otherwise they move apart with n: photo 1 has 41001000 and 11999000.
    photo.latitude = n % 6 == 0 ? -1 : 41000000 + n * 1000;
    photo.longitude = n % 6 == 0 ? -1 : 12000000 - n * 1000;
    return file;
}

// Holds both ends of the exchange: bob's source database and, from the base fixture, the friend's
// cache with a manager that records its requests. Nothing travels by itself. A test changes the
// source, then calls CatchUp to carry the deltas across and ExpectFriendEqualsSource to compare.
class EndToEnd : public ClientCacheTest {
protected:
    void SetUp() override {
        StartConfig();
        ASSERT_TRUE(Config().SetMusicFileSharingType(ConfigManager::FileSharing_MusicFolders));
        ASSERT_TRUE(Config().SetPhotoFileSharingType(ConfigManager::FileSharing_PhotoFolders));
        // The database is opened again between phases: its roots must stay configured.
        std::vector<VekFilePath> music, photos;
        for (const SharedRoot& root : kRoots)
            (root.first == ROOT_TYPE_MUSIC ? music : photos).push_back(root.second);
        ASSERT_TRUE(Config().SetMusicServerSharedFolders(music));
        ASSERT_TRUE(Config().SetPhotoServerSharedFolders(photos));
        // Keeps the wall clock at the fixture's _now while the phases run. TearDown releases it,
        // because the clock is shared with other tests.
        TheTestClock().PinWall(_now);
        ShareWithUser({{"bob", {"Music", "Photo"}}});
        OpenSource();
        // RootId can only answer for roots the database knows, so all three are added before any
        // library is generated.
        for (const SharedRoot& root : kRoots) {
            bool undeleted = true;
            ASSERT_TRUE(_source->AddRootDirectory(root, undeleted));
        }
        Open();
    }
    // Closes the source database while its folder still exists; the folder goes later, with the
    // fixture's members.
    void TearDown() override {
        _source.reset();
        TheTestClock().ReleaseWall();
    }

    // Also used to reopen the database after its file was edited from outside. The folder is the
    // same each time, so the content carries over.
    void OpenSource() {
        _source = std::make_unique<SourceDatabase>(nullptr, bob, VekFilePath(_sourceFolder.Path()), 30, 3600,
                                                   kMaxChangePerDelta, 0);
        ASSERT_TRUE(_source->Initialize());
    }
    std::string SourceFile() const { return _sourceFolder.File(FileDatabase::kFileName); }
    // Goes to the file through the SQLite tool, not through the open database object.
    std::string SourceSql(const std::string& sql) { return sqltest::QueryWithTool(SourceFile(), sql); }
    unsigned RootId(size_t index) { return _source->GetRootIdByDirectory(kRoots[index]); }

    // One full update presenting every file of `library`; those it asks
    // for are inserted.
    void FullUpdate(const std::vector<Generated>& library) {
        // Offers the library the way a scan would and lets the database decide. A file with a
        // known handle and unchanged modification time is not inserted again, and one that is left
        // out counts as gone when the update ends. Phase 2 uses both.
        bool isNewEmpty = false;
        ASSERT_TRUE(_source->BeginFullUpdate(true, true, false, isNewEmpty));
        for (const Generated& file : library) {
            if (_source->IsFileToBeScannedAndInserted(file.root, false, VekFilePath(file.handle), file.modified,
                                                      file.record.size, file.record.isFolder)) {
                // The record is copied for the insertion because phase 2 builds its edited library
                // from the same vector.
                ASSERT_NE(_source->InsertFile(file.root, VekFilePath(file.handle), new XFile(file.record)), 0u)
                    << file.handle;
            }
        }
        ASSERT_TRUE(_source->EndFullUpdate());
    }

    // List changes made in a revision of their own, the way the library
    // import writes them: `changes` may use the placeholder REV.
    void ListRevision(const std::string& changes) {
        // The file is changed from outside below, so the source is closed first and opened again
        // at the end, when it reads the new revision. An earlier full update is needed: with no
        // row in REVISIONS the number would come back empty.
        _source.reset();
        const std::string revision = SourceSql("select max(Revision) + 1 from REVISIONS");
        std::string sql = changes;
        // The search is case-sensitive, so RevisionAdded is untouched, but a capital REVISIONS in
        // the changes would be damaged. The replacement consists of digits, so searching on from
        // the same position always moves forward.
        for (size_t at = sql.find("REV"); at != std::string::npos; at = sql.find("REV", at))
            sql.replace(at, 3, revision);
        // The revision row comes after the changes because its four counts are taken from the rows
        // they just marked. One transaction keeps the lists and their revision together.
        SourceSql("begin;" + sql +
                  "insert into REVISIONS values (" + revision + ", 0, 0, "
                  "(select count(*) from LISTS where RevisionAdded = " + revision + "), "
                  "(select count(*) from LISTS where RevisionDeleted = " + revision + "), "
                  "(select count(*) from LISTITEMS where RevisionAdded = " + revision + "), "
                  "(select count(*) from LISTITEMS where RevisionDeleted = " + revision + "), 1); commit;");
        OpenSource();
    }

    // The link's way: what bob's database serialises for the request,
    // decrypted and read as the receiving side reads it.
    std::unique_ptr<XFileSetDelta> Transport(const RecordingManager::DatabaseRequest& request) {
        VekCrypto::Key sendingKey(kSessionKey);
        VekXmlEncoded encoded{nullptr, 0, true};
        // The range and media types come from the cache's request, so a wrong request shows up as
        // a wrong or missing part of the catalogue.
        _source->SerializeDelta(encoded, request.fromRevision, request.revisionAtFirstDelta,
                                request.peer.peerState.mediaTypes, &sendingKey);
        std::unique_ptr<char[]> ciphertext(encoded.data);
        EXPECT_NE(ciphertext, nullptr);
        // The EXPECT above only records the failure. The function returns a value, which rules out
        // ASSERT, so it has to leave by itself before using the buffer.
        if (!ciphertext)
            return nullptr;
        unsigned char* plain = nullptr;
        unsigned int length = 0;
        EXPECT_TRUE(VekCrypto::Key(kSessionKey)
                        .PadDecrypt(reinterpret_cast<unsigned char*>(ciphertext.get()), encoded.length, &plain,
                                    &length));
        // Takes over the buffer that PadDecrypt handed out, so that it is released on every way
        // out.
        std::unique_ptr<unsigned char[]> plaintext(plain);
        if (!plaintext || length == 0)
            return nullptr;
        // 31 is the first of the two bytes that open every gzip stream. Plain XML would start with
        // another byte.
        EXPECT_EQ(plaintext[0], 31) << "the delta travels gzipped";
        XFileSetDelta* read = nullptr;
        EXPECT_TRUE(XmlAllocateAndDeserialize(reinterpret_cast<const char*>(plaintext.get()), length, &read, 0));
        return std::unique_ptr<XFileSetDelta>(read);
    }

    // The update pass asks bob for deltas until it asks no more; each one
    // is carried over the link and received. Returns the deltas received.
    int CatchUp() {
        // Announces bob with his present signature and revision. This is what the update pass
        // compares with the cached state to see that deltas are due.
        Merge({Listed("bob", "Den", XMEDIA_TYPE_MUSIC | XMEDIA_TYPE_PHOTO, _source->GetCurrentSignature(),
                      _source->GetCurrentRevision())});
        int received = 0;
        bool more = true;
        // The limit only ends a run that would otherwise never stop asking. The normal way out is
        // a pass without a request.
        for (int pass = 0; pass < 200; ++pass) {
            // Cleared on each pass, so an empty list afterwards means that this pass asked for
            // nothing.
            _manager.databaseRequests.clear();
            _cache->requestDatabaseUpdates();
            if (_manager.databaseRequests.empty())
                break;
            // Bob is the only peer in the catalogue, so a pass can have one request at most.
            EXPECT_EQ(_manager.databaseRequests.size(), 1u);
            EXPECT_TRUE(more) << "asked again after a last delta";
            std::unique_ptr<XFileSetDelta> delta = Transport(_manager.databaseRequests.front());
            if (!delta)
                return received;
            more = delta->hasMoreDelta;
            // Copied first, because the delta is moved in the same call and the order in which
            // arguments are evaluated is not fixed.
            const Peer server = delta->server;
            _cache->ReceiveXFileSetDelta(server, std::move(delta));
            ++received;
        }
        // Starts as true, so this also fails when no delta was received at all.
        EXPECT_FALSE(more);
        EXPECT_EQ(_cache->GetRevisionByPeerId(BobId()), static_cast<int32_t>(_source->GetCurrentRevision()));
        return received;
    }

    // Live media files by id, each as its record's document.
    std::map<uint32_t, std::string> SourceFiles() {
        // The source keeps the media fields in XFILES itself, so one query finds songs and photos.
        // Folders have neither a music name nor photo colours and drop out.
        std::map<uint32_t, std::string> files;
        DatabaseHandle handle(*_source->GetDatabase());
        EXPECT_TRUE(handle.BeginQuery("select * from XFILES where RevisionDeleted is null and "
                                      "(MusicName is not null or PhotoColors is not null)"));
        while (handle.NextRow(__LINE__, __FILE__)) {
            XFile file;
            SourceDatabase::readXFileFromRow(handle, file);
            files[file.id] = XmlSerializedText(file);
        }
        handle.EndQuery();
        return files;
    }
    std::map<uint32_t, std::string> FriendFiles() {
        std::map<uint32_t, std::string> files;
        DatabaseHandle handle(*_cache->GetDatabase());
        for (const char* table : {"XFILESMUSIC", "XFILESPHOTO"}) {
            // The cache keeps media fields in tables of their own, so each kind needs its join,
            // and the joined row then offers the reader the same fields as the source's.
            const SqlFormat sql("select * from XFILES join %s on XFILES.Id = %s.Id where PeerId = %d and "
                                "RevisionDeleted is null",
                                table, table, static_cast<int32_t>(BobId()));
            EXPECT_TRUE(handle.BeginQuery(sql.Text()));
            while (handle.NextRow(__LINE__, __FILE__)) {
                XFile file;
                ClientCache::readXFileFromRow(handle, file);
                // emplace refuses an id that is already there. That catches a file with a row in
                // both media tables, or one stored twice.
                EXPECT_TRUE(files.emplace(file.id, XmlSerializedText(file)).second) << file.id;
            }
            handle.EndQuery();
        }
        return files;
    }

    // Everything the friend must hold equals the source's live state.
    void ExpectFriendEqualsSource() {
        const std::map<uint32_t, std::string> source = SourceFiles();
        const std::map<uint32_t, std::string> cached = FriendFiles();
        // The loop below walks the source's files only, so files the friend holds in excess are
        // caught by this count.
        EXPECT_EQ(cached.size(), source.size());
        // Counts live rows without the media join, which finds those that FriendFiles cannot see,
        // such as a folder or a file that lost its media row.
        EXPECT_EQ(Sql("select count(*) from XFILES where RevisionDeleted is null"), std::to_string(source.size()));
        int differing = 0;
        for (const auto& file : source) {
            const auto found = cached.find(file.first);
            if (found == cached.end() || found->second != file.second) {
                // Counts every difference but prints only the first three, since one common error
                // could otherwise print thousands of documents.
                if (++differing <= 3)
                    ADD_FAILURE() << "file " << file.first << "\nsource:\n"
                                  << file.second << "\ncached:\n"
                                  << (found == cached.end() ? "(none)" : found->second);
            }
        }
        EXPECT_EQ(differing, 0);
        // The cache has ids of its own and keeps the source's in ListRemoteId, so that column is
        // matched with the source's Id. The sorted subqueries put both sides in the same order
        // before they are joined into one text.
        EXPECT_EQ(Sql("select group_concat(r, ';') from (select ListRemoteId || ' ' || Name || ' ' || MediaType || "
                      "' ' || CollectionType as r from LISTS where RevisionDeleted is null order by ListRemoteId)"),
                  SourceSql("select group_concat(r, ';') from (select Id || ' ' || Name || ' ' || MediaType || ' ' "
                            "|| CollectionType as r from LISTS where RevisionDeleted is null order by Id)"));
        // The entries of live lists. The source keeps an entry whose file a
        // full update removed until the list is imported again; the friend
        // drops it with the file, so only entries of live files compare.
        EXPECT_EQ(Sql("select group_concat(r, ';') from (select LISTITEMS.RemoteId || ' ' || "
                      "LISTITEMS.ListRemoteId || ' ' || XFileRemoteId as r from LISTITEMS join LISTS on "
                      "LISTS.PeerId = LISTITEMS.PeerId and LISTS.ListRemoteId = LISTITEMS.ListRemoteId where "
                      "LISTITEMS.RevisionDeleted is null and LISTS.RevisionDeleted is null order by "
                      "LISTITEMS.RemoteId)"),
                  SourceSql("select group_concat(r, ';') from (select LISTITEMS.Id || ' ' || ListId || ' ' || "
                            "XFileId as r from LISTITEMS join LISTS on LISTS.Id = ListId join XFILES on XFILES.Id "
                            "= XFileId where LISTITEMS.RevisionDeleted is null and LISTS.RevisionDeleted is null "
                            "and XFILES.RevisionDeleted is null order by LISTITEMS.Id)"));
    }

    uint32_t BobId() const { return Id("bob", "Den"); }
    const Peer bob{"bob", "Den"};
    // The positions matter: songs go to the first two roots, photos to the third, and phase 3
    // removes the second.
    const SharedRoot kRoots[3] = {{ROOT_TYPE_MUSIC, VekFilePath("/m/Jazz")},
                                  {ROOT_TYPE_MUSIC, VekFilePath("/m/Rock")},
                                  {ROOT_TYPE_PHOTO, VekFilePath("/p/Trips")}};
    // Declared before _source and therefore destroyed after it, so the database is closed before
    // its folder is deleted.
    MemoryFolder _sourceFolder;
    std::unique_ptr<SourceDatabase> _source;
};

// Runs the phases in one test because each builds on the state the one before left on both sides.
// After each, the whole live catalogue is compared, not just what changed.
TEST_F(EndToEnd, EveryPhaseOfALibraryReachesTheFriendFieldForField) {
    // Phase 1: the first import, songs in two roots, photos in a third,
    // and their folders (which no friend is sent).
    std::vector<Generated> library;
    // Every third song goes to the second root: 400 there and 800 in the first. Phase 3 later
    // removes the 400.
    for (int n = 0; n < kSongs; ++n) {
        const unsigned root = RootId(n % 3 == 0 ? 1 : 0);
        library.push_back({root, "s" + std::to_string(n) + ".mp3", 1000, GeneratedSong(n, 0)});
    }
    for (int n = 0; n < kPhotos; ++n)
        library.push_back({RootId(2), "p" + std::to_string(n) + ".jpg", 1000, GeneratedPhoto(n, 0)});
    // Placed at the end, so that the indexes of songs and photos stay as phase 2 expects them.
    for (int n = 0; n < 10; ++n) {
        XFile folder({"Music"}, "folder" + std::to_string(n), 0, 0, 0, true);
        library.push_back({RootId(0), "folder" + std::to_string(n), 0, folder});
    }
    ASSERT_NO_FATAL_FAILURE(FullUpdate(library));

    // Playlists of songs (media type 1) and photo albums, events and faces
    // (media type 2), with entries in an order of their own.
    ListRevision(
        "insert into LISTS values (1, 'Evening', 1, 257, REV, null);"
        "insert into LISTS values (2, 'bob''s mix', 1, 257, REV, null);"
        "insert into LISTS values (3, 'Rome 2009', 2, 513, REV, null);"
        "insert into LISTS values (4, 'Summer', 2, 514, REV, null);"
        "insert into LISTS values (5, 'Ann', 2, 515, REV, null);"
        "insert into LISTS values (6, 'Workout', 1, 257, REV, null);"
        "insert into LISTITEMS (ListId, XFileId, RevisionAdded) select 1 + (Id % 2) * 5, Id, REV from XFILES "
        "where MusicName is not null and Id % 7 = 1 order by Id desc;"
        "insert into LISTITEMS (ListId, XFileId, RevisionAdded) select 2, Id, REV from XFILES "
        "where MusicName is not null and Id % 11 = 0;"
        "insert into LISTITEMS (ListId, XFileId, RevisionAdded) select 3 + Id % 3, Id, REV from XFILES "
        "where PhotoColors is not null and Id % 4 = 0;");
    // 2000 files at no more than 256 changes each take at least eight deltas.
    EXPECT_GT(CatchUp(), 7);
    ASSERT_NO_FATAL_FAILURE(ExpectFriendEqualsSource());
    // Deleted rows are counted too. The exact number shows that no folder was sent and no file was
    // stored twice.
    EXPECT_EQ(Sql("select count(*) from XFILES"), std::to_string(kSongs + kPhotos));

    // Phase 2: an edit pass; some files changed (new records), some gone,
    // some new.
    std::vector<Generated> edited;
    // The index decides the fate of each file: 80 songs and 40 photos are left out, 120 songs and
    // 80 photos are edited, the rest are offered unchanged. No song is both dropped and edited,
    // since index % 15 == 7 never meets index % 10 == 3.
    for (size_t index = 0; index < library.size(); ++index) {
        Generated file = library[index];
        const bool song = static_cast<bool>(file.record.music);
        if ((song && index % 15 == 7) || (!song && !file.record.isFolder && index % 20 == 9))
            continue;
        if (index % 10 == 3 && !file.record.isFolder) {
            // Turns the library index back into the generator's number: index 1203 is photo 3. The
            // edited record thus differs from the first only by its edition.
            const int n = static_cast<int>(song ? index : index - kSongs);
            file.record = song ? GeneratedSong(n, 1) : GeneratedPhoto(n, 1);
            // Differs from the 1000 of the first import, which makes the source ask for the file
            // again.
            file.modified = 2000;
        }
        edited.push_back(file);
    }
    // Numbers continue after the first import, so the handles are new. All these songs go to the
    // first root and leave the 400 of the second unchanged in number.
    for (int n = kSongs; n < kSongs + 100; ++n)
        edited.push_back({RootId(0), "s" + std::to_string(n) + ".mp3", 1000, GeneratedSong(n, 0)});
    for (int n = kPhotos; n < kPhotos + 60; ++n)
        edited.push_back({RootId(2), "p" + std::to_string(n) + ".jpg", 1000, GeneratedPhoto(n, 0)});
    ASSERT_NO_FATAL_FAILURE(FullUpdate(edited));
    // List 6 is deleted while its entries are not marked, so the comparison has to skip entries of
    // deleted lists. The new entries are taken from live files only.
    ListRevision(
        "update LISTS set RevisionDeleted = REV where Id = 6;"
        "update LISTITEMS set RevisionDeleted = REV where ListId = 2 and Id % 3 = 0;"
        "update LISTITEMS set RevisionDeleted = REV where ListId = 3 and RevisionDeleted is null and Id % 2 = 0;"
        "insert into LISTS values (7, 'Kyoto', 2, 513, REV, null);"
        "insert into LISTITEMS (ListId, XFileId, RevisionAdded) select 7, Id, REV from XFILES "
        "where PhotoColors is not null and RevisionDeleted is null and PhotoLocation = 'Kyoto';"
        "insert into LISTITEMS (ListId, XFileId, RevisionAdded) select 1, Id, REV from XFILES "
        "where MusicName is not null and RevisionDeleted is null and RevisionAdded > 2 and Id % 5 = 0;");
    // The 200 edited and 160 new records already exceed the 256 of one delta, so at least two are
    // needed.
    EXPECT_GT(CatchUp(), 1);
    ASSERT_NO_FATAL_FAILURE(ExpectFriendEqualsSource());
    // Deleted files stay in the cache as marked rows at this point, so the equality above cannot
    // come from a catalogue that was simply built anew.
    EXPECT_NE(Sql("select count(*) from XFILES where RevisionDeleted is not null"), "0");

    // Phase 3: the second music root is no longer shared.
    ASSERT_TRUE(_source->RootDeletionUpdate(kRoots[1]));
    // Exactly one delta although 400 songs disappear, more than kMaxChangePerDelta. Removing a
    // root is therefore not split the way additions are.
    EXPECT_EQ(CatchUp(), 1);
    ASSERT_NO_FATAL_FAILURE(ExpectFriendEqualsSource());
    // The cache has no column for the root, so the remaining songs are recognised by their
    // generated names and compared with the source's live songs in the first root.
    EXPECT_EQ(Sql("select count(*) from XFILES join XFILESMUSIC on XFILES.Id = XFILESMUSIC.Id where "
                  "RevisionDeleted is null and DisplayName like 'track%'"),
              SourceSql("select count(*) from XFILES where RevisionDeleted is null and RootId = " +
                        std::to_string(RootId(0)) + " and MusicName is not null"));
}

}  // namespace
