// Two peers in processes of their own meet on 127.0.0.1 through a transport
// test relay (the lossy UDP relay, or the TCP pairing relay), with the test
// handing both the rendezvous and the session key in place of the connection
// server. alice shares a music library file (tracks and two playlists) and a
// photo library (albums, faces, events) over media made here with sox, flac,
// lame, ffmpeg and ImageMagick; bob's catalogue cache pulls her deltas, his
// content cache plays her files into memory and keeps them. What crosses the
// relay is kept and searched for the files' bytes.

#include "LoopbackSockets.h"
#include "MusicFixtures.h"
#include "ServiceProcess.h"
#include "TcpPairingRelay.h"
#include "ThreadSyncHelpers.h"
#include "UdpLossRelay.h"
#include "../../peer/ServerDatabase/IPhotoSqlImporterQueries.h"
#include "../../peer/ServerDatabase/tests/IPhotoLibrarySchema.h"
#include "../../peer/ServerDatabase/tests/ITunesLibraryFile.h"
#include "../../peer/ServerTranscoding/tests/PhotoFixtures.h"
#include "PeerHandle.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>

namespace {

constexpr auto kImportLimit = std::chrono::seconds(240);

constexpr int kTracks = 5;
constexpr int kPhotos = 3;
// The entries of the two playlists (three tracks each), and of the photo
// collections: two albums (two photos and one), three events (one each)
// and one face (two photos).
constexpr int kMusicEntries = 6;
constexpr int kPhotoEntries = 8;
constexpr uint32_t kMusicAndPhotos = 3;
// What a refused file id is answered with.
constexpr int kInvalidFileId = 10;

std::string Sqlite(const std::string& file, const std::string& sql) {
    std::string output;
    EXPECT_EQ(RunProgram({"sqlite3", "-cmd", ".timeout 30000", file, sql}, "", &output), 0) << sql << output;
    while (!output.empty() && output.back() == '\n')
        output.pop_back();
    return output;
}

// The media both runs share, made once: songs, the library file's two
// versions, the photo library.
class SharedMedia {
public:
    SharedMedia() {
        const std::string wav = Path("tone.wav");
        EXPECT_TRUE(MakeSine(wav, 44100, 2, "4"));
        _tracks = {Path("evening.flac"), Path("one.mp3"), Path("two.mp3"), Path("three.m4a"), Path("four.mp3")};
        EXPECT_TRUE(RunTool({"flac", "--silent", "-f", "-o", _tracks[0], wav}));
        for (int i : {1, 2, 4})
            EXPECT_TRUE(RunTool({"lame", "--quiet", "-b", std::to_string(96 + 32 * i), wav, _tracks[i]}));
        EXPECT_TRUE(RunTool({"ffmpeg", "-loglevel", "error", "-y", "-i", wav, "-c:a", "aac", "-b:a", "96k",
                             _tracks[3]}));
        unlink(wav.c_str());
        std::error_code ignored;
        std::filesystem::create_directories(Path("Photos/Masters"), ignored);
        _photos = {Path("Photos/Masters/square.jpg"), Path("Photos/Masters/wide.jpg"),
                   Path("Photos/Masters/tall.jpg")};
        EXPECT_TRUE(photofixtures::MakePicture(_photos[0], 1200, 1200));
        EXPECT_TRUE(photofixtures::MakePicture(_photos[1], 1600, 900));
        EXPECT_TRUE(photofixtures::MakePicture(_photos[2], 600, 800));
        Sqlite(Path(std::string("Photos/") + iphotosql::kMainDatabaseName),
               std::string(photolib::kMainSchema) +
                   "insert into SqFileInfo values (1, 'Masters/square.jpg'), (2, 'Masters/wide.jpg'), "
                   "(3, 'Masters/tall.jpg');"
                   "insert into SqFileImage values (1, 1, 6, 1200, 1200, 0, 1), (2, 1, 5, 1200, 1200, 0, 1), "
                   "(3, 2, 6, 1600, 900, 0, 2), (4, 2, 5, 1600, 900, 0, 2), (5, 3, 6, 600, 800, 0, 3), "
                   "(6, 3, 5, 600, 800, 0, 3);"
                   "insert into SqEvent values (1, 'Lakeside', 47.5, 15.25), (2, 'Birthday', 48.2, 16.5), "
                   "(3, 'Harbour', null, null);"
                   "insert into sqPhotoInfo values (1, 1, 1, 0, null, 1, 'Dawn', '', 0.5, 'Cam1', null, null),"
                   "(2, 1, 1, 0, null, 2, 'Noon', '', 1.0, 'Cam2', null, null),"
                   "(3, 1, 1, 0, null, 3, 'Late', '', 2.0, 'Cam3', null, null);"
                   "insert into SqAlbum values (1, 'Holiday', 1, 'Album'), (2, 'Family', 1, 'Album');"
                   "insert into AlbumsPhotosJoin values (1, 1), (1, 2), (2, 3);");
        Sqlite(Path(std::string("Photos/") + iphotosql::kFaceDatabaseName),
               std::string(photolib::kFaceSchema) + "insert into face_name values ('Ann', 1, 5);"
                                                    "insert into detected_face values (1, 1), (1, 3);");
    }

    std::string Path(const std::string& name) const { return _folder.File(name); }
    std::string Library() const { return Path("Library.xml"); }
    std::string PhotoLibrary() const { return Path("Photos"); }
    const std::vector<std::string>& Tracks() const { return _tracks; }
    const std::vector<std::string>& Photos() const { return _photos; }

    // The library file with every track and both playlists, dated an hour
    // back so that the importer's rule against a library that keeps
    // changing lets the next version through at once.
    void WriteFirstLibrary() {
        WriteLibrary(kTracks, {{itunes::Name("Evening"), {1, 2, 3}}, {itunes::Name("Workout"), {4, 5, 1}}});
        EXPECT_EQ(RunProgram({"touch", "-d", "1 hour ago", Library()}, ""), 0);
    }
    // The last track and the playlist "Workout" removed.
    void WriteSecondLibrary() { WriteLibrary(kTracks - 1, {{itunes::Name("Evening"), {1, 2, 3}}}); }

    // Words that only the photo collections have.
    static constexpr const char* kCollectionNames = "'Holiday', 'Family', 'Lakeside', 'Birthday', 'Harbour', 'Ann'";

private:
    void WriteLibrary(int tracks, const std::vector<itunes::Playlist>& playlists) {
        std::vector<itunes::Track> entries;
        for (int i = 0; i < tracks; ++i)
            entries.push_back({i + 1, "file://localhost" + _tracks[static_cast<size_t>(i)]});
        EXPECT_TRUE(WriteTextFile(Library(), itunes::LibraryXml(entries, playlists)));
    }

    TempFolder _folder{"halvane-two-peers"};
    std::vector<std::string> _tracks, _photos;
};


class TwoPeers : public testing::Test {
protected:
    static void SetUpTestSuite() { _media = new SharedMedia(); }
    static void TearDownTestSuite() {
        delete _media;
        _media = nullptr;
    }

    void SetUp() override {
        _media->WriteFirstLibrary();
        ASSERT_NO_FATAL_FAILURE(_alice.Start(_folder.File("alice.log")));
        ASSERT_NO_FATAL_FAILURE(_bob.Start(_folder.File("bob.log")));
    }

    // A failed run shows the end of each peer's output.
    void TearDown() override {
        if (!HasFailure())
            return;
        for (const char* log : {"alice.log", "bob.log"}) {
            const std::string text = ReadTextFile(_folder.File(log));
            std::cout << "---- " << log << " (end)\n" << text.substr(text.size() > 6000 ? text.size() - 6000 : 0)
                      << "\n";
        }
    }

    // alice shares with bob through these groups and has imported all.
    void Share(const std::string& groups) {
        _aliceDatabase = _alice.Ask("share " + _media->Library() + " " + _media->PhotoLibrary() + " " + groups).at(0);
        ASSERT_TRUE(WaitForState(kTracks, kPhotos, kMusicEntries, kPhotoEntries));
        _bobDatabase = _bob.Ask("open").at(0) + "/ClientDatabase.db";
    }

    // Waits until alice's database holds that many files and list entries,
    // and then until a few cycles change nothing more; her revision and
    // signature.
    bool WaitForState(int music, int photos, int musicEntries, int photoEntries) {
        const std::string wanted = std::to_string(music) + " " + std::to_string(photos) + " " +
                                   std::to_string(musicEntries) + " " + std::to_string(photoEntries);
        std::string last;
        int stable = 0;
        const bool settled = WaitUntil(
            [&] {
                const std::vector<std::string> state = _alice.Ask("state");
                if (state.size() != 6)
                    return false;
                const std::string now = state[0] + " " + state[1] + " " + state[2] + " " + state[3] + " " +
                                        state[4] + " " + state[5];
                stable = now == last ? stable + 1 : 0;
                last = now;
                _revision = state[0];
                _signature = state[1];
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
                return now.substr(now.find(' ', now.find(' ') + 1) + 1) == wanted && stable >= 6;
            },
            kImportLimit);
        EXPECT_TRUE(settled) << "alice's state: " << last << ", wanted files and entries " << wanted;
        return settled;
    }

    void Meet(bool tcp) {
        const std::string key = RandomHexKey();
        if (tcp) {
            _alice.Ask("meet tcp " + std::to_string(_tcpRelay.Port()) + " link " + key);
            _bob.Ask("meet tcp " + std::to_string(_tcpRelay.Port()) + " link " + key);
        } else {
            _alice.Ask("meet udp " + std::to_string(_udpRelay.PortFor(UdpLossRelay::kA)) + " " + key);
            _bob.Ask("meet udp " + std::to_string(_udpRelay.PortFor(UdpLossRelay::kB)) + " " + key);
        }
        _alice.Ask("linked");
        _bob.Ask("linked");
    }
    // 128 hexadecimal digits, the form the connection server hands out.
    static std::string RandomHexKey() {
        std::ifstream random("/dev/urandom", std::ios::binary);
        static const char kDigits[] = "0123456789abcdef";
        std::string key;
        for (int i = 0; i < 64; ++i) {
            const int byte = random.get();
            key += kDigits[(byte >> 4) & 15];
            key += kDigits[byte & 15];
        }
        return key;
    }

    // bob's passes pull deltas until none is asked for; his catalogue then
    // equals alice's live files, lists and entries. The number of deltas.
    int CatchUp() {
        _friendId = _bob.Ask("friend " + _revision + " " + _signature + " " + std::to_string(kMusicAndPhotos)).at(0);
        const std::vector<std::string> update = _bob.Ask("update");
        EXPECT_EQ(update.size(), 3u);
        if (update.size() != 3)
            return 0;
        EXPECT_EQ(update[1], "0") << "the last delta announced more";
        EXPECT_EQ(update[2], _revision);
        return std::stoi(update[0]);
    }
    void ExpectSameCatalogue() {
        const std::string aliceFiles = _folder.File("alice-files"), bobFiles = _folder.File("bob-files");
        _alice.Ask("files " + aliceFiles);
        _bob.Ask("files " + bobFiles);
        const std::string expected = ReadTextFile(aliceFiles);
        EXPECT_FALSE(expected.empty());
        EXPECT_EQ(ReadTextFile(bobFiles), expected);
        const std::string peer = " PeerId = " + _friendId + " and ";
        EXPECT_EQ(Sqlite(_bobDatabase, "select group_concat(r, ';') from (select ListRemoteId || ' ' || Name || ' ' || "
                                       "MediaType || ' ' || CollectionType as r from LISTS where" + peer +
                                           "RevisionDeleted is null order by ListRemoteId)"),
                  Sqlite(_aliceDatabase, "select group_concat(r, ';') from (select Id || ' ' || Name || ' ' || "
                                         "MediaType || ' ' || CollectionType as r from LISTS where RevisionDeleted is "
                                         "null order by Id)"));
        EXPECT_EQ(Sqlite(_bobDatabase, "select group_concat(r, ';') from (select LISTITEMS.RemoteId || ' ' || "
                                       "LISTITEMS.ListRemoteId || ' ' || XFileRemoteId as r from LISTITEMS join LISTS "
                                       "on LISTS.PeerId = LISTITEMS.PeerId and LISTS.ListRemoteId = "
                                       "LISTITEMS.ListRemoteId where LISTS." + peer +
                                           "LISTITEMS.RevisionDeleted is null and LISTS.RevisionDeleted is null "
                                           "order by LISTITEMS.RemoteId)"),
                  Sqlite(_aliceDatabase, "select group_concat(r, ';') from (select LISTITEMS.Id || ' ' || ListId || ' ' "
                                         "|| XFileId as r from LISTITEMS join LISTS on LISTS.Id = ListId join XFILES on "
                                         "XFILES.Id = XFileId where LISTITEMS.RevisionDeleted is null and "
                                         "LISTS.RevisionDeleted is null and XFILES.RevisionDeleted is null order by "
                                         "LISTITEMS.Id)"));
    }

    std::string AliceId(const std::string& path) {
        return Sqlite(_aliceDatabase, "select Id from XFILES where RevisionDeleted is null and FileHandle = '" + path +
                                          "'");
    }
    std::string ContentSql(const std::string& sql) {
        return Sqlite(_bobDatabase.substr(0, _bobDatabase.rfind('/')) + "/ClientContent.db", sql);
    }
    long Served() { return _alice.Number("counts", 0); }

    // Everything of acceptance: catalogue through loss, files and their
    // second plays from the cache, the wire, deletions.
    void Scenario(bool tcp, const std::function<std::string()>& capture);

    static SharedMedia* _media;
    TempFolder _folder{"halvane-two-peers-run"};
    PeerHandle _alice{"share", _folder.File("alice")};
    PeerHandle _bob{"fetch", _folder.File("bob")};
    UdpLossRelay _udpRelay;
    TcpPairingRelay _tcpRelay{true};
    std::string _aliceDatabase, _bobDatabase, _revision, _signature, _friendId;
};

SharedMedia* TwoPeers::_media = nullptr;

// No 16-byte head and no 64-byte run from inside the file crossed the relay.
void ExpectNotOnTheWire(const std::string& wire, const std::string& file, const std::string& what) {
    ASSERT_GT(file.size(), 1024u) << what;
    EXPECT_EQ(wire.find(file.substr(0, 16)), std::string::npos) << what << ": its first 16 bytes crossed in clear";
    for (size_t at : {file.size() / 4, file.size() / 3, file.size() / 2, 2 * file.size() / 3, 3 * file.size() / 4})
        EXPECT_EQ(wire.find(file.substr(at, 64)), std::string::npos) << what << ": 64 bytes at " << at << " in clear";
}

void TwoPeers::Scenario(bool tcp, const std::function<std::string()>& capture) {
    ASSERT_NO_FATAL_FAILURE(Share("Music,Photo"));
    Meet(tcp);

    // The catalogue in several deltas (small revisions), field for field.
    EXPECT_GT(CatchUp(), 2);
    ExpectSameCatalogue();

    // A FLAC played as MP3 at 128 kbit/s and a JPEG at 600 x 600, into memory.
    const std::string flac = AliceId(_media->Tracks()[0]), jpeg = AliceId(_media->Photos()[0]);
    ASSERT_FALSE(flac.empty());
    ASSERT_FALSE(jpeg.empty());
    const long servedBefore = Served();
    const std::string song = _folder.File("song.mp3"), photo = _folder.File("photo.jpg");
    EXPECT_EQ(_bob.Ask("play music " + flac + " " + song).at(1), "0");
    EXPECT_EQ(_bob.Ask("play photo " + jpeg + " " + photo).at(1), "0");
    EXPECT_EQ(Served(), servedBefore + 2);
    std::string probe;
    EXPECT_EQ(RunProgram({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                          "stream=codec_name,bit_rate", "-of", "default=noprint_wrappers=1", song},
                         "", &probe),
              0);
    EXPECT_EQ(probe, "codec_name=mp3\nbit_rate=128000\n");
    const photofixtures::Identity identity = photofixtures::Identify(photo);
    EXPECT_EQ(identity.format, "JPEG");
    EXPECT_EQ(identity.width, 600u);
    EXPECT_EQ(identity.height, 600u);

    // The conversion is confirmed in bob's content cache, whole.
    const std::string songBytes = ReadAll(song), photoBytes = ReadAll(photo);
    EXPECT_TRUE(WaitUntil(
        [&] {
            return ContentSql("select sum(Size) = min(FileSize) and min(FileSize) = max(FileSize) and min(FileSize) = " +
                              std::to_string(songBytes.size()) + " from TFSEGMENTS where RemoteId = " + flac) == "1";
        },
        std::chrono::seconds(60)))
        << ContentSql("select Offset, Size, FileSize from TFSEGMENTS");
    EXPECT_TRUE(WaitUntil([&] {
        return ContentSql("select sum(Size) = min(FileSize) from PHOTOCACHE where RemoteId = " + jpeg) == "1";
    }, std::chrono::seconds(60)));

    // Neither file crossed the relay in clear.
    const std::string wire = capture();
    EXPECT_GT(wire.size(), songBytes.size() + photoBytes.size()) << "the capture holds the transfers";
    ExpectNotOnTheWire(wire, songBytes, "the MP3");
    ExpectNotOnTheWire(wire, photoBytes, "the JPEG");

    // Second plays come from bob's cache: no file request reaches alice.
    const std::string sentBefore = _bob.Ask("counts").at(0);
    const std::string song2 = _folder.File("song2.mp3"), photo2 = _folder.File("photo2.jpg");
    _bob.Ask("play music " + flac + " " + song2);
    _bob.Ask("play photo " + jpeg + " " + photo2);
    EXPECT_EQ(ReadAll(song2), songBytes);
    EXPECT_EQ(ReadAll(photo2), photoBytes);
    EXPECT_EQ(Served(), servedBefore + 2);
    EXPECT_EQ(_bob.Ask("counts").at(0), sentBefore);

    // A track and a playlist removed from the library file reach bob as
    // deletions after alice's next import and bob's next pass.
    const std::string removed = AliceId(_media->Tracks()[kTracks - 1]);
    _media->WriteSecondLibrary();
    ASSERT_TRUE(WaitForState(kTracks - 1, kPhotos, kMusicEntries / 2, kPhotoEntries));
    EXPECT_GE(CatchUp(), 1);
    ExpectSameCatalogue();
    EXPECT_EQ(Sqlite(_bobDatabase, "select count(*) from XFILES where PeerId = " + _friendId + " and RemoteId = " +
                                       removed + " and RevisionDeleted is not null"),
              "1");
    EXPECT_EQ(Sqlite(_bobDatabase, "select count(*) from LISTS where PeerId = " + _friendId +
                                       " and Name = 'Workout' and RevisionDeleted is null"),
              "0");
    // The deleted file is refused.
    EXPECT_EQ(_bob.Number("ask " + removed), kInvalidFileId);

    _bob.Stop();
    _alice.Stop();
}

TEST_F(TwoPeers, CatalogueAndFilesCrossALossyUdpRelayMasked) {
    _udpRelay.KeepBytes();
    // 3 % of the datagrams lost and 3 % held back behind later ones.
    _udpRelay.SetRandom(20261214, 3.0, 0.0, 3.0);
    Scenario(false, [&] { return _udpRelay.Bytes(UdpLossRelay::kA) + _udpRelay.Bytes(UdpLossRelay::kB); });
    EXPECT_GT(_udpRelay.Dropped(UdpLossRelay::kA), 0u);
}

TEST_F(TwoPeers, CatalogueAndFilesCrossTheTcpRelayMasked) {
    Scenario(true, [&] { return _tcpRelay.Bytes("link", 0) + _tcpRelay.Bytes("link", 1); });
}

// bob may see music only: no photo, album, event or face reaches him, and
// a photo's id is refused like an unknown one.
TEST_F(TwoPeers, AFriendAllowedMusicOnlyGetsNoPhotoNorItsCollections) {
    ASSERT_NO_FATAL_FAILURE(Share("Music"));
    Meet(false);
    CatchUp();
    EXPECT_EQ(Sqlite(_bobDatabase, "select count(*) from XFILES where PeerId = " + _friendId +
                                       " and RevisionDeleted is null"),
              std::to_string(kTracks));
    EXPECT_EQ(Sqlite(_bobDatabase, "select (select count(*) from XFILESPHOTO) + (select count(*) from LISTS where "
                                   "MediaType = 2 or Name in (" + std::string(SharedMedia::kCollectionNames) + "))"),
              "0");
    const long refusedBefore = _alice.Number("counts", 1);
    EXPECT_EQ(_bob.Number("ask " + AliceId(_media->Photos()[0])), kInvalidFileId);
    EXPECT_EQ(_bob.Number("ask " + AliceId(_media->Tracks()[1])), 0);
    EXPECT_EQ(_alice.Number("counts", 1), refusedBefore + 1);
    EXPECT_EQ(ContentSql("select count(*) from PHOTOCACHE"), "0");
    _bob.Stop();
    _alice.Stop();
}

}  // namespace
