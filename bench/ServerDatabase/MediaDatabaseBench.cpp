// Cost of what friends and the scan ask of the local media database: one
// delta of 256 changes read and serialised, a 100 000-file library read from
// revision 0 delta by delta, and a full update that finds all of those files
// unchanged (one indexed lookup each, nothing parsed).

#include <benchmark/benchmark.h>

#include "ConfigManager.h"
#include "LocalFileDatabase.h"
#include "VekCrypto.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

const char kKey[] = "000102030405060708090a0b0c0d0e0f";
constexpr unsigned kMaxScanDelta = 256;

XFile Song(int i) {
    XFile file({"Music", "Artist " + std::to_string(i % 300), "Album " + std::to_string(i % 20)},
               "Track " + std::to_string(i) + ".mp3", 1500000000, 1500000000 + i, 4000000 + i, false);
    file.fileType = FILETYPE_MP3;
    file.SetMediaType(XMEDIA_TYPE_MUSIC);
    XMusic& music = *file.Music();
    music.name = "Track " + std::to_string(i);
    music.artist = "Artist " + std::to_string(i % 300);
    music.album = "Album " + std::to_string(i % 20);
    music.genre = "Jazz";
    music.stoptime = music.time = 240000;
    music.bitrate = 256;
    music.samplerate = 44100;
    return file;
}

std::string Handle(int i) { return "Artist " + std::to_string(i % 300) + "/Track " + std::to_string(i) + ".mp3"; }

// The rows a full update of `count` new songs writes: revisions of
// kMaxScanDelta additions from revision 2 on. Written in one transaction, so
// that making the library does not take most of the run.
class FilledDatabase : public LocalFileDatabase {
public:
    using LocalFileDatabase::LocalFileDatabase;
    bool Fill(int count) {
        DatabaseHandle handle(*GetDatabase());
        if (!handle.BeginTransaction())
            return false;
        for (int i = 0; i < count; ++i) {
            if (insertXFile(handle, Song(i), 1, VekFilePath(Handle(i)), 2 + i / kMaxScanDelta) == 0)
                return false;
        }
        for (int first = 0, revision = 2; first < count; first += kMaxScanDelta, ++revision) {
            const int additions = std::min<int>(kMaxScanDelta, count - first);
            const std::string sql = "insert into REVISIONS values (" + std::to_string(revision) + ", " +
                                    std::to_string(additions) + ", 0, 0, 0, 0, 0, 0)";
            if (!handle.Execute(sql.c_str()))
                return false;
        }
        return handle.CommitTransaction();
    }
};

// A library of `count` songs in a folder of its own, removed with it. The
// configuration is the built-in one.
class Library {
public:
    explicit Library(int count) : _count(count) {
        if (!TheConfig)
            TheConfig = &_config;
        char folder[] = "/tmp/halvane-bench-XXXXXX";
        if (mkdtemp(folder) == nullptr)
            return;
        _folder = folder;
        {
            FilledDatabase filled(nullptr, Peer("alice", "Study"), VekFilePath(folder), 30, 3600, kMaxScanDelta, 0);
            if (!filled.Initialize() || !filled.Fill(count))
                return;
        }
        // Opened again, as at the next start: the revisions are read.
        _database = std::make_unique<LocalFileDatabase>(nullptr, Peer("alice", "Study"), VekFilePath(folder), 30,
                                                        3600, kMaxScanDelta, 0);
        _ready = _database->Initialize() && _database->GetCurrentRevision() == Revisions();
    }
    ~Library() {
        _database.reset();
        if (!_folder.empty())
            std::filesystem::remove_all(_folder);
        if (TheConfig == &_config)
            TheConfig = nullptr;
    }

    bool Ready() const { return _ready; }
    int Count() const { return _count; }
    LocalFileDatabase& Database() { return *_database; }
    unsigned Revisions() const { return 1 + (_count + kMaxScanDelta - 1) / kMaxScanDelta; }

private:
    ConfigManager _config;
    const int _count;
    std::string _folder;
    std::unique_ptr<LocalFileDatabase> _database;
    bool _ready = false;
};

Library& Large() {
    static Library library(100000);
    return library;
}

void BM_Delta256ReadAndSerialized(benchmark::State& state) {
    Library library(kMaxScanDelta);  // one revision of 256 additions
    if (!library.Ready()) {
        state.SkipWithError("the library could not be made");
        return;
    }
    VekCrypto::Key key(kKey);
    const bool encrypted = state.range(0) != 0;
    size_t bytes = 0;
    for (auto _ : state) {
        VekXmlEncoded encoded{nullptr, 0, true};
        library.Database().SerializeDelta(encoded, 1, 0, XMEDIA_TYPE_MUSIC | XMEDIA_TYPE_PHOTO,
                                          encrypted ? &key : nullptr);
        bytes = encoded.length;
        delete[] encoded.data;
        if (bytes == 0) {
            state.SkipWithError("no delta");
            break;
        }
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_Delta256ReadAndSerialized)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A friend with nothing fetching the whole library: every delta read and
// encrypted as it is sent.
void BM_LibraryOf100000FromRevision0(benchmark::State& state) {
    Library& library = Large();
    if (!library.Ready()) {
        state.SkipWithError("the library could not be made");
        return;
    }
    VekCrypto::Key key(kKey);
    int deltas = 0;
    size_t files = 0;
    for (auto _ : state) {
        deltas = 0;
        files = 0;
        unsigned from = 0;
        unsigned atFirst = 0;
        for (bool more = true; more; ++deltas) {
            XFileSetDelta delta;
            library.Database().ReadDeltaFromDatabase(delta, from, atFirst, XMEDIA_TYPE_MUSIC | XMEDIA_TYPE_PHOTO);
            VekXmlEncoded encoded{nullptr, 0, true};
            XmlEncryptAndSerialize(delta, key, encoded);
            delete[] encoded.data;
            files += delta.addedFiles ? delta.addedFiles->size() : 0;
            if (from == 0)
                atFirst = delta.currentRevision;
            more = delta.hasMoreDelta && delta.toRevision > from;
            from = delta.toRevision;
        }
    }
    if (files != static_cast<size_t>(library.Count()))
        state.SkipWithError("the library did not arrive whole");
    state.counters["deltas"] = deltas;
}
BENCHMARK(BM_LibraryOf100000FromRevision0)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_FullUpdateOf100000UnchangedFiles(benchmark::State& state) {
    Library& library = Large();
    if (!library.Ready()) {
        state.SkipWithError("the library could not be made");
        return;
    }
    LocalFileDatabase& database = library.Database();
    int parsed = 0;
    for (auto _ : state) {
        bool isNewEmpty = true;
        database.BeginFullUpdate(true, true, false, isNewEmpty);
        for (int i = 0; i < library.Count(); ++i) {
            if (database.IsFileToBeScannedAndInserted(1, false, VekFilePath(Handle(i)), 1500000000 + i,
                                                      4000000 + i, false))
                ++parsed;
        }
        if (!database.EndFullUpdate())
            state.SkipWithError("the update failed");
    }
    if (parsed != 0)
        state.SkipWithError("unchanged files were presented for parsing");
    state.counters["files"] = library.Count();
}
BENCHMARK(BM_FullUpdateOf100000UnchangedFiles)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
