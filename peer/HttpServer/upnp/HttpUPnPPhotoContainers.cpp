// The pictures root, all pictures and the class-only picture container, and
// what every photo container shares.

#include "HttpUPnPPhotoContainers.h"

#include "ClientCache.h"
#include "HttpResults.h"
#include "UpnpDeviceHost.h"
#include "UpnpDidl.h"
#include "VekTrace.h"

#include <utility>

namespace {

// Answers browse, metadata and search calls for the pictures root, the flat list of all pictures
// and the class-only picture container, and defines helpers that the folder and month views also
// call. A call enters through an action table at the end, whose function reads the arguments,
// picks the client's photo profile and queries the cache with the device's peer id and update id.
// Browse and metadata answers are built as DIDL between header and footer and handed over by
// SetArguments; the search listing appends bare items only. A failing step returns its code before
// SetArguments is reached.
constexpr const char* kContainerClass = "object.container";
constexpr const char* kPhotoItemPrefix = "AllPicturesPhoto";

}  // namespace

// ---- shared ----

const XPhotoProfile& HttpUPnPPhotoView::Profile(const HttpRequest& request) const {
    // A request without this header passes null on, not an empty string, so the cache can tell "no
    // agent" from a blank one.
    const std::string* agent = request.headers.Get("User-Agent");
    return Cache().GetXPhotoProfile(agent ? agent->c_str() : nullptr, nullptr);
}

int HttpUPnPPhotoView::PhotoCount(const XPhotoProfile& profile) const {
    return Cache().GetXFilesCount(kPhotos, PeerId(), -1, UpdateId(), profile);
}

void HttpUPnPPhotoView::Folders(const std::vector<std::string>& path, XFileList& folders,
                                const XPhotoProfile& profile) const {
    Cache().GetFoldersContainingMedia(kPhotos, PeerId(), -1, UpdateId(), path, folders, profile, false);
}

void HttpUPnPPhotoView::FolderPhotos(const std::vector<std::string>& path, XFileList& photos,
                                     const XPhotoProfile& profile, const XPageRequest* page) const {
    Cache().GetXFilesForFolders(kPhotos, PeerId(), -1, UpdateId(), DatabaseSearchCriteria(), false, path, photos,
                                profile, page);
}

std::vector<uint32_t> HttpUPnPPhotoView::MonthPhotoIds(const std::string& month, const XPhotoProfile& profile,
                                                       bool& listed) const {
    // A null result and an empty month both clear `listed`, so callers see one "cannot be listed"
    // case and need no null check of their own.
    std::unique_ptr<std::vector<uint32_t>> ids =
        Cache().GetMonthlyTimelinePhotoIds(month, PeerId(), UpdateId(), profile);
    listed = ids && !ids->empty();
    return listed ? std::move(*ids) : std::vector<uint32_t>();
}

int HttpUPnPPhotoView::WriteContainer(std::string& didl, const std::string& filter, const std::string& title,
                                      const std::string& id, const std::string& parentId, const char* upnpClass,
                                      int childCount) {
    return UpnpDidl::Write(ContainerObject(id, parentId, title, upnpClass, childCount, true), UpnpDidlFilter(filter),
                           didl);
}

int HttpUPnPPhotoView::AnswerContainer(UpnpAction& action, const std::string& filter, const std::string& title,
                                       const std::string& id, const std::string& parentId, const char* upnpClass,
                                       int childCount) const {
    std::string didl = UpnpDidl::Header();
    const int rc = WriteContainer(didl, filter, title, id, parentId, upnpClass, childCount);
    // Returning here keeps a half-built document from reaching the action; on success the 1, 1
    // below are the returned and total counts of a single container.
    if (rc != HttpResult::kSuccess)
        return rc;
    didl += UpnpDidl::Footer();
    return SetArguments(action, std::move(didl), 1, 1);
}

int HttpUPnPPhotoView::AnswerContainer(UpnpAction& action, const std::string& title, const std::string& id,
                                       const std::string& parentId, const char* upnpClass,
                                       const std::function<int(const UPnPActionArguments&)>& childCount) const {
    UPnPActionArguments arguments;
    const int rc = GetArguments(action, arguments);
    if (rc != HttpResult::kSuccess)
        return rc;
    // The callback runs here, before this method returns, so callers may capture their locals by
    // reference. It gets the parsed arguments because a folder's count depends on the page window.
    return AnswerContainer(action, arguments.filter, title, id, parentId, upnpClass, childCount(arguments));
}

int HttpUPnPPhotoView::NoSuchObject(UpnpAction& action) {
    // 701 is the ContentDirectory error code for an unknown object id. The failure is returned as
    // well, so a caller can end with this call.
    action.SetError(701, "No such object");
    return HttpResult::kFailure;
}

int HttpUPnPPhotoView::AllPhotos(std::string& didl, UpnpAction& action, const HttpRequest& request,
                                 const std::string& parentId, const HttpRequestContext& context, int& numberReturned,
                                 int& totalMatches) const {
    UPnPActionArguments arguments;
    const int rc = GetArguments(action, arguments);
    if (rc != HttpResult::kSuccess)
        return rc;
    const XPhotoProfile& profile = Profile(request);
    // The total comes from its own count query and ignores the page window: with 500 photos and a
    // window of 20, totalMatches is 500 while the listing below holds at most 20.
    totalMatches = PhotoCount(profile);
    XFileList photos;
    // The empty path with `true` reaches the photos of the whole tree; FolderPhotos passes `false`
    // to stay within one folder.
    Cache().GetXFilesForFolders(kPhotos, PeerId(), -1, UpdateId(), DatabaseSearchCriteria(), true, {}, photos,
                                profile, arguments.pageRequest.get());
    // Whatever the conversion wrote stands; the listing itself succeeded.
    ConvertPhotosToDidl(request, photos, parentId, kPhotoItemPrefix, didl, context, arguments.filter, numberReturned,
                        true, false);
    // The conversion reads these entries, so they can be released only after it has run.
    ClientCache::FreeXFileResult(photos);
    return HttpResult::kSuccess;
}

namespace {

// ---- "Pictures" ----

int picturesBrowse(HttpUPnPPhotoRow& row, const UPnPCall& call) {
    VEK_INFO("Photo Container Browse (%s)", call.id.c_str());
    UPnPActionArguments arguments;
    int rc = row.GetArguments(call.action, arguments);
    if (rc != HttpResult::kSuccess)
        return rc;
    const XPhotoProfile& profile = row.Profile(call.request);
    // Each child's count is asked of the cache only when the child is written.
    const struct {
        const char* title;
        const char* id;
    } children[] = {{"All Pictures", "B"}, {"Timelines", "Timelines"}, {"Folders", "16"}};
    // The index must follow the order of `children`: 0 all pictures, 1 timelines, 2 folders.
    // Reordering the table without this lambda would put counts on the wrong containers.
    const auto childCount = [&](int child) {
        if (child == 0)
            return row.PhotoCount(profile);
        if (child == 1) {
            const auto months = row.Cache().GetPhotoMonthlyTimeline(row.PeerId(), row.UpdateId(), profile);
            // A timeline the cache cannot supply counts as zero months instead of failing the
            // browse.
            return months ? static_cast<int>(months->size()) : 0;
        }
        return row.TopFolderCount(profile);
    };
    constexpr int kChildren = static_cast<int>(sizeof children / sizeof children[0]);
    std::string didl = UpnpDidl::Header();
    int written = 0;
    for (int i = 0; i < kChildren; ++i) {
        // A requested count of 0 means no limit, and a negative one writes nothing. With start 1
        // and count 1, "All Pictures" is skipped, "Timelines" is written, and "Folders" is skipped
        // because `written` has reached 1.
        if (i < arguments.startingIndex || arguments.requestedCount < 0 ||
            (arguments.requestedCount > 0 && written >= arguments.requestedCount))
            continue;
        rc = row.WriteContainer(didl, arguments.filter, children[i].title, children[i].id, "3", kContainerClass,
                                childCount(i));
        if (rc != HttpResult::kSuccess)
            return rc;
        ++written;
    }
    didl += UpnpDidl::Footer();
    // The total stays 3 whatever the page, so a client starting past the end gets no children but
    // still learns how many there are.
    return row.SetArguments(call.action, std::move(didl), written, kChildren);
}

int picturesMetaData(HttpUPnPPhotoRow& row, const UPnPCall& call) {
    VEK_INFO("Photo Container Browse Meta Data (%s)", call.id.c_str());
    // The 3 must match the number of children picturesBrowse lists. Parent "0" is the root object
    // of a ContentDirectory.
    return row.AnswerContainer(call.action, "Pictures", "3", "0", kContainerClass,
                               [](const UPnPActionArguments&) { return 3; });
}

// ---- "All Pictures" ----

int allPicturesBrowse(HttpUPnPPhotoRow& row, const UPnPCall& call) {
    VEK_INFO("Picture List Browse (%s)", call.id.c_str());
    // Browsing is a search for image items: Search dispatches through this row's table to
    // allPicturesSearch, so both share one listing and its paging.
    return row.Search(call.WithCriteria("object.item.imageItem"));
}

int allPicturesMetaData(HttpUPnPPhotoRow& row, const UPnPCall& call) {
    VEK_INFO("All Pictures Container Browse Meta Data (%s)", call.id.c_str());
    return row.AnswerContainer(call.action, "All Pictures", "B", "3", kContainerClass,
                               [&](const UPnPActionArguments&) { return row.PhotoCount(row.Profile(call.request)); });
}

int allPicturesSearch(HttpUPnPPhotoRow& row, const UPnPCall& call) {
    VEK_INFO("All Pictures Container Search (%s : %s)", call.id.c_str(), call.criteria.c_str());
    // The `false` sets this apart from SearchKeepingFailure, which passes `true` to make a failed
    // listing the answer's failure.
    return row.AnswerSearch(call, false);
}

int allPicturesSearchDidl(HttpUPnPPhotoRow& row, std::string& didl, const UPnPCall& call, int& numberReturned,
                          int& totalMatches) {
    return row.AllPhotos(didl, call.action, call.request, "B", call.context, numberReturned, totalMatches);
}

// ---- "Picture" ----

int pictureSearchDidl(HttpUPnPPhotoRow& row, std::string& didl, const UPnPCall& call, int& numberReturned,
                      int& totalMatches) {
    // The same listing as "All Pictures"; only the parent id written on the items differs.
    return row.AllPhotos(didl, call.action, call.request, "Picture", call.context, numberReturned, totalMatches);
}

}  // namespace

const HttpUPnPPhotoRow::Actions UPnPPhotoRows::kPictures{&picturesBrowse, &picturesMetaData, nullptr, nullptr};
const HttpUPnPPhotoRow::Actions UPnPPhotoRows::kAllPictures{&allPicturesBrowse, &allPicturesMetaData,
                                                            &allPicturesSearch, &allPicturesSearchDidl};
// Refused has two overloads, and the type of the table's members selects the one without DIDL.
// Browse and metadata calls therefore fail without a trace, while searches are answered.
const HttpUPnPPhotoRow::Actions UPnPPhotoRows::kPicture{&HttpUPnPPhotoRow::Refused, &HttpUPnPPhotoRow::Refused,
                                                        &HttpUPnPPhotoRow::SearchKeepingFailure, &pictureSearchDidl};
