#include "HttpDpapServer.h"

#include "CatalogueBrowseRows.h"
#include "ClientCache.h"
#include "ConfigManager.h"
#include "DpapUtils.h"
#include "FileTypeUtils.h"
#include "HttpOutcome.h"
#include "HttpRequestIds.h"
#include "Pacer.h"
#include "PeerClientEvents.h"
#include "PeerMain.h"
#include "StringUtils.h"
#include "VekPortC.h"
#include "VekTrace.h"
#include "XFile.h"
#include "XMediaParts.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace {

using dmap::Leaf;
using dmap::LeafByte;
using dmap::LeafText;
using Byte = unsigned char;
using DisplayPath = std::vector<std::string>;

// Every listing is computed at the newest state of the catalogue cache.
constexpr int kNewest = INT32_MAX;
constexpr uint32_t kLibraryId = 1;

constexpr XCollectionType kContainerTypes[] = {XCOLLECTION_TYPE_PHOTO_ALBUM, XCOLLECTION_TYPE_PHOTO_FACES,
                                               XCOLLECTION_TYPE_PHOTO_EVENT};

// "meta" bits of the photo data request.
constexpr uint64_t kThumbBit = uint64_t(1) << 37;
constexpr uint64_t kHiresBit = uint64_t(1) << 38;
constexpr uint64_t kItemNameBit = uint64_t(1) << 2;

const char* nameSuffix(XCollectionType type) {
    switch (type) {
    case XCOLLECTION_TYPE_PHOTO_FACES:
        return " (Face)";
    case XCOLLECTION_TYPE_PHOTO_EVENT:
        return " (Event)";
    default:
        return " (Album)";
    }
}

std::string aspectRatio(const XPhoto& photo) {
    if (photo.height == 0) {
        VEK_WARNING("HttpDpapDatabasesRequestHandler::tagOutputContainerItem() Hight is zero");
        return "1.5";
    }
    char text[32];
    std::snprintf(text, sizeof text, "%1.3f", static_cast<double>(photo.width) / static_cast<double>(photo.height));
    return text;
}

// The fields of an item record, in record order, with their "meta" bits.
struct PhotoField {
    char tag[5];
    int bit;
    void (*write)(TagMessage&, const XFile&, const XPhoto&);
};

const PhotoField kPhotoFields[] = {
    {"mikd", 3, [](TagMessage& m, const XFile&, const XPhoto&) { m << Byte(3); }},
    {"pasp", 40, [](TagMessage& m, const XFile&, const XPhoto& p) { m << aspectRatio(p); }},
    {"picd", 43, [](TagMessage& m, const XFile&, const XPhoto& p) { m << unsigned(p.dateTaken); }},
    {"miid", 1, [](TagMessage& m, const XFile& f, const XPhoto&) { m << unsigned(f.id); }},
    {"pimf", 41, [](TagMessage& m, const XFile& f, const XPhoto&) { m << f.displayName; }},
    {"minm", 2, [](TagMessage& m, const XFile& f, const XPhoto&) { m << f.displayName; }},
    {"pifs", 42, [](TagMessage& m, const XFile& f, const XPhoto&) { m << unsigned(f.size); }},
    {"pwth", 44, [](TagMessage& m, const XFile&, const XPhoto& p) { m << unsigned(p.width); }},
    {"phgt", 45, [](TagMessage& m, const XFile&, const XPhoto& p) { m << unsigned(p.height); }},
    {"pfmt", 46,
     [](TagMessage& m, const XFile& f, const XPhoto&) {
         const char* extension = FileTypeUtils::MapFileTypeToFileExtension(f.fileType);
         m << (extension ? extension : "");
     }},
    {"prat", 47, [](TagMessage& m, const XFile&, const XPhoto&) { m << 0u; }},
    {"plsz", 49, [](TagMessage& m, const XFile& f, const XPhoto&) { m << unsigned(f.size); }},
    {"pcmt", 48, [](TagMessage& m, const XFile&, const XPhoto& p) { m << p.comments; }},
};

uint64_t metaMask(const HttpRequest& request) {
    uint64_t mask = 0;
    const HttpQuery query(request.url.query);
    if (const std::string* meta = query.Get("meta"))
        ParseMeta(mask, *meta);
    return mask;
}

std::string displayPathToString(const DisplayPath& path) {
    if (path.empty()) {
        VEK_ERROR("%s Empty path.", "HttpDpapDatabasesRequestHandler::displayPathToString()");
        return std::string();
    }
    std::string text = path.back();
    if (path.size() >= 2) {
        text += "  -  (";
        for (size_t i = 0; i + 1 < path.size(); ++i)
            text += (i ? "/" : "") + path[i];
        text += ")";
    }
    return text;
}

uint32_t maxPhotoAlbums() {
    return TheConfig ? TheConfig->GetXmlDefaults().ClientConfig.MaxiPhotoAlbums : ClientConfigClass().MaxiPhotoAlbums;
}

}  // namespace

class HttpDpapServer::HttpDpapServerInfoRequestHandler : public HttpDmapRequestHandler {
public:
    HttpDpapServerInfoRequestHandler(HttpDmapServer& server, ClientCache& cache)
        : HttpDmapRequestHandler(server), _cache(cache) {}
    int SetupResponse(HttpRequest& request, const HttpRequestContext&, HttpResponse& response) override {
        VEK_INFO("DPAP REQUEST SERVER INFO");
        std::string name;
        _cache.GetPeerServerName(_server.GetPeerServerId(), name);
        TagMessage m;
        m << TagName("msrv");
        Leaf(m, "mstt", 200);
        m << TagName("mpro") << Version{2, 0} << end << TagName("ppro") << Version{1, 1} << end;
        LeafText(m, "minm", name);
        LeafByte(m, "mslr", 0);
        Leaf(m, "mstm", 1800);
        LeafByte(m, "msal", 1);
        LeafByte(m, "msix", 0);
        Leaf(m, "msdc", 1);
        m << end;
        SendMessage(request, response, m);
        return 0;
    }

private:
    ClientCache& _cache;
};

class HttpDpapServer::HttpDpapDatabasesRequestHandler : public HttpDmapRequestHandler {
public:
    HttpDpapDatabasesRequestHandler(HttpDmapServer& server, ClientCache& cache)
        : HttpDmapRequestHandler(server), _cache(cache), _peer(server.GetPeer()), _pacer(10, 50) {}

    int SetupResponse(HttpRequest& request, const HttpRequestContext& context, HttpResponse& response) override;

private:
    void sendDatabaseList(const HttpRequest& request, HttpResponse& response, int delta);
    void sendDatabase(const HttpRequest& request, HttpResponse& response, int delta);
    void sendContainers(const HttpRequest& request, HttpResponse& response, int delta);
    bool sendFoldersAsContainers(const HttpRequest& request, HttpResponse& response, int delta);
    void sendContainer(const HttpRequest& request, HttpResponse& response, const XCollection& list, int delta);
    bool sendFolderAsContainer(const HttpRequest& request, HttpResponse& response, int delta, uint32_t folderId);
    // The items of the friend's list of that id; false when there is none.
    bool sendList(const HttpRequest& request, HttpResponse& response, int delta, uint32_t listId);
    void tagOutputContainer(TagMessage& m, const XCollection& list, bool base);
    // The head of a container listing and the library's record (when there
    // is one); the number of records written.
    uint32_t beginContainers(TagMessage& m, int delta, uint32_t n, const XCollection* libraryContainer);
    void tagOutputFolder(TagMessage& m, uint32_t folderId, const DisplayPath& path, uint32_t count);
    void tagOutputContainerItem(uint64_t mask, TagMessage& m, const XFile& photo);
    void tagOutputPhotoXFile(uint64_t mask, TagMessage& m, PhotoRequest& request);
    const XPhotoProfile& getPhotoProfile(const HttpRequest& request, bool thumbnail);
    int getFoldersCount(const HttpRequest& request);
    uint32_t limitNumberOfCollectionsIfNeeded(const HttpRequest& request, uint32_t count);
    uint32_t getFolderId(const DisplayPath& path);
    bool getFolderName(uint32_t folderId, DisplayPath& path);
    std::unique_ptr<XCollection> library(const XPhotoProfile& profile);
    void paceMe() {
        std::lock_guard<std::mutex> lock(_pacerMutex);
        _pacer.PaceMe();
    }
    uint32_t id() const { return _server.GetPeerServerId(); }

    ClientCache& _cache;
    const Peer _peer;
    std::mutex _pacerMutex;  // connections share the pacer
    Pacer _pacer;
    std::vector<DisplayPath> _folders;
    std::mutex _foldersMutex;
};

int HttpDpapServer::HttpDpapDatabasesRequestHandler::SetupResponse(
        HttpRequest& request, const HttpRequestContext&, HttpResponse& response) {
    const int currentRevision = _cache.GetRevisionByPeerId(id());
    const int requestRevision = GetParameter(request, "revision-number", 1);
    const int delta = GetParameter(request, "delta", 0);
    VEK_INFO("HttpDpapDatabasesRequestHandler::SetupResponse() path=%s", request.path.c_str());
    if (RevisionAhead(requestRevision, currentRevision)) {
        HttpAnswerOutcome(response, HttpOutcome::kBadRequest);
        return 0;
    }

    std::vector<std::string> pieces;
    if (!request.path.empty())
        StringUtils::TokenizeString(pieces, request.path.c_str(), '/');
    if (pieces.empty() || pieces[0] != "databases") {
        VEK_WARNING("HTTP PARSE DIR REQUEST: unexpected path %s", request.path.c_str());
        HttpAnswerOutcome(response, HttpOutcome::kNotFound);
        return 0;
    }
    // Each branch answers itself; what names nothing held (another database,
    // too few or too many parts, an unknown container) is not found: an
    // empty success would read as an empty library.
    bool answered = false;
    uint32_t containerId = 0;
    if (pieces.size() == 1) {
        Peer peer;
        if (_cache.GetPeerServerNameById(id(), peer)) {
            // The friend link is started now so that image requests find it ready.
            _server.PreCreateClientConnection(peer);
            sendDatabaseList(request, response, delta);
            answered = true;
        } else {
            VEK_ERROR("HTTP PARSE DIR REQUEST: INVALID PEER ID");
        }
    } else if (pieces.size() >= 3 && pieces[1] == "1") {
        if (pieces[2] == "items" && pieces.size() == 3) {
            sendDatabase(request, response, delta);
            answered = true;
        } else if (pieces[2] == "containers" && pieces.size() == 3) {
            if (!sendFoldersAsContainers(request, response, delta))
                sendContainers(request, response, delta);
            answered = true;
        } else if (pieces[2] == "containers" && pieces.size() == 5 && pieces[4] == "items" &&
                   ParseRequestId(pieces[3], containerId)) {
            answered = (containerId != kLibraryId && sendFolderAsContainer(request, response, delta, containerId)) ||
                       sendList(request, response, delta, containerId);
        }
    }
    if (!answered)
        HttpAnswerOutcome(response, HttpOutcome::kNotFound);
    return 0;
}

bool HttpDpapServer::HttpDpapDatabasesRequestHandler::sendList(const HttpRequest& request, HttpResponse& response,
                                                                int delta, uint32_t listId) {
    const XPhotoProfile& profile = getPhotoProfile(request, false);
    auto list = _cache.GetListById(XMEDIA_TYPE_PHOTO, id(), kNewest, kNewest, listId, profile, nullptr);
    if (!list) {
        VEK_WARNING("Failed to find container with Id=%d", static_cast<int>(listId));
        return false;
    }
    sendContainer(request, response, *list, delta);
    return true;
}

const XPhotoProfile& HttpDpapServer::HttpDpapDatabasesRequestHandler::getPhotoProfile(const HttpRequest& request,
                                                                                      bool thumbnail) {
    const std::string* agent = request.headers.Get("User-Agent");
    const std::string client = agent ? agent->substr(0, agent->find('/')) : std::string();
    const char* sizeWord = agent ? (thumbnail ? "smallImage" : "largeImage") : "";
    VEK_DEBUG("DPAP profileName=%s imageSizeType=%s", agent ? client.c_str() : "NULL", sizeWord);
    // Profiles are found by the User-Agent they begin, so the whole header
    // is looked up (the profile names carry the "/" after the player's name).
    return _cache.GetXPhotoProfile(agent ? agent->c_str() : nullptr, sizeWord);
}

int HttpDpapServer::HttpDpapDatabasesRequestHandler::getFoldersCount(const HttpRequest& request) {
    XFileList folders;
    _cache.GetFoldersContainingMedia(XMEDIA_TYPE_PHOTO, id(), -1, kNewest, {}, folders,
                                     getPhotoProfile(request, false), true);
    const int count = static_cast<int>(folders.size());
    VEK_DEBUG("%s: Number of folders %d", "HttpDpapDatabasesRequestHandler::getFoldersCount()", count);
    ClientCache::FreeXFileResult(folders);
    return count;
}

uint32_t HttpDpapServer::HttpDpapDatabasesRequestHandler::limitNumberOfCollectionsIfNeeded(
        const HttpRequest& request, uint32_t count) {
    const std::string* agent = request.headers.Get("User-Agent");
    if (!agent || agent->compare(0, 7, "iPhoto/") != 0)
        return count;
    VEK_DEBUG("%s: UserAgent=%s", "HttpDpapDatabasesRequestHandler::limitNumberOfCollectionsIfNeeded()",
              agent->c_str());
    const uint32_t max = maxPhotoAlbums();
    if (count <= max)
        return count;
    PeerClientDpapLimitEvent event;
    _cache.GetPeerServerName(id(), event.peerName);
    event.numberOfAlbums = static_cast<int32_t>(count);
    event.maxNumberOfAlbums = static_cast<int32_t>(max);
    PeerSignals::_gSignals.PeerClientDpapLimitEvent.Emit(event);
    return max;
}

void HttpDpapServer::HttpDpapDatabasesRequestHandler::sendDatabaseList(const HttpRequest& request,
                                                                        HttpResponse& response, int delta) {
    const uint32_t start = _Port_GetMilliSeconds();
    VEK_INFO("START DPAP sendDatabaseList (avdb): delta %d - fromRevision %d - toRevision %d", delta, kNewest,
             kNewest);
    std::string name;
    _cache.GetPeerServerName(id(), name);
    const XPhotoProfile& profile = getPhotoProfile(request, false);
    int containers = getFoldersCount(request);
    if (containers == 0) {
        // Each count includes its type's built-in list, which is never listed
        // as a container: only the library is, once, below.
        for (XCollectionType type : kContainerTypes)
            containers += _cache.GetListCount(id(), kNewest, type) - 1;
    }
    ++containers;  // the library
    const int photos = _cache.GetXFilesCount(XMEDIA_TYPE_PHOTO, id(), -1, kNewest, profile);
    TagMessage m;
    m << TagName("avdb");
    dmap::ListingHead(m, delta, 1, 1);
    m << TagName("mlcl") << TagName("mlit");
    Leaf(m, "miid", 1);
    LeafText(m, "minm", name);
    Leaf(m, "mimc", static_cast<unsigned>(photos));
    Leaf(m, "mctc", static_cast<unsigned>(containers));
    m << end << end << end;
    SendMessage(request, response, m);
    VEK_INFO("END DPAP sendDatabaseList (avdb): delta %d - fromRevision %d - toRevision %d - in %d ms", delta,
             kNewest, kNewest, static_cast<int>(_Port_GetMilliSeconds() - start));
}

std::unique_ptr<XCollection> HttpDpapServer::HttpDpapDatabasesRequestHandler::library(const XPhotoProfile& profile) {
    auto libraryContainer =
        _cache.GetListById(XMEDIA_TYPE_PHOTO, id(), kNewest, kNewest, kLibraryId, profile, nullptr);
    VEK_ASSERT(libraryContainer.get() != NULL);
    return libraryContainer;
}

void HttpDpapServer::HttpDpapDatabasesRequestHandler::tagOutputContainer(TagMessage& m, const XCollection& list,
                                                                          bool base) {
    m << TagName("mlit");
    LeafByte(m, "mikd", 1);
    Leaf(m, "miid", list.id);
    LeafText(m, "minm", list.name + nameSuffix(list.collectionType));
    if (base)
        LeafByte(m, "abpl", 1);
    Leaf(m, "mimc", static_cast<unsigned>(list.items.size()));
    m << end;
}

uint32_t HttpDpapServer::HttpDpapDatabasesRequestHandler::beginContainers(TagMessage& m, int delta, uint32_t n,
                                                                           const XCollection* libraryContainer) {
    m << TagName("aply");
    dmap::ListingHead(m, delta, n, n);
    m << TagName("mlcl");
    if (!libraryContainer)
        return 0;
    tagOutputContainer(m, *libraryContainer, true);
    return 1;
}

void HttpDpapServer::HttpDpapDatabasesRequestHandler::sendContainers(const HttpRequest& request,
                                                                      HttpResponse& response, int delta) {
    VEK_INFO(">> sendContainers (aply): delta %d - fromRevision %d - toRevision %d", delta, kNewest, kNewest);
    const XPhotoProfile& profile = getPhotoProfile(request, false);
    auto all = library(profile);
    std::vector<std::unique_ptr<std::vector<uint32_t>>> ids;
    size_t lists = 0;
    for (XCollectionType type : kContainerTypes) {
        ids.push_back(_cache.GetListIds(id(), kNewest, type));
        lists += ids.back() ? ids.back()->size() : 0;
    }
    const uint32_t n = limitNumberOfCollectionsIfNeeded(request, static_cast<uint32_t>(lists + 1));
    TagMessage m;
    uint32_t written = beginContainers(m, delta, n, all.get());
    for (const auto& typeIds : ids) {
        for (size_t i = 0; typeIds && i < typeIds->size() && written < n; ++i) {
            auto list = _cache.GetListById(XMEDIA_TYPE_PHOTO, id(), kNewest, kNewest, (*typeIds)[i], profile, nullptr);
            if (list) {
                tagOutputContainer(m, *list, false);
                ++written;
            }
        }
    }
    m << end;
    std::vector<uint32_t> removed;
    for (XCollectionType type : kContainerTypes) {
        if (auto gone = _cache.GetRemovedListIds(id(), kNewest, kNewest, type))
            removed.insert(removed.end(), gone->begin(), gone->end());
    }
    dmap::DeletedIds(m, &removed);
    m << end;
    VEK_INFO("%lu albums, %lu faces, %lu events", static_cast<unsigned long>(ids[0] ? ids[0]->size() : 0),
             static_cast<unsigned long>(ids[1] ? ids[1]->size() : 0),
             static_cast<unsigned long>(ids[2] ? ids[2]->size() : 0));
    paceMe();
    SendMessage(request, response, m);
}

void HttpDpapServer::HttpDpapDatabasesRequestHandler::tagOutputFolder(TagMessage& m, uint32_t folderId,
                                                                       const DisplayPath& path, uint32_t count) {
    m << TagName("mlit");
    LeafByte(m, "mikd", 1);
    Leaf(m, "miid", folderId);
    LeafText(m, "minm", displayPathToString(path));
    Leaf(m, "mimc", count);
    m << end;
}

bool HttpDpapServer::HttpDpapDatabasesRequestHandler::sendFoldersAsContainers(const HttpRequest& request,
                                                                               HttpResponse& response, int delta) {
    static const char* const kCaller = "HttpDpapDatabasesRequestHandler::sendFoldersAsContainers()";
    const XPhotoProfile& profile = getPhotoProfile(request, false);
    XFileList folders;
    _cache.GetFoldersContainingMedia(XMEDIA_TYPE_PHOTO, id(), -1, kNewest, {}, folders, profile, true);
    VEK_DEBUG("%s folder size=%d", kCaller, static_cast<int>(folders.size()));
    if (folders.empty() || (folders.size() == 1 && folders[0]->displayName.empty())) {
        ClientCache::FreeXFileResult(folders);
        return false;
    }
    auto all = library(profile);
    const uint32_t n = limitNumberOfCollectionsIfNeeded(request, static_cast<uint32_t>(folders.size() + 1));
    TagMessage m;
    uint32_t written = beginContainers(m, delta, n, all.get());
    for (size_t i = 0; i < folders.size() && written < n; ++i) {
        const XFile& folder = *folders[i];
        DisplayPath path = folder.displayPath;
        path.push_back(folder.displayName);
        auto ids = _cache.GetXFileIdsForFolders(XMEDIA_TYPE_PHOTO, id(), -1, kNewest, {}, false, path, profile,
                                                nullptr);
        const uint32_t count = ids ? static_cast<uint32_t>(ids->size()) : 0;
        VEK_DEBUG("%s Folder name: %s", kCaller, folder.displayName.c_str());
        VEK_DEBUG("%s Number of xfiles: %d", kCaller, static_cast<int>(count));
        tagOutputFolder(m, getFolderId(path), path, count);
        ++written;
    }
    m << end << end;
    ClientCache::FreeXFileResult(folders);
    paceMe();
    SendMessage(request, response, m);
    return true;
}

void HttpDpapServer::HttpDpapDatabasesRequestHandler::tagOutputContainerItem(uint64_t mask, TagMessage& m,
                                                                              const XFile& photo) {
    static const XPhoto kNoPhoto;
    const XPhoto* part = photo.GetMediaType() == XMEDIA_TYPE_PHOTO ? photo.Photo() : nullptr;
    m << TagName("mlit");
    for (const PhotoField& field : kPhotoFields) {
        if (!(mask & (uint64_t(1) << field.bit)))
            continue;
        m << TagName(field.tag);
        field.write(m, photo, part ? *part : kNoPhoto);
        m << end;
    }
    m << end;
}

void HttpDpapServer::HttpDpapDatabasesRequestHandler::sendContainer(const HttpRequest& request,
                                                                     HttpResponse& response, const XCollection& list,
                                                                     int delta) {
    VEK_INFO(">> sendContainer (apso): delta %d containerId=%d containerName=%s", delta, static_cast<int>(list.id),
             list.name.c_str());
    const uint64_t mask = metaMask(request);
    const size_t returned = delta != 0 ? list.addedItems.size() : list.items.size();
    TagMessage m;
    m << TagName("apso");
    dmap::ListingHead(m, delta, static_cast<unsigned>(list.items.size()), static_cast<unsigned>(returned));
    m << TagName("mlcl");
    for (const XCollection::Item& item : list.items) {
        // A photo removed since the list was read has no record to write.
        if (auto photo = _cache.GetPhotoXFileById(id(), item.second, 0))
            tagOutputContainerItem(mask, m, *photo);
    }
    m << end;
    if (delta != 0 && !list.removedItems.empty()) {
        m << TagName("mudl");
        for (const XCollection::Item& item : list.removedItems)
            Leaf(m, "miid", item.first);
        m << end;
    }
    m << end;
    paceMe();
    SendMessage(request, response, m);
}

bool HttpDpapServer::HttpDpapDatabasesRequestHandler::sendFolderAsContainer(const HttpRequest& request,
                                                                             HttpResponse& response, int delta,
                                                                             uint32_t folderId) {
    VEK_INFO(">> sendFolderAsContainer (apso): delta %d containerId=%d", delta, static_cast<int>(folderId));
    const XPhotoProfile& profile = getPhotoProfile(request, false);
    DisplayPath path;
    if (!getFolderName(folderId, path))
        return false;
    XFileList photos;
    _cache.GetXFilesForFolders(XMEDIA_TYPE_PHOTO, id(), -1, kNewest, {}, false, path, photos, profile, nullptr);
    VEK_DEBUG("%s: photos size=%d", "HttpDpapDatabasesRequestHandler::sendFolderAsContainer()",
              static_cast<int>(photos.size()));
    const uint64_t mask = metaMask(request);
    TagMessage m;
    m << TagName("apso");
    dmap::ListingHead(m, delta, static_cast<unsigned>(photos.size()), static_cast<unsigned>(photos.size()));
    m << TagName("mlcl");
    for (const auto& photo : photos)
        tagOutputContainerItem(mask, m, *photo);
    m << end << end;
    ClientCache::FreeXFileResult(photos);
    paceMe();
    // The folder's items go without the common header fields.
    SendTag(request, response, m.Bytes());
    return true;
}

void HttpDpapServer::HttpDpapDatabasesRequestHandler::tagOutputPhotoXFile(uint64_t mask, TagMessage& m,
                                                                           PhotoRequest& request) {
    static const char* const kCaller = "HttpDpapDatabasesRequestHandler::tagOutputPhotoXFile()";
    const XFile& photo = *request.GetXFile();
    VEK_DEBUG("%s xfileId=%d", kCaller, static_cast<int>(photo.id));
    m << TagName("mlit");
    LeafByte(m, "mikd", 3);
    if (mask & kItemNameBit)
        LeafText(m, "minm", photo.displayName);
    Leaf(m, "miid", photo.id);
    if (mask & (kThumbBit | kHiresBit)) {
        VEK_DEBUG("%s: store data for xfileId=%d", kCaller, static_cast<int>(photo.id));
        LeafText(m, "pfdt", request.GetData());
    }
    m << end;
    VEK_DEBUG("%s: done xfileId=%d", kCaller, static_cast<int>(photo.id));
}

void HttpDpapServer::HttpDpapDatabasesRequestHandler::sendDatabase(const HttpRequest& request,
                                                                    HttpResponse& response, int delta) {
    const uint32_t start = _Port_GetMilliSeconds();
    VEK_INFO("DPAP start sendDatabase (adbs): delta %d - fromRevision %d - toRevision %d", delta, kNewest, kNewest);
    // What a request lacks is the asker's mistake, refused as such.
    const HttpQuery query(request.url.query);
    const std::string* text = query.Get("query");
    if (!text) {
        VEK_WARNING("Unable to get query parameter");
        HttpAnswerOutcome(response, HttpOutcome::kBadRequest);
        return;
    }
    std::vector<int> ids;
    if (ParseDmapIdsQuery(ids, text->c_str()) != 0 || ids.empty()) {
        VEK_WARNING("Unable to parse query parameter");
        HttpAnswerOutcome(response, HttpOutcome::kBadRequest);
        return;
    }
    const uint64_t mask = metaMask(request);
    if (!(mask & (kThumbBit | kHiresBit))) {
        VEK_WARNING("Unknow image category");
        HttpAnswerOutcome(response, HttpOutcome::kBadRequest);
        return;
    }
    const bool thumbnail = !(mask & kHiresBit);
    // Images can only come from a friend who is online: say so at once
    // rather than with an empty success.
    const char* const kOffline = "HttpDpapDatabasesRequestHandler::sendDatabase() Remote peer is offline.";
    if (!_cache.IsPeerServerOnline(id())) {
        VEK_WARNING("%s", kOffline);
        HttpAnswerOutcome(response, HttpOutcome::kServiceUnavailable);
        return;
    }
    const XPhotoProfile& profile = getPhotoProfile(request, thumbnail);
    PhotoRetriever retriever(_cache, _server.GetContentCache(), profile, kFullSizeTimeout, kThumbnailTimeout);
    for (int fileId : ids)
        retriever.AddRequest(std::make_unique<PhotoRequest>(_peer, id(), fileId, true, thumbnail));
    if (!retriever.RetrievePhotos()) {
        VEK_WARNING("HttpDpapDatabasesRequestHandler::sendDatabase() Photo request failed.");
        HttpAnswerOutcome(response, HttpOutcome::kInternalError);
        return;
    }
    std::vector<PhotoRequest*> present;
    for (const auto& photo : retriever.GetRequests()) {
        if (photo->IsSuccessful())
            present.push_back(photo.get());
    }
    VEK_DEBUG("Successful photosCount=%d", static_cast<int>(present.size()));
    TagMessage m;
    m << TagName("adbs");
    dmap::ListingHead(m, delta, static_cast<unsigned>(present.size()), static_cast<unsigned>(present.size()));
    m << TagName("mlcl");
    for (PhotoRequest* photo : present)
        tagOutputPhotoXFile(mask, m, *photo);
    m << end;
    if (delta != 0)
        dmap::DeletedIds(m, _cache.GetXFileRemovedIds(XMEDIA_TYPE_PHOTO, id(), kNewest, kNewest, profile).get());
    m << end;
    if (!_cache.IsPeerServerOnline(id())) {
        VEK_WARNING("%s", kOffline);
        HttpAnswerOutcome(response, HttpOutcome::kServiceUnavailable);
        return;
    }
    SendMessage(request, response, m);
    VEK_INFO("DPAP end sendDatabase (adbs): delta %d - fromRevision %d - toRevision %d - in %d ms", delta, kNewest,
             kNewest, static_cast<int>(_Port_GetMilliSeconds() - start));
}

uint32_t HttpDpapServer::HttpDpapDatabasesRequestHandler::getFolderId(const DisplayPath& path) {
    std::lock_guard<std::mutex> lock(_foldersMutex);
    for (size_t i = 0; i < _folders.size(); ++i) {
        if (_folders[i] == path)
            return static_cast<uint32_t>(i + 2);
    }
    _folders.push_back(path);
    return static_cast<uint32_t>(_folders.size() + 1);
}

bool HttpDpapServer::HttpDpapDatabasesRequestHandler::getFolderName(uint32_t folderId, DisplayPath& path) {
    std::lock_guard<std::mutex> lock(_foldersMutex);
    if (folderId < 2 || folderId - 2 >= _folders.size()) {
        VEK_DEBUG("%s: Requesting invalid folder id=%d", "HttpDpapDatabasesRequestHandler::getFolderName()",
                  static_cast<int>(folderId));
        return false;
    }
    path = _folders[folderId - 2];
    return true;
}

HttpDpapServer::HttpDpapServer(ClientCache& cache, ClientContentCache& content, int port, const Peer& peer,
                               uint32_t peerServerId, bool proxyHost)
    : HttpDmapServer(cache, content, port, peer, peerServerId, proxyHost, DMAP_PROTOCOL_DPAP, true) {
    VEK_ASSERT(peerServerId != 0);
    VEK_INFO("Creating HttpDpapServer on port %d", port);
    _serverInfo = std::make_unique<HttpDpapServerInfoRequestHandler>(*this, cache);
    _databases = std::make_unique<HttpDpapDatabasesRequestHandler>(*this, cache);
    AddRequestHandler(_serverInfo.get(), "/server-info");
    AddRequestHandler(_databases.get(), "/databases", true);
}

HttpDpapServer::~HttpDpapServer() { Stop(); }
