/*
 * Runs the sharing side of the two-peer test as a set of commands, each answered with one line
 * that starts with OK or FAIL. Share must come first, because it builds the configuration and the
 * file server whose databases the link, the state line and the file dump all use. Meet then starts
 * the link on a thread of its own, and WaitLinked collects the result through the atomic _met.
 * Stop undoes this in reverse order and also runs from the destructor.
 */
#include "ServingPeer.h"

#include "FileServer.h"
#include "ServerConnectionProcessor.h"
#include "SqliteUtils.h"

#include <chrono>
#include <filesystem>
#include <fstream>

namespace twopeers {

namespace {

// Imports come due this often; the library files are checked each time.
constexpr unsigned kRescanSeconds = 2;
// Small revisions, so that a catalogue takes several deltas.
constexpr unsigned kMaxChangePerDelta = 3;
constexpr int kMeetingLimitSeconds = 60;

// The media database's row reader.
struct RowReader : LocalFileDatabase {
    using FileDatabase::readXFileFromRow;
};

// "Music,Photo" or "Music" as the friend's share groups; "-" for none.
std::vector<std::string> Groups(const std::string& text) {
    std::vector<std::string> groups;
    if (text == "-")
        return groups;
    // With "Music,Photo" (11 characters) the first pass ends at 5 and takes "Music", the second
    // starts at 6 and takes "Photo". The missing comma is capped to the text's size, so start
    // becomes 12 and the loop ends.
    for (size_t start = 0; start <= text.size();) {
        const size_t end = std::min(text.find(',', start), text.size());
        groups.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return groups;
}

}  // namespace

// The order must match the Counted enum: the test reads these counts by position, 0 for files
// served and 1 for files refused.
const std::vector<std::string> ServingPeer::kCountedTexts = {
    "): Receive request for <", "Fail to open request file with id", "Media Types Allowed", "Assertion failure <"};

ServingPeer::ServingPeer(const std::string& home) : _home(home) {}

// Stop tests each member before it acts, so running it again after an explicit Stop does nothing.
// It also joins the meeting thread, since destroying a joinable std::thread ends the process.
ServingPeer::~ServingPeer() { Stop(); }

// share LIBRARY-FILE PHOTO-LIBRARY-FOLDER GROUPS
std::string ServingPeer::Share(const std::vector<std::string>& words) {
    if (words.size() != 4 || _server)
        return "FAIL usage: share LIBRARY PHOTOLIBRARY GROUPS";
    // The photo library's location, as the photo application's settings give it.
    const std::string settings = _home + "/.config/HalvaneMedia";
    std::error_code ignored;
    std::filesystem::create_directories(settings, ignored);
    // The temporary stream closes at the end of this statement, so the settings file is complete
    // before the configuration and the server start.
    std::ofstream(settings + "/com.apple.iPhoto.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>RootDirectory</key>"
           "<string>"
        << words[2] << "</string></dict></plist>\n";
    const std::string database = _home + "/database";
    _config = StartConfig(kServingPeer, database);
    if (!_config)
        return "FAIL the configuration did not start";
    if (!_config->SetMusicFileSharingType(ConfigManager::iTunesLibrary) ||
        !_config->SetITunesLibraryPath(VekUtf8String(words[1])) ||
        !_config->SetPhotoFileSharingType(ConfigManager::iPhotoSqlLibrary) || !_config->SetBuddyList(OneBuddy(kRequestingPeer, Groups(words[3]))))
        return "FAIL the sharing settings were refused";
    _server = std::make_unique<FileServer>(kServingPeer, VekFilePath(database), kRescanSeconds, kMaxChangePerDelta);
    if (!_server->Startup(false))
        return "FAIL the file server did not start";
    return "OK " + database + "/" + FileDatabase::kFileName;
}

std::string ServingPeer::Meet(const std::vector<std::string>& words) {
    LinkOrder order;
    // Parse runs only once a server exists and no link does. A link stays set even when its
    // meeting fails, so a second meet is refused until Stop.
    if (!_server || _link || !order.Parse(words))
        return "FAIL usage: meet udp PORT KEY | meet tcp PORT TOKEN KEY (after share)";
    std::string error;
    std::unique_ptr<PeerRendezVous> rendezVous = MakeRendezVous(true, order, error);
    if (!rendezVous)
        return "FAIL " + error;
    _link = std::make_unique<ServerConnectionProcessor>(std::move(rendezVous), _server->GetDatabase(),
                                                        _server->GetPhotoCacheDatabase());
    // The meeting waits for the friend: the reply does not.
    _meeting = std::thread([this] { _met = _link->Startup(false) ? 1 : 0; });
    return "OK";
}

std::string ServingPeer::WaitLinked() {
    if (!_meeting.joinable())
        return "FAIL no meeting";
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(kMeetingLimitSeconds);
    // std::thread has no timed join, so the result is polled. On a timeout the thread stays
    // joinable and the command can be given again; once joined, a further call answers "no
    // meeting".
    while (_met < 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (_met < 0)
        return "FAIL still meeting";
    _meeting.join();
    return _met == 1 ? "OK" : "FAIL the rendezvous failed";
}

// OK REVISION SIGNATURE MUSIC-FILES PHOTO-FILES MUSIC-LIST-ENTRIES PHOTO-LIST-ENTRIES
std::string ServingPeer::State() {
    if (!_server)
        return "FAIL not sharing";
    LocalFileDatabase& database = _server->GetDatabase();
    // After the full import the last four numbers are 5 3 6 8. The test compares those with what
    // it wants, and the whole line with the previous one to see that imports have settled.
    return "OK " + std::to_string(database.GetCurrentRevision()) + " " +
           std::to_string(database.GetCurrentSignature()) + " " +
           std::to_string(database.GetXFileCount(XMEDIA_TYPE_MUSIC)) + " " +
           std::to_string(database.GetXFileCount(XMEDIA_TYPE_PHOTO)) + " " +
           std::to_string(database.GetCollectionCount(XMEDIA_TYPE_MUSIC)) + " " +
           std::to_string(database.GetCollectionCount(XMEDIA_TYPE_PHOTO));
}

// The live media files, each as its record's document, by id.
std::string ServingPeer::DumpFiles(const std::string& path) {
    if (!_server)
        return "FAIL not sharing";
    std::ofstream out(path, std::ios::trunc);
    DatabaseHandle handle(*_server->GetDatabase().GetDatabase());
    // The order by Id lets the test compare this dump with the friend's as plain text.
    if (!handle.BeginQuery("select * from XFILES where RevisionDeleted is null and "
                           "(MusicName is not null or PhotoColors is not null) order by Id"))
        return "FAIL query";
    int count = 0;
    while (handle.NextRow(__LINE__, __FILE__)) {
        XFile file;
        RowReader::readXFileFromRow(handle, file);
        out << RecordText(file);
        ++count;
    }
    handle.EndQuery();
    return out ? "OK " + std::to_string(count) : "FAIL cannot write " + path;
}

void ServingPeer::Stop() {
    if (_link) {
        // Shutdown comes before the join, as the meeting may still be waiting for the friend. The
        // link is freed only after the join because the thread uses it.
        _link->Shutdown();
        if (_meeting.joinable())
            _meeting.join();
        _link->WaitShutdownCompletion();
        _link.reset();
    }
    if (_server) {
        _server->Shutdown();
        _server->WaitShutdownCompletion();
        _server.reset();
    }
    if (_config) {
        // The global pointer is cleared first so that it never points to a destroyed
        // configuration.
        TheConfig = nullptr;
        _config.reset();
    }
}

}  // namespace twopeers
