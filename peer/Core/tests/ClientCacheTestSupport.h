#pragma once
// What the catalogue cache's tests share: a configuration of their own in a
// private desktop session (with a configuration file when a test needs other
// settings), a temporary database folder, a pinned seconds clock, the account
// service's instance, and recording stand-ins for the client processor
// manager and the content cache. Files are read and seeded with the sqlite3
// tool, so that what a test checks on disk does not go through the cache.

#include "AccountManager.h"
#include "ClientCache.h"
#include "FriendLinkRequests.h"
#include "ConfigManager.h"
#include "DesktopSession.h"
#include "ExpectAssertion.h"
#include "TestBuddy.h"
#include "UserPreferencesPList.h"
#include "../../../Shared/VekOpt/tests/SqliteUtilsTestTools.h"
#include "VekClock.h"

#include <functional>
#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace clientcachetest {

constexpr int32_t kDay = 86400;

// Which links the engine reports alive, and the catalogue requests asked of it.
class RecordingManager : public FriendLinkRequests {
public:
    struct DatabaseRequest {
        PeerWithState peer;
        unsigned fromRevision;
        unsigned revisionAtFirstDelta;
    };
    void GetAliveClientProcessors(std::vector<Peer>& peers) override { peers = alive; }
    bool RequestFileDatabaseUpdate(const PeerWithState& peer, unsigned fromRevision,
                                   unsigned revisionAtFirstDelta) override {
        databaseRequests.push_back({peer, fromRevision, revisionAtFirstDelta});
        if (onDatabaseRequest)
            onDatabaseRequest();
        return acceptDatabaseRequests;
    }
    // File requests go to the test's serving friend, when it has one.
    bool RequestFileWithProfile(const Peer& peer, const XRequestFileWithProfile& request,
                                std::shared_ptr<FileAnswerSink> sink) override {
        return files ? files->RequestFileWithProfile(peer, request, std::move(sink)) : false;
    }
    FriendLinkRequests* files = nullptr;
    std::vector<Peer> alive;
    std::vector<DatabaseRequest> databaseRequests;
    bool acceptDatabaseRequests = true;
    // Runs as each request is queued: the friend's answer, say.
    std::function<void()> onDatabaseRequest;
};

// The content cache with every call the catalogue cache makes written down.
class RecordingContentCache : public ClientContentCache {
public:
    using ClientContentCache::ClientContentCache;

    bool DeleteFromCache(uint32_t peerId) override {
        record("DeleteFromCache " + std::to_string(peerId));
        return refuseDeletes ? false : ClientContentCache::DeleteFromCache(peerId);
    }
    void DeleteFromCache(uint32_t peerId, const std::vector<uint32_t>& remoteIds) override {
        record("DeleteFromCache " + std::to_string(peerId) + " files " + std::to_string(remoteIds.size()));
        ClientContentCache::DeleteFromCache(peerId, remoteIds);
    }
    bool UpdatePeerDatabaseSignature(uint32_t peerId, int32_t signature) override {
        record("UpdatePeerDatabaseSignature " + std::to_string(peerId) + " " + std::to_string(signature));
        return ClientContentCache::UpdatePeerDatabaseSignature(peerId, signature);
    }
    bool Initialize() override {
        record("Initialize");
        return ClientContentCache::Initialize();
    }

    std::vector<std::string> Calls() const {
        std::lock_guard<std::mutex> lock(_callsMutex);
        return _calls;
    }
    bool refuseDeletes = false;

private:
    void record(const std::string& call) {
        std::lock_guard<std::mutex> lock(_callsMutex);
        _calls.push_back(call);
    }
    mutable std::mutex _callsMutex;
    std::vector<std::string> _calls;
};

// The cache with its maintenance steps reachable and its content cache recorded.
class TestableCache : public ClientCache {
public:
    using ClientCache::ClientCache;
    using ClientCache::checkOldPeers;
    using ClientCache::requestDatabaseUpdates;
    using ClientCache::updatePeersWithAliveConnection;

    RecordingContentCache* contentCache = nullptr;
    int contentCachesMade = 0;

protected:
    std::unique_ptr<ClientContentCache> createContentCache(const VekFilePath& folder,
                                                           unsigned long maxCacheSizeMB) override {
        auto made = std::make_unique<RecordingContentCache>(_clientProcessorManager, *this, folder, maxCacheSizeMB);
        contentCache = made.get();
        ++contentCachesMade;
        return made;
    }
};

class ClientCacheTest : public ::testing::Test {
public:
    ConfigManager& Config() { return *_config; }
    std::string Sql(const std::string& sql) { return sqltest::QueryWithTool(File(), sql); }
    std::string File() const { return _folder.File(ClientCache::kFileName); }
    static uint32_t Id(const char* name, const char* location) { return ClientCache::HashPeer(Peer(name, location)); }
    // The id as the database stores it (a signed 32-bit number).
    static std::string StoredId(uint32_t id) { return std::to_string(static_cast<int32_t>(id)); }

protected:
    ClientCacheTest() {
        _now = static_cast<int32_t>(std::time(nullptr));
        TheTestClock().PinWall(_now);
        AccountManager::_sInstance = &_account;
    }
    ~ClientCacheTest() override {
        _cache.reset();
        AccountManager::_sInstance = nullptr;
        TheTestClock().ReleaseWall();
        TheConfig = _previousConfig;
    }

    // Starts the configuration with these elements of the configuration
    // file's client and common sections, as the user alice at "Study".
    void StartConfig(const std::string& client = "", const std::string& common = "") {
        TheConfig = _previousConfig;
        _config.reset();
        const std::string path = _session.Home() + "/config.xml";
        ASSERT_TRUE(WriteTextFile(path, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ConfigXml><CommonConfig>" +
                                            common + "</CommonConfig><ClientConfig>" + client +
                                            "</ClientConfig></ConfigXml>\n"));
        _config = std::make_unique<ConfigManager>();
        ConfigManager::StartupHooks hooks;
        hooks.createPreferenceStore = [] { return std::make_unique<UserPreferencesPList>(); };
        _config->SetStartupHooks(std::move(hooks));
        const char* argv[] = {"tests/test-program", "-f", path.c_str()};
        ASSERT_TRUE(_config->Init(3, argv, true));
        TheConfig = _config.get();
        ASSERT_TRUE(Config().SetScreenName(VekUtf8String("alice")));
        ASSERT_TRUE(Config().SetLocation(VekUtf8String("Study")));
        ASSERT_TRUE(Config().SetArpAddr("00:1A:2B:3C:4D:5E"));
    }

    // Who shares what with the user: (screen name, groups).
    void ShareWithUser(const std::vector<std::pair<std::string, std::vector<std::string>>>& buddies) {
        BuddyList list;
        for (const auto& buddy : buddies) {
            Buddy entry;
            entry.name = buddy.first;
            entry.groups = buddy.second;
            list.buddies.push_back(entry);
        }
        Config().SetAvailableMediaBuddyList(list);
    }

    TestableCache& Make() {
        _cache = std::make_unique<TestableCache>(_manager, VekFilePath(_folder.Path()));
        return *_cache;
    }
    TestableCache& Open() {
        Make();
        EXPECT_TRUE(_cache->Initialize());
        return *_cache;
    }
    void Close() { _cache.reset(); }
    // The content cache the opened cache made, for the servers a test makes.
    ClientContentCache& Content() {
        ClientContentCache* content = _cache ? _cache->GetClientContentCache() : nullptr;
        if (!content)
            throw std::logic_error("the catalogue cache is not open");
        return *content;
    }

    // A friend's entry of the connection server's list.
    static PeerWithState Listed(const char* name, const char* location, uint32_t mediaTypes,
                                int32_t signature = 77, uint32_t revision = 5) {
        PeerWithState entry(name, location);
        entry.peerState.mediaTypes = mediaTypes;
        entry.peerState.databaseSignature = signature;
        entry.peerState.databaseRevision = revision;
        return entry;
    }
    void Merge(std::vector<PeerWithState> peers) { _cache->ReceivePeerServersWithState(peers); }

    void SetNow(int32_t seconds) {
        _now = seconds;
        TheTestClock().PinWall(seconds);
    }

    int32_t _now = 0;
    DesktopSession _session;
    std::unique_ptr<ConfigManager> _config;
    ConfigManager* _previousConfig = TheConfig;
    sqltest::TempFolder _folder;
    AccountManager _account;
    RecordingManager _manager;
    std::unique_ptr<TestableCache> _cache;
};

}  // namespace clientcachetest
