#pragma once
// What the streaming tests share: the serving friend of the server tests, a
// real catalogue cache and content cache around it, and an HttpServerBase on
// 127.0.0.1 whose handler streams the file of the path ("/file/<id>",
// "/art/<id>") into a ring buffer that becomes the body.

#include "AccountManager.h"
#include "ClientCache.h"
#include "ClientContentCache.h"
#include "FriendSongMessages.h"
#include "HttpServerBase.h"
#include "HttpTestSupport.h"
#include "PeerClientEvents.h"
#include "PeerMain.h"
#include "RangeCases.h"
#include "../ServingFriendFixture.h"
#include "ServiceProcess.h"
#include "SignalSlot.h"
#include "TestConfig.h"
#include "XRequests.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace streamtest {

using servingfriend::FriendFile;
using servingfriend::FriendLink;
using servingfriend::kAlbumArtBit;

// The friends of these tests are online whatever their presence says.
class OnlineContentCache : public ClientContentCache {
public:
    using ClientContentCache::ClientContentCache;

protected:
    bool isPeerOnline(uint32_t) override { return true; }
    bool isPeerOnline(const Peer&) override { return true; }
};

class StreamingCache : public ClientCache {
public:
    using ClientCache::ClientCache;

protected:
    std::unique_ptr<ClientContentCache> createContentCache(const VekFilePath& folder,
                                                           unsigned long maxCacheSizeMB) override {
        return std::make_unique<OnlineContentCache>(_clientProcessorManager, *this, folder, maxCacheSizeMB);
    }
};

// A raw answer taken apart; an absent field reads "(none)".
struct Answer : rangetest::Received {
    std::string Header(const std::string& name) const { return Field(name, "(none)"); }
};

inline Answer Parse(const std::string& raw) { return Answer{rangetest::Split(raw)}; }

// The friend bob at "Den", sharing music and photos, at revision 5.
inline void ListBob(ClientCache& cache) {
    PeerWithState bob("bob", "Den");
    bob.peerState.mediaTypes = 3;
    bob.peerState.databaseSignature = 77;
    bob.peerState.databaseRevision = 5;
    std::vector<PeerWithState> list{bob};
    cache.ReceivePeerServersWithState(list);
}

class StreamingFixture : public ::testing::Test {
protected:
    StreamingFixture() {
        AccountManager::_sInstance = &_account;
    }
    ~StreamingFixture() override {
        // The server first: its connections end, so deliveries still
        // writing fail and the friend's threads finish. The listeners go
        // after it: a connection's thread calls them directly, so they stay
        // until no connection runs.
        _server.reset();
        _listeners.DisconnectAll();
        _link.Join();
        if (_cache && _cache->GetClientContentCache() && _contentCacheStarted) {
            _cache->GetClientContentCache()->Shutdown();
            _cache->GetClientContentCache()->WaitShutdownCompletion();
        }
        _cache.reset();
        AccountManager::_sInstance = nullptr;
    }

    // The catalogue cache with the friend bob listed, and the server.
    void Open() {
        _cache = std::make_unique<StreamingCache>(_link, VekFilePath(_folder.Path()));
        ASSERT_TRUE(_cache->Initialize());
        ListBob(*_cache);
        _bobId = ClientCache::HashPeer(_bob);
        _server =
            std::make_unique<HttpServerBase>(*_cache, *_cache->GetClientContentCache(), 0, true, false, true, true);
        _server->AddRequestHandler(&_handler, "/", true);
        ASSERT_TRUE(_server->InitializeHttpServer());
        _listeners.Connect(PeerSignals::_gSignals.PeerClientMusicEvent, &StreamingFixture::OnMusic);
        _listeners.Connect(FriendSongMessages(), &StreamingFixture::OnSongMessage);
    }
    // The content cache's own thread, which serves the demo friend's plays.
    void StartContentCache() {
        ASSERT_TRUE(_cache->GetClientContentCache()->Startup(false));
        _contentCacheStarted = true;
    }

    // A file of the catalogue, served under "/file/<id>" (and "/art/<id>").
    // The server's threads read the catalogue: a client in another process
    // (curl) orders nothing between a test's Add and their reading.
    void Add(const XFile& file, const Peer& owner, uint32_t ownerId) {
        std::lock_guard<std::mutex> lock(_catalogueMutex);
        _catalogue[file.id & ~kAlbumArtBit] = Entry{file, owner, ownerId};
    }
    void Add(const XFile& file) { Add(file, _bob, _bobId); }

    // A raw exchange on a new connection; the server closes it after its answer.
    Answer Request(const std::string& method, const std::string& target, const std::string& headers) {
        const std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n";
        return Parse(httptest::Exchange(_server->GetPort(), request));
    }
    std::string Url(const std::string& target) const {
        return "http://127.0.0.1:" + std::to_string(_server->GetPort()) + target;
    }

    void OnMusic(const PeerClientMusicEvent& event) {
        std::lock_guard<std::mutex> lock(_eventsMutex);
        _events.push_back(event);
    }
    std::vector<PeerClientMusicEvent> Events() {
        std::lock_guard<std::mutex> lock(_eventsMutex);
        return _events;
    }
    // The messages the account session would send to the friends.
    void OnSongMessage(const FriendSongMessage& message) {
        std::lock_guard<std::mutex> lock(_eventsMutex);
        _messages.push_back(message);
    }
    std::vector<FriendSongMessage> Messages() {
        std::lock_guard<std::mutex> lock(_eventsMutex);
        return _messages;
    }

    struct Entry {
        XFile file;
        Peer owner;
        uint32_t ownerId;
    };

    ScopedTestConfig _config;
    AccountManager _account;
    TempFolder _folder{"halvane-streaming"};
    FriendLink _link;
    std::unique_ptr<StreamingCache> _cache;
    std::unique_ptr<HttpServerBase> _server;
    bool _contentCacheStarted = false;
    const Peer _bob{"bob", "Den"};
    uint32_t _bobId = 0;
    std::mutex _catalogueMutex;
    std::map<uint32_t, Entry> _catalogue;
    std::mutex _eventsMutex;
    std::vector<PeerClientMusicEvent> _events;
    std::vector<FriendSongMessage> _messages;
    ConnectorGroup<StreamingFixture> _listeners{*this, nullptr};

    httptest::FunctionHandler _handler{
        [this](HttpRequest& request, const HttpRequestContext& context, HttpResponse& response) {
            const bool art = request.path.compare(0, 5, "/art/") == 0;
            const size_t slash = request.path.rfind('/');
            std::unique_lock<std::mutex> lock(_catalogueMutex);
            const auto it = _catalogue.find(static_cast<uint32_t>(std::atoi(request.path.c_str() + slash + 1)));
            if (it == _catalogue.end()) {
                response.SetStatus(404, "File Not Found");
                return 0;
            }
            // Entries stay where they are (a test adds before it asks), so
            // the reference outlives the lock.
            const Entry& entry = it->second;
            lock.unlock();
            XFile file(entry.file);
            auto ring = _server->MakeStreamRing();
            if (art) {
                file.id |= kAlbumArtBit;
                _server->SendRemoteAlbumArtFile(request, response, context, ring, entry.ownerId, entry.owner, file);
            } else {
                _server->SendRemoteFile(request, response, context, ring, entry.ownerId, entry.owner, file);
            }
            const int status = response.GetStatus();
            if ((status == 200 || status == 206) && response.GetBody()->Length() == 0)
                response.SetBody(std::make_unique<HttpRingBufferBody>(ring));
            return 0;
        }};
};

inline XFile Song(uint32_t id, XFileType type, uint32_t bitrate, uint32_t stoptime, uint32_t size) {
    XFile file;
    file.id = id;
    file.fileType = type;
    file.size = size;
    file.SetMediaType(XMEDIA_TYPE_MUSIC);
    XMusic& music = *file.Music();
    music.bitrate = bitrate;
    music.stoptime = stoptime;
    music.name = "Harbour Lights";
    music.artist = "The Lantern Quarry";
    music.album = "Northbound Weather";
    music.transcodingtype = XFILE_TRANSCODING_EXPECTED;
    return file;
}

}  // namespace streamtest
