// The photo library imports on a generated library of 20 000 photos, in both
// forms (album file and library databases): the first import, which inserts
// every photo inside a full update, and the unchanged re-import, which costs
// one status call and one look-up per photo. Every photo is a hard link to
// one small JPEG, so the album file's form parses a real image each time it
// inserts. The millisecond clock is frozen: the pacer never sleeps, so the
// times are the work alone.

#include <benchmark/benchmark.h>

#include "ConfigManager.h"
#include "IPhotoLibrarySchema.h"
#include "IPhotoSqlImporter.h"
#include "IPhotoXmlImporter.h"
#include "LocalFileDatabase.h"
#include "MediaFileParser.h"
#include "PhotoCacheDatabase.h"
#include "Processor.h"
#include "SqliteUtils.h"
#include "VekClock.h"
#include "VekPortC.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

// Tied to the counts written out below: 100 albums x 200 photos and 200 events x 100 photos both
// give 20000. Changed alone, it would leave albums naming photos that do not exist, or photos in
// no album.
constexpr int kPhotos = 20000;

// At namespace scope, so it is constructed before main and outlives the Library, which is
// constructed later, inside Get.
XercesLibraryScope g_xerces;

// The file server as the importers see it.
class FileServer : public Processor, public PhotoCacheOwner {
public:
    explicit FileServer(const std::string& folder) : Processor("FileServer", 1), _cache(nullptr, VekFilePath(folder)) {
        _cache.Initialize();
    }
    // The cache stays owned by the server, so the pointer is good only as long as the server
    // lives.
    PhotoCacheDatabase* GetPhotoCacheDatabase() override { return &_cache; }

private:
    PhotoCacheDatabase _cache;
};

// A temporary folder with the library, its photos and one media database per
// form; everything is removed at exit.
class Library {
public:
    // The first call generates the whole library, which takes long; it has to happen outside a
    // timed loop.
    static Library& Get() {
        static Library library;
        return library;
    }

    // Switches the shared configuration to the form before making its importer, so importers of
    // the two forms are not to be used side by side. Any type but iPhotoXmlLibrary gets the SQL
    // importer. The importer works on a database that the Library keeps.
    std::unique_ptr<PhotoImporter> Importer(ConfigManager::FileSharingType type) {
        _config.SetPhotoFileSharingType(type);
        if (type == ConfigManager::iPhotoXmlLibrary)
            return std::make_unique<IPhotoXmlImporter>(*_xmlDatabase);
        return std::make_unique<IPhotoSqlImporter>(*_sqlDatabase);
    }
    LocalFileDatabase& Database(ConfigManager::FileSharingType type) {
        return type == ConfigManager::iPhotoXmlLibrary ? *_xmlDatabase : *_sqlDatabase;
    }

private:
    // The order counts: folders before the files in them, the photo before its links, and
    // TheConfig before the servers and databases are made.
    Library() {
        char name[] = "/tmp/halvane-photo-bench.XXXXXX";
        _root = mkdtemp(name) ? name : "";
        setenv("XDG_CONFIG_HOME", _root.c_str(), 1);
        // Made first, because neither ofstream nor link creates a missing folder.
        run("mkdir -p '" + _root + "/HalvaneMedia' '" + _root + "/library/Masters' '" + _root + "/xml' '" + _root +
            "/sql'");
        // The importers are given a database but no path; this preference file names the generated
        // library as the root directory.
        std::ofstream(_root + "/HalvaneMedia/com.apple.iPhoto.plist")
            << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>RootDirectory</key><string>" << _root
            << "/library</string></dict></plist>\n";
        // The size, 64 x 48, is repeated in the SqFileImage rows; change both together.
        run("convert -size 64x48 gradient:orange-navy '" + _root + "/library/one.jpg'");
        const std::string photo = _root + "/library/one.jpg";
        for (int i = 0; i < kPhotos; ++i)
            link(photo.c_str(), Path(i).c_str());
        writeAlbumFile();
        writeDatabases();
        TheConfig = &_config;
        // The temporary copies of the library's files go there.
        _config.SetDatabaseFolder(VekFilePath(_root + "/xml"));
        MediaFileParser::InitializePhotoParser();
        // A server, cache and database folder for each form, so that the first import of one form
        // does not turn that of the other into a re-import.
        _xmlServer = std::make_unique<FileServer>(_root + "/xml");
        _sqlServer = std::make_unique<FileServer>(_root + "/sql");
        // Each database is constructed and initialised while its own form is the configured one.
        _config.SetPhotoFileSharingType(ConfigManager::iPhotoXmlLibrary);
        _xmlDatabase = std::make_unique<LocalFileDatabase>(_xmlServer.get(), Peer("bench", "Bench"),
                                                           VekFilePath(_root + "/xml"), 30, 3600, 256, 0);
        _xmlDatabase->Initialize();
        _config.SetPhotoFileSharingType(ConfigManager::iPhotoSqlLibrary);
        _sqlDatabase = std::make_unique<LocalFileDatabase>(_sqlServer.get(), Peer("bench", "Bench"),
                                                           VekFilePath(_root + "/sql"), 30, 3600, 256, 0);
        _sqlDatabase->Initialize();
    }
    ~Library() {
        // The databases hold pointers to the servers and go first; the servers take their photo
        // caches with them before the photo parser is cleaned up. TheConfig is cleared because
        // _config ends with this object.
        _xmlDatabase.reset();
        _sqlDatabase.reset();
        _xmlServer.reset();
        _sqlServer.reset();
        MediaFileParser::CleanupPhotoParser();
        TheConfig = nullptr;
        if (!_root.empty())
            run("rm -rf '" + _root + "'");
    }
    // A failed command is reported but does not stop the set-up; it shows later as a wrong photo
    // count.
    static void run(const std::string& command) {
        if (std::system(command.c_str()) != 0)
            std::fprintf(stderr, "failed: %s\n", command.c_str());
    }
    // Files count from 0 and ids from 1 in both forms: photo 1 is p0.jpg, photo 20000 is
    // p19999.jpg.
    std::string Path(int i) const { return _root + "/library/Masters/p" + std::to_string(i) + ".jpg"; }

    // 100 albums and 200 events of 200 and 100 photos.
    void writeAlbumFile() {
        std::ofstream out(_root + "/library/AlbumData.xml");
        out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>List of Albums</key><array>";
        for (int a = 0; a < 100; ++a) {
            out << "<dict><key>AlbumId</key><integer>" << a + 1 << "</integer><key>AlbumName</key><string>Album " << a
                << "</string><key>KeyList</key><array>";
            // These are keys of the Master Image List below. Album 1 (a = 1) lists keys 201 to
            // 400.
            for (int i = a * 200; i < (a + 1) * 200; ++i)
                out << "<string>" << i + 1 << "</string>";
            out << "</array></dict>";
        }
        out << "</array><key>List of Rolls</key><array>";
        for (int r = 0; r < 200; ++r) {
            out << "<dict><key>RollID</key><integer>" << r + 1 << "</integer><key>RollName</key><string>Event " << r
                << "</string><key>KeyList</key><array>";
            // Events cut the same photos into hundreds: event 2 (r = 2) lists keys 201 to 300, the
            // first half of album 1.
            for (int i = r * 100; i < (r + 1) * 100; ++i)
                out << "<string>" << i + 1 << "</string>";
            out << "</array></dict>";
        }
        out << "</array><key>Master Image List</key><dict>";
        for (int i = 0; i < kPhotos; ++i)
            out << "<key>" << i + 1 << "</key><dict><key>MediaType</key><string>Image</string><key>Caption</key><string>Photo "
                << i << "</string><key>ImagePath</key><string>" << Path(i)
                << "</string><key>ThumbPath</key><string></string></dict>";
        out << "</dict></dict></plist>\n";
    }

    // Execute runs one statement: each of a text's statements in turn.
    static void executeAll(DatabaseHandle& handle, const std::string& text) {
        // Splits at every semicolon without regard to quotes, so no string literal in the text may
        // contain one. The last statement needs none: end becomes the text's size and start passes
        // it, which ends the loop. Pieces of spaces alone are skipped.
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find(';', start);
            if (end == std::string::npos)
                end = text.size();
            const std::string statement = text.substr(start, end - start);
            if (statement.find_first_not_of(' ') != std::string::npos)
                handle.Execute(statement.c_str());
            start = end + 1;
        }
    }

    // Writes the same photos, albums and events as the album file, plus keywords and faces. The
    // leading :: is needed because Library has a member function called Database.
    void writeDatabases() {
        ::Database main(VekFilePath(_root + "/library/iPhotoMain.db"));
        DatabaseHandle handle(main);
        executeAll(handle, photolib::kMainSchema);
        // One transaction for all rows; otherwise SQLite would commit each of the many inserts by
        // itself, which is far slower.
        handle.BeginTransaction();
        handle.Execute("insert into SqKeyword values (1, 'sea'), (2, 'sky')");
        for (int e = 0; e < 200; ++e)
            handle.Execute(("insert into SqEvent values (" + std::to_string(e + 1) + ", 'Event " + std::to_string(e) +
                            "', 48.2, 16.5)").c_str());
        for (int a = 0; a < 100; ++a)
            handle.Execute(("insert into SqAlbum values (" + std::to_string(a + 1) + ", 'Album " + std::to_string(a) +
                            "', 1, 'Album')").c_str());
        for (int i = 0; i < kPhotos; ++i) {
            // Integer division places the photo. For i = 250 the id is 251, the event 250 / 100 +
            // 1 = 3, the album 250 / 200 + 1 = 2, and the two SqFileImage rows get ids 501 and
            // 502, so no two photos share one.
            const std::string id = std::to_string(i + 1);
            executeAll(handle, ("insert into sqPhotoInfo values (" + id + ", 1, 1, 0, null, " + std::to_string(i / 100 + 1) +
                            ", 'Photo', '', 300.5, 'Cam', null, null);"
                            "insert into SqFileInfo values (" + id + ", 'Masters/p" + std::to_string(i) + ".jpg');"
                            "insert into SqFileImage values (" + std::to_string(2 * i + 1) + ", " + id +
                            ", 6, 64, 48, 0, " + id + "), (" + std::to_string(2 * i + 2) + ", " + id + ", 5, 64, 48, 0, " + id +
                            ");"
                            "insert into KeywordsPhotosJoin values (" + id + ", 1), (" + id + ", 2);"
                            "insert into AlbumsPhotosJoin values (" + std::to_string(i / 200 + 1) + ", " + id + ")"));
        }
        handle.CommitTransaction();
        ::Database faces(VekFilePath(_root + "/library/face.db"));
        DatabaseHandle faceHandle(faces);
        // The inserts are appended to the schema's text, so the schema has to end with a semicolon
        // for the first of them to be a statement of its own.
        executeAll(faceHandle, std::string(photolib::kFaceSchema) +
                                   "insert into face_name values ('Ann', 1, 1);"
                                   "insert into detected_face values (1, 1), (1, 2)");
    }

    std::string _root;
    ConfigManager _config;
    // Declared for each form and pointed to by its database below.
    std::unique_ptr<FileServer> _xmlServer;
    std::unique_ptr<FileServer> _sqlServer;
    std::unique_ptr<LocalFileDatabase> _xmlDatabase;
    std::unique_ptr<LocalFileDatabase> _sqlDatabase;
};

// One import inside its full update; the photos that got an id.
int ImportOnce(ConfigManager::FileSharingType type) {
    Library& library = Library::Get();
    // Made before the update begins, since this call also sets the configured form.
    auto importer = library.Importer(type);
    PhotoImporter::Collections albums, faces, events;
    bool isNewEmpty = false;
    LocalFileDatabase& database = library.Database(type);
    database.BeginFullUpdate(false, true, false, isNewEmpty);
    const int count = importer->Import(albums, faces, events);
    // A negative count means that the import failed; its update is then aborted instead of ended,
    // and the caller sees the count.
    if (count < 0)
        database.AbortFullUpdate();
    else
        database.EndFullUpdate();
    return count;
}

// Imports every photo of the library in each iteration.
void ImportEveryPhoto(benchmark::State& state, const char* failure) {
    const auto type = static_cast<ConfigManager::FileSharingType>(state.range(0));
    // Called for its effect: the library is generated here, before the clock is frozen and the
    // timing starts.
    Library::Get();
    TheTestClock().FreezeSteadyAt(1000);
    for (auto _ : state) {
        const int count = ImportOnce(type);
        // A first import and a re-import both have to count every photo, so one check serves both.
        // The count in the message tells a failed import (negative) from an incomplete one.
        if (count != kPhotos) {
            state.SkipWithError((std::string(failure) + ": " + std::to_string(count)).c_str());
            break;
        }
    }
    // Reached after a failure too, because the loop is left with break; the clock must not stay
    // frozen for the next benchmark.
    TheTestClock().ReleaseSteady();
    state.SetItemsProcessed(state.iterations() * kPhotos);
}

// Has the same body as the re-import; what differs is the state of the database, which is empty
// only here. A second iteration would already be a re-import, hence the single one.
void BM_FirstImport(benchmark::State& state) { ImportEveryPhoto(state, "not every photo was imported"); }
void BM_UnchangedReimport(benchmark::State& state) { ImportEveryPhoto(state, "not every photo was found"); }

// The first import runs once per form (it inserts); the re-imports follow it.
BENCHMARK(BM_FirstImport)
    ->Arg(ConfigManager::iPhotoXmlLibrary)
    ->Arg(ConfigManager::iPhotoSqlLibrary)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
// Relies on the first import having filled both databases. Run alone through a filter, its first
// iteration would do the inserting.
BENCHMARK(BM_UnchangedReimport)
    ->Arg(ConfigManager::iPhotoXmlLibrary)
    ->Arg(ConfigManager::iPhotoSqlLibrary)
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);

}  // namespace

// Defines main, so it may stand in only one source file of the program; it runs the benchmarks
// registered by all files linked in.
BENCHMARK_MAIN();
