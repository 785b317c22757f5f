#pragma once
// The photo viewer's XML API: the friends sharing photos ("/xml/getpeers",
// a long poll), a friend's folder tree and lists ("/xml/getfolders"), the
// photos of a folder, list, month or map area ("/xml/getphotos") and one
// photo scaled to the viewer's size ("/xml/getcontent").

#include "HttpRequestHandler.h"

#include <functional>
#include <string>
#include <vector>

struct GeoCluster;

class HttpXmlRequestHandler : public HttpRequestHandler {
public:
    // The player-profile name the viewer identifies itself with.
    static constexpr const char* kViewerProfile = "RavOdozed";

    using HttpRequestHandler::HttpRequestHandler;

    // The friend ("peerId", online), its cached revision, the revision the
    // client last saw (-1 for a full answer) and the path below the
    // handler's own. False when the request was refused (answered 404).
    bool GetAndCheckParameters(const HttpRequest& request, const HttpRequestContext& context, HttpResponse& response,
                               uint32_t& peerId, int32_t& currentRevision, int32_t& revision,
                               std::vector<std::string>& components);

protected:
    // What GetAndCheckParameters gives, in one place.
    struct FriendRequest {
        uint32_t peerId = 0;
        int32_t currentRevision = 0;
        int32_t revision = 0;
        std::vector<std::string> components;
    };
    bool CheckFriend(const HttpRequest& request, const HttpRequestContext& context, HttpResponse& response,
                     FriendRequest& checked) {
        return GetAndCheckParameters(request, context, response, checked.peerId, checked.currentRevision,
                                     checked.revision, checked.components);
    }
    const XPhotoProfile& ViewerProfile();
    // The root's "MustShutdown" mark, written last, while a shutdown is pending.
    void MarkShutdown(HttpXmlElement& root);
    bool ShutdownPending();
    static void SetDocument(HttpResponse& response, const HttpXmlElement& root);
};

class HttpXmlGetPeersRequestHandler : public HttpXmlRequestHandler {
public:
    // The wait between two looks at the friends' signature: the cache's
    // shutdown-aware sleep, or a test's stand-in, called with 5 (seconds).
    using Wait = std::function<void(ClientCache& cache, long seconds)>;
    static void SetWaitForTest(Wait wait);

    using HttpXmlRequestHandler::HttpXmlRequestHandler;
    int SetupResponse(HttpRequest& request, const HttpRequestContext& context, HttpResponse& response) override;

    // Each online friend's id followed by its revision, run together.
    static std::string Signature(ClientCache& cache);
};

class HttpXmlGetFoldersRequestHandler : public HttpXmlRequestHandler {
public:
    using HttpXmlRequestHandler::HttpXmlRequestHandler;
    int SetupResponse(HttpRequest& request, const HttpRequestContext& context, HttpResponse& response) override;
};

class HttpXmlGetPhotosRequestHandler : public HttpXmlRequestHandler {
public:
    using HttpXmlRequestHandler::HttpXmlRequestHandler;
    int SetupResponse(HttpRequest& request, const HttpRequestContext& context, HttpResponse& response) override;

    // One "Photo" element per photo record; with clusters, each photo that
    // represents the next matching cluster gets its "GeoCluster" child.
    static void generateXml(uint32_t peerId, const XFileList& photos, const XPhotoProfile& profile,
                            HttpXmlElement& parent, const std::vector<GeoCluster>* clusters);
};

class HttpXmlGetContentRequestHandler : public HttpXmlRequestHandler {
public:
    using HttpXmlRequestHandler::HttpXmlRequestHandler;
    int SetupResponse(HttpRequest& request, const HttpRequestContext& context, HttpResponse& response) override;

    // The small, medium, large and custom image URLs of a friend's photos,
    // each waiting for the photo's id at its end.
    static void GetPhotoContentUrlPrototypes(const std::string& host, uint16_t port, uint32_t peerId,
                                             std::string& small, std::string& medium, std::string& large,
                                             std::string& custom);
};
