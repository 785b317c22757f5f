#pragma once
// The UPnP/DLNA media-server device of one friend: it re-publishes the
// friend's cached catalogue to the players of this computer (or, with "UPnP
// Local Only" off, of the local network), poses per client as the media
// sharing of a desktop system and answers the registration actions such
// clients call. A housekeeping task publishes the friend's new revisions.

#include "HttpUPnPExtension.h"
#include "UpnpMediaServerHost.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class ClientCache;
class ClientContentCache;
class HttpServerBase;
class HttpUPnPServer;
class Peer;
class XFile;

// Runs the device's housekeeping once per interval until it is stopped.
class UPnPPeriodicTask {
public:
    UPnPPeriodicTask(HttpUPnPServer& device, unsigned intervalSeconds);
    ~UPnPPeriodicTask();
    UPnPPeriodicTask(const UPnPPeriodicTask&) = delete;
    UPnPPeriodicTask& operator=(const UPnPPeriodicTask&) = delete;

    // 0, or the failure of the thread's start.
    int Start();
    // Stops the loop and waits for its thread.
    void Stop();

private:
    void doRun();

    HttpUPnPServer& _device;
    const unsigned _intervalSeconds;
    std::mutex _mutex;
    std::condition_variable _wake;
    bool _aborting = false;
    std::thread _thread;
};

// What a client's metadata handler is given to (kept, never read).
class UPnPMetadataHandler {
public:
    virtual ~UPnPMetadataHandler() = default;
};

class HttpUPnPServer : public UpnpMediaServerHost {
public:
    static constexpr unsigned kHouseKeepingSeconds = 1;
    static constexpr const char* kImagesPath = "/Images";
    static constexpr const char* kViewPath = "/View";
    static constexpr const char* kPlayPath = "/Play";
    static constexpr const char* kEmulatedPlayPath = "/WMPNSSv4";
    static constexpr const char* kAlbumArtPath = "/AlbumArt";
    // The start's failure when this computer has no IPv4 address.
    static constexpr int kNoAddress = -20008;

    // `uuid` and `port` as the cache stores them for the friend; the port is
    // re-bound when it is taken (GetPort tells which after the start).
    // Both caches outlive the device (see HttpServerBase).
    HttpUPnPServer(ClientCache& cache, ClientContentCache& content, uint32_t peerServerId,
                   const std::string& friendlyName, bool showIp, const std::string& uuid, uint16_t port,
                   bool emulateWindowsMediaConnect);
    ~HttpUPnPServer() override;

    // The housekeeping task first, then the device host.
    int Stop() override;

    // Starts the friend's link before a client asks for a file.
    bool PreCreateClientConnection(const Peer& peer);
    int AddMetadataHandler(std::unique_ptr<UPnPMetadataHandler> handler);

    // Publishes the friend's cached revision when it rose past a positive
    // update id (the task calls it every second).
    void DoHouseKeeping();
    int32_t GetUpdateId() const { return _updateId; }
    // The base URLs of the device's media paths (valid once started).
    std::string FileBaseUrl() const;
    std::string AlbumArtBaseUrl() const;
    std::string ImagesBaseUrl() const;
    std::string ViewBaseUrl() const;

    // Songs go to the second local web server's port with the emulation.
    static constexpr uint16_t kEmulatedPlayPort = 10243;
    bool Emulates() const { return _emulate; }
    // The addresses of the media URLs given to a client whose request
    // arrived on `localAddress`: with "UPnP Local Only" that very address,
    // otherwise this computer's first (the request's own moved to the
    // front). Empty when this computer has no address.
    std::string MediaHost(const std::string& localAddress) const;
    // The base URL of photo thumbnails for a client told `host`: that host
    // with "UPnP Local Only", otherwise the view base URL of the start.
    std::string ThumbnailBaseUrl(const std::string& host) const;

    // The names clients of desktop media sharing use for the well-known
    // containers, rewritten in place to the container names.
    static void MapMicrosoftId(std::string& id);
    // The class the criteria name in their "upnp:class" part; `contains`
    // when it is compared by "contains".
    static bool FindClass(const std::string& criteria, std::string& cls, bool& contains);
    // The containers in the order they are tried.
    const std::vector<std::unique_ptr<HttpUPnPExtension>>& Containers() const { return _containers; }
    // The first container whose name begins the (mapped) id; none when no
    // name does.
    HttpUPnPExtension* BrowseHandler(const std::string& id) const;
    // The first container that takes the class the criteria name (or the
    // whole criteria when they name none).
    HttpUPnPExtension* SearchHandler(const std::string& criteria) const;

protected:
    int SetupServices() override;
    int SetupDevice() override;
    int SetupIcons() override;
    int ProcessGetDescription(HttpRequest& request, const HttpRequestContext& context,
                              HttpResponse& response) override;
    int ProcessHttpRequest(HttpRequest& request, const HttpRequestContext& context, HttpResponse& response) override;
    // The friend's files ("/View", "/Play" or "/WMPNSSv4", "/AlbumArt"):
    // 0, or -1 for a path of other than three segments.
    virtual int ProcessFileRequest(HttpRequest& request, const HttpRequestContext& context, HttpResponse& response);
    // The album art of the song the second segment of `path` names (its id
    // with bit 30); the device's own routing serves album art through
    // ProcessFileRequest.
    int OnAlbumArtRequest(HttpRequest& request, const HttpRequestContext& context, HttpResponse& response,
                          const std::string& path);

    int OnGetProtocolInfo(UpnpAction& action) override;
    int OnGetSearchCapabilities(UpnpAction& action) override;
    int OnGetSortCapabilities(UpnpAction& action) override;
    int OnBrowseMetadata(UpnpAction& action) override;
    int OnBrowseDirectChildren(UpnpAction& action) override;
    int OnSearch(UpnpAction& action) override;
    int OnIsAuthorized(UpnpAction& action) override;
    int OnRegisterDevice(UpnpAction& action) override;
    int OnIsValidated(UpnpAction& action) override;

private:
    struct BaseUrls {
        std::string file, albumArt, images, view;
    };

    bool poses(const HttpRequest& request) const;
    int serveImage(const HttpRequest& request, HttpResponse& response) const;
    int emptyResult(UpnpAction& action);
    bool friendOf(HttpResponse& response, Peer& peer) const;
    int stream(const HttpRequest& request, const HttpRequestContext& context, HttpResponse& response,
               const Peer& peer, const XFile& file, bool albumArt);
    int sendAlbumArt(const HttpRequest& request, const HttpRequestContext& context, HttpResponse& response,
                     const Peer& peer, uint32_t id);
    int browseChildren(UpnpAction& action, const std::string& objectId);
    int search(UpnpAction& action, const std::string& containerId, const std::string& criteria);
    void publish(int32_t revision);
    static bool startsWith(const std::string& path, const std::string& prefix);

    ClientCache& _cache;
    ClientContentCache& _content;
    const uint32_t _peerServerId;
    const bool _showIp;
    const bool _emulate;
    // Written by the housekeeping task while connection threads read it.
    std::atomic<int32_t> _updateId{0};
    std::vector<std::unique_ptr<HttpUPnPExtension>> _containers;
    std::unique_ptr<HttpServerBase> _streamingBase;
    std::unique_ptr<UPnPPeriodicTask> _periodicTask;
    mutable std::mutex _urlMutex;
    BaseUrls _urls;
    std::mutex _handlerMutex;
    std::vector<std::unique_ptr<UPnPMetadataHandler>> _metadataHandlers;
};
