/*
 * Serves one friend's photos over DPAP, presenting them as a library plus either folders or
 * albums, faces and events. The shared handlers route each request here with a window; its delta
 * is kept while both revisions are set to the newest. A container listing hands out folder ids,
 * and a later request for one folder resolves its id through the same in-memory table, so the
 * listing has to come first. Image data takes another path: the requested ids become photo
 * requests, a retriever fetches them from the friend, and the successful ones are packed into one
 * answer. Connections share the handler, so the folder table is guarded by a mutex.
 */
#include "HttpDpapServer.h"

#include "CatalogueBrowseRows.h"
#include "ClientCache.h"
#include "ConfigManager.h"
#include "DpapUtils.h"
#include "FileTypeUtils.h"
#include "HttpOutcome.h"
#include "PeerClientEvents.h"
#include "PeerMain.h"
#include "VekPortC.h"
#include "VekTrace.h"
#include "XFile.h"
#include "XMediaParts.h"

#include <climits>
#include <cstdio>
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
// Reserved for the list of all photos. Folder ids start at 2 so that they cannot collide with it.
constexpr uint32_t kLibraryId = 1;

// The order matters: it is the order of the records in a container listing, and the trace there
// reads positions 0, 1 and 2 as albums, faces and events.
constexpr XCollectionType kContainerTypes[] = {XCOLLECTION_TYPE_PHOTO_ALBUM, XCOLLECTION_TYPE_PHOTO_FACES,
                                               XCOLLECTION_TYPE_PHOTO_EVENT};

// "meta" bits of the photo data request.
constexpr uint64_t kThumbBit = uint64_t(1) << 37;
// When a request sets this bit together with the thumbnail bit, this one wins and the full-size
// image is fetched.
constexpr uint64_t kHiresBit = uint64_t(1) << 38;
// The same bit that selects "minm" in the item field table; the two must agree.
constexpr uint64_t kItemNameBit = uint64_t(1) << 2;

// Tells apart lists of different types that share a name: a face list "Anna" is shown as "Anna
// (Face)". Every type other than faces and events falls to " (Album)".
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

// Width over height as text with three decimals: 4000 by 3000 gives "1.333". A zero height would
// divide by zero, so it yields the fixed "1.5" instead.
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
    // Four letters and the terminating zero.
    char tag[5];
    // A bit position, not a mask: the writer shifts 1 by it, in 64 bits because positions go above
    // 31.
    int bit;
    // A plain function pointer, so the table's lambdas must not capture anything. It writes the
    // value only; the caller opens and closes the tag.
    void (*write)(TagMessage&, const XFile&, const XPhoto&);
};

// The request's mask picks rows but does not reorder them. The casts choose the type streamed into
// the message, and so how the value is encoded: "mikd" goes as a single byte, the ids and sizes as
// unsigned numbers.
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
         // The lookup can give null for a file type without an extension; the field is then sent
         // empty.
         const char* extension = FileTypeUtils::MapFileTypeToFileExtension(f.fileType);
         m << (extension ? extension : "");
     }},
    {"prat", 47, [](TagMessage& m, const XFile&, const XPhoto&) { m << 0u; }},
    {"plsz", 49, [](TagMessage& m, const XFile& f, const XPhoto&) { m << unsigned(f.size); }},
    {"pcmt", 48, [](TagMessage& m, const XFile&, const XPhoto& p) { m << p.comments; }},
};

// Puts the folder's own name first and its parents after it: Pictures, 2011, Rome becomes "Rome  -
// (Pictures/2011)", while a path of just Rome stays "Rome". An empty path is logged and gives an
// empty name, since back() needs at least one element.
std::string displayPathToString(const DisplayPath& path) {
    if (path.empty()) {
        VEK_ERROR("%s Empty path.", "HttpDpapDatabasesRequestHandler::displayPathToString()");
        return std::string();
    }
    std::string text = path.back();
    if (path.size() >= 2) {
        text += "  -  (";
        // Stops before the last element, which already leads the text; the slash goes before each
        // parent except the first.
        for (size_t i = 0; i + 1 < path.size(); ++i)
            text += (i ? "/" : "") + path[i];
        text += ")";
    }
    return text;
}

// Without a loaded configuration the limit comes from a default-constructed one, so callers get a
// value either way.
uint32_t maxPhotoAlbums() {
    return TheConfig ? TheConfig->GetXmlDefaults().ClientConfig.MaxiPhotoAlbums : ClientConfigClass().MaxiPhotoAlbums;
}

// There is no version header and no version row, so each client gets the fallback row: 2, 0 for
// "mpro" and 1, 1 for "ppro". The base handler keeps a reference to this object, so it must have
// static lifetime.
const DmapServerInfo kServerInfo = {"DPAP",
                                    "ppro",
                                    nullptr,
                                    {},
                                    {nullptr, {2, 0}, {1, 1}},
                                    {{"mslr", true, 0}, {"mstm", false, 1800}, {"msal", true, 1}, {"msix", true, 0},
                                     {"msdc", false, 1}}};

}  // namespace

class HttpDpapServer::HttpDpapServerInfoRequestHandler : public HttpDmapServerInfoRequestHandler {
public:
    HttpDpapServerInfoRequestHandler(HttpDmapServer& server, ClientCache& cache)
        : HttpDmapServerInfoRequestHandler(server, cache, kServerInfo) {}
};

// Supplies the photo counts and listings behind the shared "/databases" dispatch. Its methods run
// on several connections at once; the folder table is the only mutable state added here, and it
// has its own lock.
class HttpDpapServer::HttpDpapDatabasesRequestHandler : public HttpDmapDatabasesRequestHandler {
public:
    HttpDpapDatabasesRequestHandler(HttpDmapServer& server, ClientCache& cache)
        : HttpDmapDatabasesRequestHandler(server, cache, "DPAP") {}

private:
    // The request's revision is only checked: every listing is of the
    // newest catalogue.
    int defaultRevision(int) const override { return 1; }
    // Ignores the requested and current revisions. A delta of 5 gives a window of 5, kNewest,
    // kNewest, so the delta still reaches the listing heads but selects no older catalogue state.
    Window window(const HttpRequest& request, int delta, int, int) override {
        VEK_INFO("HttpDpapDatabasesRequestHandler::SetupResponse() path=%s", request.path.c_str());
        return Window{delta, kNewest, kNewest};
    }
    void countDatabase(const HttpRequest& request, const Window& w, unsigned& items, unsigned& containers) override;
    bool sendDatabase(const HttpRequest& request, HttpResponse& response, const Window& w) override;
    // The folders, when there are named ones, else the albums, faces and
    // events.
    bool sendContainers(const HttpRequest& request, HttpResponse& response, const Window& w) override;
    // The folder of that id, else the list.
    bool sendContainer(const HttpRequest& request, HttpResponse& response, const Window& w,
                       uint32_t containerId) override;
    // The album, face and event listing. It differs from the override above only in taking the
    // bare delta instead of the window.
    void sendContainers(const HttpRequest& request, HttpResponse& response, int delta);
    bool sendFoldersAsContainers(const HttpRequest& request, HttpResponse& response, int delta);
    bool sendFolderAsContainer(const HttpRequest& request, HttpResponse& response, int delta, uint32_t folderId);
    // The items of the friend's list of that id; false when there is none.
    bool sendList(const HttpRequest& request, HttpResponse& response, const Window& w, uint32_t listId);
    // `base` marks the library's record, the one container that carries "abpl".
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

    // Append-only: the path at index i has id i + 2 for as long as the handler lives. Removing or
    // reordering entries would make ids that players already hold point at other folders.
    std::vector<DisplayPath> _folders;
    std::mutex _foldersMutex;
};

bool HttpDpapServer::HttpDpapDatabasesRequestHandler::sendContainers(const HttpRequest& request,
                                                                      HttpResponse& response, const Window& w) {
    // The folder listing returns false only before it has answered, so the fallback can still
    // write the response. Passing w.delta rather than w selects the other overload; passing w
    // would make this method call itself.
    if (!sendFoldersAsContainers(request, response, w.delta))
        sendContainers(request, response, w.delta);
    return true;
}

bool HttpDpapServer::HttpDpapDatabasesRequestHandler::sendContainer(const HttpRequest& request,
                                                                     HttpResponse& response, const Window& w,
                                                                     uint32_t containerId) {
    // A folder id shadows a list with the same id, because the folder table is tried first. The
    // library id skips that lookup and goes straight to the lists.
    return (containerId != kLibraryId && sendFolderAsContainer(request, response, w.delta, containerId)) ||
           sendList(request, response, w, containerId);
}

bool HttpDpapServer::HttpDpapDatabasesRequestHandler::sendList(const HttpRequest& request, HttpResponse& response,
                                                                const Window& w, uint32_t listId) {
    auto list = findList(XMEDIA_TYPE_PHOTO, w, listId, getPhotoProfile(request, false));
    if (!list)
        return false;
    const uint64_t mask = MetaMask(request);
    sendContainerItems(request, response, w.delta, *list, [&](TagMessage& m) {
        for (const XCollection::Item& item : list->items) {
            // A photo removed since the list was read has no record to write.
            if (auto photo = _cache.GetPhotoXFileById(id(), item.second, 0))
                tagOutputContainerItem(mask, m, *photo);
        }
    });
    return true;
}

const XPhotoProfile& HttpDpapServer::HttpDpapDatabasesRequestHandler::getPhotoProfile(const HttpRequest& request,
                                                                                      bool thumbnail) {
    // For a header such as "iPhoto/9.0 (Mac)" the trace shows "iPhoto"; without a slash, find
    // gives npos and substr keeps the whole text. The shortened name is for the trace only.
    const std::string* agent = request.headers.Get("User-Agent");
    const std::string client = agent ? agent->substr(0, agent->find('/')) : std::string();
    const char* sizeWord = agent ? (thumbnail ? "smallImage" : "largeImage") : "";
    VEK_DEBUG("DPAP profileName=%s imageSizeType=%s", agent ? client.c_str() : "NULL", sizeWord);
    // Profiles are found by the User-Agent they begin, so the whole header
    // is looked up (the profile names carry the "/" after the player's name).
    return _cache.GetXPhotoProfile(agent ? agent->c_str() : nullptr, sizeWord);
}

// Runs the same folder query as the folder listing and keeps only the size. The result has to be
// released by hand, so the count is taken first.
int HttpDpapServer::HttpDpapDatabasesRequestHandler::getFoldersCount(const HttpRequest& request) {
    XFileList folders;
    _cache.GetFoldersContainingMedia(XMEDIA_TYPE_PHOTO, id(), -1, kNewest, {}, folders,
                                     getPhotoProfile(request, false), true);
    const int count = static_cast<int>(folders.size());
    VEK_DEBUG("%s: Number of folders %d", "HttpDpapDatabasesRequestHandler::getFoldersCount()", count);
    ClientCache::FreeXFileResult(folders);
    return count;
}

// Caps the container count for players whose User-Agent begins with "iPhoto/"; others get the
// count back unchanged. The count includes the library: with a limit of 100 and 130 containers,
// the event reports 130 and 100, and the listing ends up with the library and 99 others.
uint32_t HttpDpapServer::HttpDpapDatabasesRequestHandler::limitNumberOfCollectionsIfNeeded(
        const HttpRequest& request, uint32_t count) {
    const std::string* agent = request.headers.Get("User-Agent");
    // compare limits itself to the header's length, so a header shorter than seven characters
    // simply fails to match.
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

// Counts folders when there are some, else the lists. With no folders and list counts of 5, 3 and
// 1, the built-in lists are taken off to leave 4 + 2 + 0 = 6, and the library makes 7 containers.
void HttpDpapServer::HttpDpapDatabasesRequestHandler::countDatabase(const HttpRequest& request, const Window&,
                                                                     unsigned& items, unsigned& containers) {
    const XPhotoProfile& profile = getPhotoProfile(request, false);
    int count = getFoldersCount(request);
    if (count == 0) {
        // Each count includes its type's built-in list, which is never listed
        // as a container: only the library is, once, below.
        for (XCollectionType type : kContainerTypes)
            count += _cache.GetListCount(id(), kNewest, type) - 1;
    }
    containers = static_cast<unsigned>(count + 1);  // and the library
    items = static_cast<unsigned>(_cache.GetXFilesCount(XMEDIA_TYPE_PHOTO, id(), -1, kNewest, profile));
}

// The result can still be null where the assertion does not stop the program, so beginContainers
// checks it again.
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
    // The number of items in the loaded list, which is why the callers fetch each list whole
    // rather than just its name.
    Leaf(m, "mimc", static_cast<unsigned>(list.items.size()));
    m << end;
}

uint32_t HttpDpapServer::HttpDpapDatabasesRequestHandler::beginContainers(TagMessage& m, int delta, uint32_t n,
                                                                           const XCollection* libraryContainer) {
    // Leaves two tags open, the listing and the record list inside it. The caller writes its
    // records and then closes both.
    dmap::ListingOpen(m, "aply", delta, n, n);
    if (!libraryContainer)
        return 0;
    tagOutputContainer(m, *libraryContainer, true);
    return 1;
}

// Collects the ids of the three list types first, because the head carries the total and is
// written before any record. Lists are then loaded one at a time until n records are out.
void HttpDpapServer::HttpDpapDatabasesRequestHandler::sendContainers(const HttpRequest& request,
                                                                      HttpResponse& response, int delta) {
    VEK_INFO(">> sendContainers (aply): delta %d - fromRevision %d - toRevision %d", delta, kNewest, kNewest);
    const XPhotoProfile& profile = getPhotoProfile(request, false);
    auto all = library(profile);
    std::vector<std::unique_ptr<std::vector<uint32_t>>> ids;
    size_t lists = 0;
    for (XCollectionType type : kContainerTypes) {
        ids.push_back(_cache.GetListIds(id(), kNewest, type));
        // The cache may return no id vector for a type; that counts as zero lists here and is
        // skipped in the loop below.
        lists += ids.back() ? ids.back()->size() : 0;
    }
    // The added one is the library, which uses up one place of the limit.
    const uint32_t n = limitNumberOfCollectionsIfNeeded(request, static_cast<uint32_t>(lists + 1));
    TagMessage m;
    uint32_t written = beginContainers(m, delta, n, all.get());
    for (const auto& typeIds : ids) {
        // `written` runs on across the types, so the limit applies to the listing as a whole and
        // albums take their places before faces and events. A list that can no longer be loaded
        // takes no place.
        for (size_t i = 0; typeIds && i < typeIds->size() && written < n; ++i) {
            auto list = _cache.GetListById(XMEDIA_TYPE_PHOTO, id(), kNewest, kNewest, (*typeIds)[i], profile, nullptr);
            if (list) {
                tagOutputContainer(m, *list, false);
                ++written;
            }
        }
    }
    // Closes the record list only. The removed ids belong to the listing around it, which is
    // closed after them.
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

// Lists the folders that contain photos and gives each an id through getFolderId. It returns false
// without touching the response when there are none, or when the only one has no name; the caller
// then lists albums, faces and events.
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
        // A copy, because the folder's own name is appended to its parents. The full path is the
        // key for both the file query and the id: parent Pictures and name Rome give Pictures,
        // Rome.
        DisplayPath path = folder.displayPath;
        path.push_back(folder.displayName);
        auto ids = _cache.GetXFileIdsForFolders(XMEDIA_TYPE_PHOTO, id(), -1, kNewest, {}, false, path, profile,
                                                nullptr);
        const uint32_t count = ids ? static_cast<uint32_t>(ids->size()) : 0;
        VEK_DEBUG("%s Folder name: %s", kCaller, folder.displayName.c_str());
        VEK_DEBUG("%s Number of xfiles: %d", kCaller, static_cast<int>(count));
        // Assigns the id on first sight, which is what lets a later request for this container
        // find its path.
        tagOutputFolder(m, getFolderId(path), path, count);
        ++written;
    }
    m << end << end;
    // `folder` refers into this result, so it is released only after the last record is written.
    // The folder table holds its own copies of the paths.
    ClientCache::FreeXFileResult(folders);
    paceMe();
    SendMessage(request, response, m);
    return true;
}

// Writes one record with just the fields whose bits are set in the mask. A mask that matches no
// row leaves an empty "mlit".
void HttpDpapServer::HttpDpapDatabasesRequestHandler::tagOutputContainerItem(uint64_t mask, TagMessage& m,
                                                                              const XFile& photo) {
    static const XPhoto kNoPhoto;
    // A file that is not a photo, or has no photo part, is written with a default-constructed
    // part, so the field writers always have a valid reference.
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

bool HttpDpapServer::HttpDpapDatabasesRequestHandler::sendFolderAsContainer(const HttpRequest& request,
                                                                             HttpResponse& response, int delta,
                                                                             uint32_t folderId) {
    VEK_INFO(">> sendFolderAsContainer (apso): delta %d containerId=%d", delta, static_cast<int>(folderId));
    const XPhotoProfile& profile = getPhotoProfile(request, false);
    DisplayPath path;
    // An unknown id must return before anything is answered, since the caller then tries the same
    // id as a list.
    if (!getFolderName(folderId, path))
        return false;
    XFileList photos;
    _cache.GetXFilesForFolders(XMEDIA_TYPE_PHOTO, id(), -1, kNewest, {}, false, path, photos, profile, nullptr);
    VEK_DEBUG("%s: photos size=%d", "HttpDpapDatabasesRequestHandler::sendFolderAsContainer()",
              static_cast<int>(photos.size()));
    const uint64_t mask = MetaMask(request);
    TagMessage m;
    dmap::ListingOpen(m, "apso", delta, static_cast<unsigned>(photos.size()), static_cast<unsigned>(photos.size()));
    for (const auto& photo : photos)
        tagOutputContainerItem(mask, m, *photo);
    m << end << end;
    ClientCache::FreeXFileResult(photos);
    paceMe();
    // The folder's items go without the common header fields.
    SendTag(request, response, m.Bytes());
    return true;
}

// Writes one fetched image. The kind and id are sent whatever the mask says, the name only on
// request. The request must have succeeded, as its file is dereferenced without a check.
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

// Answers a request for image data. It returns true on every path, failures included, because it
// has set the response itself; false would make the shared handler answer not found. The query,
// the ids and the image bits are checked before the friend is contacted.
bool HttpDpapServer::HttpDpapDatabasesRequestHandler::sendDatabase(const HttpRequest& request,
                                                                    HttpResponse& response, const Window& w) {
    const int delta = w.delta;
    // The elapsed time is an unsigned difference, so it stays right when the millisecond counter
    // wraps.
    const uint32_t start = _Port_GetMilliSeconds();
    VEK_INFO("DPAP start sendDatabase (adbs): delta %d - fromRevision %d - toRevision %d", delta, kNewest, kNewest);
    // What a request lacks is the asker's mistake, refused as such.
    const HttpQuery query(request.url.query);
    const std::string* text = query.Get("query");
    if (!text) {
        VEK_WARNING("Unable to get query parameter");
        HttpAnswerOutcome(response, HttpOutcome::kBadRequest);
        return true;
    }
    std::vector<int> ids;
    // A query that parses but names no photo is refused in the same way as one that does not
    // parse.
    if (ParseDmapIdsQuery(ids, text->c_str()) != 0 || ids.empty()) {
        VEK_WARNING("Unable to parse query parameter");
        HttpAnswerOutcome(response, HttpOutcome::kBadRequest);
        return true;
    }
    const uint64_t mask = MetaMask(request);
    if (!(mask & (kThumbBit | kHiresBit))) {
        VEK_WARNING("Unknow image category");
        HttpAnswerOutcome(response, HttpOutcome::kBadRequest);
        return true;
    }
    // Thumbnails are fetched only when the full-size bit is clear. This choice also selects the
    // image profile and is passed to each photo request.
    const bool thumbnail = !(mask & kHiresBit);
    // Images can only come from a friend who is online: say so at once
    // rather than with an empty success.
    const char* const kOffline = "HttpDpapDatabasesRequestHandler::sendDatabase() Remote peer is offline.";
    if (!_cache.IsPeerServerOnline(id())) {
        VEK_WARNING("%s", kOffline);
        HttpAnswerOutcome(response, HttpOutcome::kServiceUnavailable);
        return true;
    }
    const XPhotoProfile& profile = getPhotoProfile(request, thumbnail);
    PhotoRetriever retriever(_cache, _server.GetContentCache(), profile, kFullSizeTimeout, kThumbnailTimeout);
    for (int fileId : ids)
        retriever.AddRequest(std::make_unique<PhotoRequest>(_peer, id(), fileId, true, thumbnail));
    if (!retriever.RetrievePhotos()) {
        VEK_WARNING("HttpDpapDatabasesRequestHandler::sendDatabase() Photo request failed.");
        HttpAnswerOutcome(response, HttpOutcome::kInternalError);
        return true;
    }
    // Photos that failed are left out, and the head counts only those present: 10 ids with 8
    // successes give an answer of 8. The pointers are borrowed from the retriever, which must
    // outlive the loop that writes them.
    std::vector<PhotoRequest*> present;
    for (const auto& photo : retriever.GetRequests()) {
        if (photo->IsSuccessful())
            present.push_back(photo.get());
    }
    VEK_DEBUG("Successful photosCount=%d", static_cast<int>(present.size()));
    TagMessage m;
    dmap::ListingOpen(m, "adbs", delta, static_cast<unsigned>(present.size()), static_cast<unsigned>(present.size()));
    for (PhotoRequest* photo : present)
        tagOutputPhotoXFile(mask, m, *photo);
    m << end;
    // Removed photos are listed only for a delta request. The temporary that owns the ids lives
    // until the end of the statement, so the raw pointer is valid during the call.
    if (delta != 0)
        dmap::DeletedIds(m, _cache.GetXFileRemovedIds(XMEDIA_TYPE_PHOTO, id(), kNewest, kNewest, profile).get());
    m << end;
    // Checked again because the friend may have gone offline during the retrieval; the message
    // already built is then dropped.
    if (!_cache.IsPeerServerOnline(id())) {
        VEK_WARNING("%s", kOffline);
        HttpAnswerOutcome(response, HttpOutcome::kServiceUnavailable);
        return true;
    }
    SendMessage(request, response, m);
    VEK_INFO("DPAP end sendDatabase (adbs): delta %d - fromRevision %d - toRevision %d - in %d ms", delta, kNewest,
             kNewest, static_cast<int>(_Port_GetMilliSeconds() - start));
    return true;
}

// Returns the same id for the same path each time, adding the path when it is new. The search and
// the insertion share one lock, so two connections listing at once cannot give a folder two ids.
uint32_t HttpDpapServer::HttpDpapDatabasesRequestHandler::getFolderId(const DisplayPath& path) {
    std::lock_guard<std::mutex> lock(_foldersMutex);
    for (size_t i = 0; i < _folders.size(); ++i) {
        if (_folders[i] == path)
            return static_cast<uint32_t>(i + 2);
    }
    _folders.push_back(path);
    // Taken after the insertion, so it equals the new index plus 2: the first folder makes the
    // size 1 and gets id 2.
    return static_cast<uint32_t>(_folders.size() + 1);
}

// The reverse of getFolderId. It knows only folders that have been listed since the handler was
// created.
bool HttpDpapServer::HttpDpapDatabasesRequestHandler::getFolderName(uint32_t folderId, DisplayPath& path) {
    std::lock_guard<std::mutex> lock(_foldersMutex);
    // The lower bound is tested first because the subtraction is unsigned: id 0 would wrap to a
    // huge index.
    if (folderId < 2 || folderId - 2 >= _folders.size()) {
        VEK_DEBUG("%s: Requesting invalid folder id=%d", "HttpDpapDatabasesRequestHandler::getFolderName()",
                  static_cast<int>(folderId));
        return false;
    }
    // Copied under the lock, as another connection's insertion may move the table's storage.
    path = _folders[folderId - 2];
    return true;
}

// Registers the two photo handlers on top of the routes the shared server provides. "/databases"
// is served with its children, since container and item requests are paths below it. The peer
// server id must not be zero.
HttpDpapServer::HttpDpapServer(ClientCache& cache, ClientContentCache& content, int port, const Peer& peer,
                               uint32_t peerServerId, bool proxyHost)
    : HttpDmapServer(cache, content, port, peer, peerServerId, proxyHost, DMAP_PROTOCOL_DPAP, true) {
    VEK_ASSERT(peerServerId != 0);
    VEK_INFO("Creating HttpDpapServer on port %d", port);
    Serve("/server-info", std::make_unique<HttpDpapServerInfoRequestHandler>(*this, cache));
    Serve("/databases", std::make_unique<HttpDpapDatabasesRequestHandler>(*this, cache), true);
}
