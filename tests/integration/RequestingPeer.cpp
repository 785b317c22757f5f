#include "RequestingPeer.h"

#include "ClientCache.h"
#include "SqliteFormat.h"
#include "../../peer/Core/tests/ContentDeliveryTestSupport.h"

#include <chrono>
#include <fstream>
#include <map>

namespace twopeers {

namespace {

constexpr int kMeetingLimitSeconds = 60;
constexpr int kAnswerLimitSeconds = 120;
constexpr int kMaxPasses = 200;
// The player asks for MP3 at this rate.
constexpr uint16_t kPlayerBitRate = 128;
// The built-in photo profile of 600 x 600 pixels.
constexpr int kMediumPhotoProfile = 1;

}  // namespace

// The catalogue cache with its update pass in the test's hands: its thread
// starts the content cache and then only waits, so that each pass the test
// runs is the only one. A delta that announces more wakes the real loop for
// a pass of its own; racing the test's, both would ask the same revision, or
// the loop's request would hold the test's pass back for the retry interval.
class UpdatingCache : public ClientCache {
public:
    using ClientCache::ClientCache;
    using ClientCache::requestDatabaseUpdates;

    bool Process(int) override {
        ClientContentCache* contentCache = GetClientContentCache();
        if (!contentCache || !contentCache->Startup(false))
            return false;
        RegisterSubProcessor(*contentCache);
        WaitMustShutdown();
        return true;
    }
};

const std::vector<std::string> RequestingPeer::kCountedTexts = {"Assertion failure <"};

RequestingPeer::RequestingPeer(const std::string& home) : _home(home) {}

RequestingPeer::~RequestingPeer() { Stop(); }

std::string RequestingPeer::Open() {
    if (_cache)
        return "FAIL already open";
    const std::string database = _home + "/database";
    _config = StartConfig(kRequestingPeer, database);
    if (!_config)
        return "FAIL the configuration did not start";
    // What alice shares with bob, as her presence tells him: both kinds.
    // What she actually lets him have is hers to decide.
    _config->SetAvailableMediaBuddyList(OneBuddy(kServingPeer, {"Music", "Photo"}));
    // The catalogue cache listens to the account's presence signal.
    _account = std::make_unique<AccountManager>();
    AccountManager::_sInstance = _account.get();
    _link = std::make_unique<FriendLink>(kServingPeer);
    _cache = std::make_unique<UpdatingCache>(*_link, VekFilePath(database));
    _link->Attach(*_cache);
    if (!_cache->Initialize() || !_cache->Startup(false))
        return "FAIL the catalogue cache did not start";
    return "OK " + database;
}

std::string RequestingPeer::Meet(const std::vector<std::string>& words) {
    LinkOrder order;
    if (!_cache || !order.Parse(words))
        return "FAIL usage: meet udp PORT KEY | meet tcp PORT TOKEN KEY (after open)";
    std::string error;
    std::unique_ptr<PeerRendezVous> rendezVous = MakeRendezVous(false, order, error);
    if (!rendezVous)
        return "FAIL " + error;
    return _link->Start(std::move(rendezVous)) ? "OK" : "FAIL the link did not start";
}

std::string RequestingPeer::WaitLinked() {
    return _link && _link->WaitLinked(kMeetingLimitSeconds) ? "OK" : "FAIL the rendezvous failed";
}

// friend REVISION SIGNATURE MEDIA-TYPES: the connection server's list.
std::string RequestingPeer::ListFriend(const std::vector<std::string>& words) {
    if (!_cache || words.size() != 4)
        return "FAIL usage: friend REVISION SIGNATURE MEDIATYPES";
    PeerWithState listed(kServingPeer.screenName.c_str(), kServingPeer.location.c_str());
    listed.peerState.databaseRevision = static_cast<uint32_t>(std::stoul(words[1]));
    listed.peerState.databaseSignature = static_cast<int32_t>(std::stol(words[2]));
    listed.peerState.mediaTypes = static_cast<uint32_t>(std::stoul(words[3]));
    std::vector<PeerWithState> peers{listed};
    _cache->ReceivePeerServersWithState(peers);
    // As the tables hold it: its 32 bits, signed.
    return "OK " + std::to_string(static_cast<int32_t>(friendId()));
}

uint32_t RequestingPeer::friendId() { return _cache->GetPeerServerIdByName(kServingPeer); }

// Passes until one asks nothing: OK DELTAS LAST-HAD-MORE REVISION
std::string RequestingPeer::Update() {
    if (!_cache)
        return "FAIL not open";
    int deltas = 0;
    for (int pass = 0; pass < kMaxPasses; ++pass) {
        const uint64_t before = _link->Queued();
        _cache->requestDatabaseUpdates();
        const uint64_t after = _link->Queued();
        if (after == before)
            return "OK " + std::to_string(deltas) + " " + (_link->LastDeltaHadMore() ? "1" : "0") + " " +
                   std::to_string(_cache->GetRevisionByPeerId(friendId()));
        if (!_link->WaitAnswered(after, kAnswerLimitSeconds))
            return "FAIL no answer to a catalogue request";
        ++deltas;
    }
    return "FAIL the passes never ended";
}

// The friend's live media files, each as its record's document, by id.
std::string RequestingPeer::DumpFiles(const std::string& path) {
    if (!_cache)
        return "FAIL not open";
    std::map<uint32_t, std::string> files;
    {
        DatabaseHandle handle(*_cache->GetDatabase());
        for (const char* table : {"XFILESMUSIC", "XFILESPHOTO"}) {
            const SqlFormat sql("select * from XFILES join %s on XFILES.Id = %s.Id where PeerId = %d and "
                                "RevisionDeleted is null",
                                table, table, static_cast<int32_t>(friendId()));
            if (!handle.BeginQuery(sql.Text()))
                return "FAIL query";
            while (handle.NextRow(__LINE__, __FILE__)) {
                XFile file;
                ClientCache::readXFileFromRow(handle, file);
                files[file.id] = RecordText(file);
            }
            handle.EndQuery();
        }
    }
    std::ofstream out(path, std::ios::trunc);
    for (const auto& file : files)
        out << file.second;
    return out ? "OK " + std::to_string(files.size()) : "FAIL cannot write " + path;
}

// play music|photo REMOTE-ID OUTPUT-FILE: OK BYTES READ-ERROR
std::string RequestingPeer::Play(const std::vector<std::string>& words) {
    if (!_cache || words.size() != 4 || (words[1] != "music" && words[1] != "photo"))
        return "FAIL usage: play music|photo ID FILE";
    const bool music = words[1] == "music";
    const uint32_t id = static_cast<uint32_t>(std::stoul(words[2]));
    const uint32_t peerId = friendId();
    std::unique_ptr<XFile> file =
        music ? _cache->GetMusicXFileById(peerId, id, 0) : _cache->GetPhotoXFileById(peerId, id, 0);
    if (!file)
        return "FAIL no such file in the catalogue";
    XMusicProfile musicProfile = g_DefaultMusicProfile;
    musicProfile.requestedBitRate = kPlayerBitRate;
    musicProfile.bitRateThreshold = kPlayerBitRate;
    const XPhotoProfile photoProfile = g_DefaultPhotoProfile[kMediumPhotoProfile];
    bool transcode = true;
    if (music) {
        bool ownComputer = false;
        _cache->Transcode(*file, peerId, musicProfile, transcode, ownComputer);
    }
    auto sink = std::make_shared<deliverytest::Sink>();
    std::unique_ptr<CacheOutputStream> stream = std::make_unique<deliverytest::MemoryOutputStream>(sink);
    const XProfile& profile = music ? static_cast<const XProfile&>(musicProfile) : photoProfile;
    if (!_cache->GetClientContentCache()->AsyncWriteXFileToOutputStream(stream, peerId, kServingPeer, *file,
                                                                        transcode, profile, 0, 0))
        return "FAIL the play was refused";
    std::string bytes;
    int readError = 0;
    {
        std::unique_lock<std::mutex> lock(sink->mutex);
        if (!sink->changed.wait_for(lock, std::chrono::seconds(kAnswerLimitSeconds), [&] { return sink->closed; }))
            return "FAIL the delivery never ended";
        bytes = sink->bytes;
        readError = sink->readError;
    }
    std::ofstream(words[3], std::ios::binary | std::ios::trunc) << bytes;
    return "OK " + std::to_string(bytes.size()) + " " + std::to_string(readError);
}

// ask FILE-ID: the friend's answer to a request for the stored file.
std::string RequestingPeer::Ask(const std::vector<std::string>& words) {
    if (!_cache || words.size() != 2)
        return "FAIL usage: ask ID";
    const int error = _link->AskStoredFile(static_cast<uint32_t>(std::stoul(words[1])), kAnswerLimitSeconds);
    return error < 0 ? "FAIL no answer" : "OK " + std::to_string(error);
}

// OK FILE-REQUESTS-SENT
std::string RequestingPeer::Counts() {
    return _link ? "OK " + std::to_string(_link->FileRequests()) : "FAIL not open";
}

void RequestingPeer::Stop() {
    if (_link)
        _link->Stop();
    if (_cache) {
        _cache->Shutdown();
        _cache->WaitShutdownCompletion();
        _cache.reset();
    }
    _link.reset();
    if (_account) {
        AccountManager::_sInstance = nullptr;
        _account.reset();
    }
    if (_config) {
        TheConfig = nullptr;
        _config.reset();
    }
}

}  // namespace twopeers
