#pragma once
// What the media-server device's tests share: the user alice at "Study" with
// a real catalogue cache, friends brought online at a revision and raised
// later, the device's file requests recorded, and actions made by code.

#include "ClientCacheDeltaSupport.h"
#include "ClientCacheTestSupport.h"
#include "HttpUPnPServer.h"
#include "UPnPActionSupport.h"
#include "UpnpDeviceHost.h"

#include <mutex>
#include <string>
#include <vector>

namespace upnpservertest {

using namespace clientcachetest;

constexpr int32_t kSignature = 77;

// A photo in the folder `path`, taken at `taken`.
inline XFile PhotoIn(uint32_t id, std::vector<std::string> path, int32_t taken) {
    XFile photo = clientcachetest::Photo(id);
    photo.displayPath = std::move(path);
    photo.photo->dateTaken = taken;
    return photo;
}

// Records the paths that reach the friend's files.
class RecordingDevice : public HttpUPnPServer {
public:
    using HttpUPnPServer::HttpUPnPServer;
    ~RecordingDevice() override { Stop(); }
    using HttpUPnPServer::OnBrowseDirectChildren;
    using HttpUPnPServer::OnBrowseMetadata;
    using HttpUPnPServer::OnSearch;
    using HttpUPnPServer::OnAlbumArtRequest;
    std::vector<std::string> FileRequests() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _paths;
    }

protected:
    int ProcessFileRequest(HttpRequest& request, const HttpRequestContext& context, HttpResponse& response) override {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _paths.push_back(request.path);
        }
        return HttpUPnPServer::ProcessFileRequest(request, context, response);
    }

private:
    std::mutex _mutex;
    std::vector<std::string> _paths;
};

class UPnPServerTest : public ClientCacheTest {
protected:
    // The user is alice at "Study"; her friends share music and photos.
    void StartUser(bool localOnly = true, bool emulate = true) {
        StartConfig();
        ASSERT_TRUE(Config().SetUPnPLocalOnly(localOnly));
        ASSERT_TRUE(Config().SetEmulateWindowsMediaConnect(emulate));
        ShareWithUser({{"nightowl", {"Music", "Photo"}}, {"lark", {"Music", "Photo"}}});
        Open();
    }
    // The friends listed now, each with its catalogue at `revision`
    // (all others are offline from now on).
    void Online(const std::vector<Peer>& friends, uint32_t revision = 5) {
        SetNow(_seconds += 3600);
        std::vector<PeerWithState> listed;
        for (const Peer& peer : friends)
            listed.push_back(Listed(peer.screenName.c_str(), peer.location.c_str(), 3, kSignature, revision));
        Merge(listed);
        for (const Peer& peer : friends)
            Raise(peer, revision);
    }
    // The friend's cached catalogue moves on to `revision`.
    void Raise(const Peer& peer, uint32_t revision) {
        const int32_t now = _cache->GetRevisionByPeerId(ClientCache::HashPeer(peer));
        if (now < static_cast<int32_t>(revision))
            _cache->ReceiveXFileSetDelta(peer, MakeDelta(peer, kSignature, static_cast<uint32_t>(now), revision));
    }
    std::string UuidOf(const Peer& peer) {
        std::string uuid;
        int32_t port = 0, media = 0;
        _cache->GetPeerProperties(ClientCache::HashPeer(peer), uuid, port, media);
        return uuid;
    }
    // The friend's device over the open cache, named and identified as the
    // manager would, on any free port.
    std::unique_ptr<RecordingDevice> NewDevice(const Peer& peer, bool showIp, bool emulate) {
        return std::make_unique<RecordingDevice>(*_cache, Content(), ClientCache::HashPeer(peer),
                                                 peer.location + ": " + peer.screenName + ":" + peer.location, showIp,
                                                 UuidOf(peer), 0, emulate);
    }
    int32_t _seconds = _now;
};

}  // namespace upnpservertest
