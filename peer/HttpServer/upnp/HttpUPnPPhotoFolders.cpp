// The photo containers by folder and by month taken.

#include "HttpUPnPPhotoContainers.h"

#include "ClientCache.h"
#include "HttpRequestPath.h"
#include "HttpResults.h"
#include "UpnpDeviceHost.h"
#include "UpnpDidl.h"
#include "VekTrace.h"
#include "XFile.h"

#include <utility>

namespace {

// Answers browse, metadata and search calls for photos grouped by folder and by month taken. Ids
// carry the state between calls: a listing writes "Folder/" plus the joined names or "Timeline/"
// plus the month, and a later call on that id splits it again to know what to query. Child counts
// are found by running the cache listings and taking their size. File lists filled by the cache
// are released through ClientCache::FreeXFileResult once counted or converted, also when writing
// the answer fails.
constexpr const char* kFolderClass = "object.container.storageFolder";
constexpr const char* kPhotoAlbumClass = "object.container.album.photoAlbum";

}  // namespace

// ---- shared by the folder views ----

int HttpUPnPPhotoView::FolderChildCount(const std::vector<std::string>& path, const XPhotoProfile& profile,
                                        const XPageRequest* page) const {
    // Counts by listing both kinds and adding the sizes. Only the photos obey the page window: 3
    // sub-folders and 100 photos under a window of 10 give 13.
    XFileList folders, photos;
    Folders(path, folders, profile);
    FolderPhotos(path, photos, profile, page);
    const int count = static_cast<int>(folders.size() + photos.size());
    ClientCache::FreeXFileResult(folders);
    ClientCache::FreeXFileResult(photos);
    return count;
}

int HttpUPnPPhotoView::TopFolderCount(const XPhotoProfile& profile) const {
    XFileList folders;
    // The empty path means the top level. Photos are left out of this count because
    // allFoldersBrowse lists folders only.
    Folders({}, folders, profile);
    const int count = static_cast<int>(folders.size());
    ClientCache::FreeXFileResult(folders);
    return count;
}

int HttpUPnPPhotoView::WriteFolders(std::string& didl, const std::vector<std::string>& path,
                                    const std::string& parentId, const UPnPActionArguments& arguments,
                                    const XPhotoProfile& profile, int& written) const {
    XFileList folders;
    // The folder listing takes no page window, so all sub-folders are written; the window in
    // `arguments` only affects the child counts below.
    Folders(path, folders, profile);
    int rc = HttpResult::kSuccess;
    for (const std::unique_ptr<XFile>& folder : folders) {
        // Null entries and entries that are not folders are passed over and do not add to
        // `written`.
        if (!folder || folder->fileType != FILETYPE_FOLDER)
            continue;
        // Each folder extends a fresh copy, so siblings do not pile up in one path. For path
        // {Trips} and folder Rome this is {Trips, Rome}, and the id becomes "Folder/Trips/Rome".
        std::vector<std::string> itsPath = path;
        itsPath.push_back(folder->displayName);
        std::string joined;
        displayPathToString(itsPath, joined);
        // The child count costs two more cache listings per folder, one for its sub-folders and
        // one for its photos.
        rc = WriteContainer(didl, arguments.filter, folder->displayName, "Folder/" + joined, parentId, kFolderClass,
                            FolderChildCount(itsPath, profile, arguments.pageRequest.get()));
        // Leaves the loop instead of returning, so the folder list is still released below. The
        // text may then hold earlier folders, and the browse functions drop it on failure.
        if (rc != HttpResult::kSuccess)
            break;
        ++written;
    }
    ClientCache::FreeXFileResult(folders);
    return rc;
}

namespace {

// ---- "All Folders" ----

int allFoldersBrowse(HttpUPnPPhotoRow& row, const UPnPCall& call) {
    VEK_INFO("All Pictures Container Browse (%s)", call.id.c_str());
    UPnPActionArguments arguments;
    int rc = row.GetArguments(call.action, arguments);
    if (rc != HttpResult::kSuccess)
        return rc;
    std::string didl = UpnpDidl::Header();
    int written = 0;
    rc = row.WriteFolders(didl, {}, "16", arguments, row.Profile(call.request), written);
    if (rc != HttpResult::kSuccess)
        return rc;
    didl += UpnpDidl::Footer();
    // Folders are not paged, so the number written serves as both the returned and the total
    // count.
    return row.SetArguments(call.action, std::move(didl), written, written);
}

int allFoldersMetaData(HttpUPnPPhotoRow& row, const UPnPCall& call) {
    VEK_INFO("All Pictures Container Browse Meta Data (%s)", call.id.c_str());
    return row.AnswerContainer(call.action, "Folders", "16", "3", kFolderClass, [&](const UPnPActionArguments&) {
        return row.TopFolderCount(row.Profile(call.request));
    });
}

int allFoldersSearchDidl(HttpUPnPPhotoRow& row, std::string& didl, const UPnPCall& call, int& numberReturned,
                         int& totalMatches) {
    // A search here gives the friend's whole flat photo list, not just photos of the top-level
    // folders.
    return row.AllPhotos(didl, call.action, call.request, "All Folders", call.context, numberReturned, totalMatches);
}

// ---- "Folder" ----

// The folder path an id names (its pieces after the first).
std::vector<std::string> pathOf(const std::string& objectId) {
    // "Folder/Trips/Rome" becomes {Trips, Rome}. The id should name at least one folder; one with
    // a single piece leaves an empty path, which the cache queries treat as the top level. The
    // check before the erase matters because erasing from an empty vector is undefined.
    std::vector<std::string> components = SplitRequestPath(objectId);
    VEK_ASSERT(components.size() > 1);
    if (!components.empty())
        components.erase(components.begin());
    return components;
}

int folderBrowse(HttpUPnPPhotoRow& row, const UPnPCall& call) {
    VEK_INFO("Folder Container Browse (%s)", call.id.c_str());
    UPnPActionArguments arguments;
    int rc = row.GetArguments(call.action, arguments);
    if (rc != HttpResult::kSuccess)
        return rc;
    const std::vector<std::string> path = pathOf(call.id);
    const XPhotoProfile& profile = row.Profile(call.request);
    std::string didl = UpnpDidl::Header();
    int count = 0;
    // Sub-folders go in first, and the same counter is then handed to the photo conversion, so
    // folders precede photos in the answer.
    rc = row.WriteFolders(didl, path, call.id, arguments, profile, count);
    if (rc != HttpResult::kSuccess)
        return rc;
    XFileList photos;
    row.FolderPhotos(path, photos, profile, arguments.pageRequest.get());
    rc = row.ConvertPhotosToDidl(call.request, photos, call.id, "FolderPhoto", didl, call.context, arguments.filter,
                                 count, true, false);
    // Released before the result is checked, so a failed conversion does not skip it.
    ClientCache::FreeXFileResult(photos);
    if (rc != HttpResult::kSuccess)
        return rc;
    didl += UpnpDidl::Footer();
    return row.SetArguments(call.action, std::move(didl), count, count);
}

int folderMetaData(HttpUPnPPhotoRow& row, const UPnPCall& call) {
    VEK_INFO("Folder Container Browse Metadata %s", call.id.c_str());
    const std::vector<std::string> path = pathOf(call.id);
    // A top-level folder hangs under "16"; a deeper one under the folder its path names without
    // the last piece. "Folder/Trips" has parent "16", and "Folder/Trips/Rome" has "Folder/Trips".
    std::string parentId = "16";
    if (path.size() > 1) {
        row.displayPathToString(std::vector<std::string>(path.begin(), path.end() - 1), parentId);
        parentId = "Folder/" + parentId;
    }
    return row.AnswerContainer(call.action, path.empty() ? std::string() : path.back(), call.id, parentId,
                               kFolderClass, [&](const UPnPActionArguments& arguments) {
                                   // Takes the page window from the parsed arguments, so the count
                                   // follows the same rule as the one WriteFolders gives this
                                   // folder in its parent's listing.
                                   return row.FolderChildCount(path, row.Profile(call.request),
                                                               arguments.pageRequest.get());
                               });
}

// ---- "Timelines" ----

int timelinesBrowse(HttpUPnPPhotoRow& row, const UPnPCall& call) {
    VEK_INFO("Timeline Container Browse (%s)", call.id.c_str());
    UPnPActionArguments arguments;
    int rc = row.GetArguments(call.action, arguments);
    if (rc != HttpResult::kSuccess)
        return rc;
    const XPhotoProfile& profile = row.Profile(call.request);
    const std::unique_ptr<std::vector<std::string>> months =
        row.Cache().GetPhotoMonthlyTimeline(row.PeerId(), row.UpdateId(), profile);
    std::string didl = UpnpDidl::Header();
    int written = 0;
    // A missing timeline is treated as an empty one and gives a successful answer without albums.
    // The conditional yields a temporary vector, which the range-for keeps alive for the whole
    // loop.
    for (const std::string& month : months ? *months : std::vector<std::string>()) {
        bool listed = false;
        // `listed` is not consulted here: a month whose photos cannot be listed still appears,
        // with a child count of 0.
        const int photos = static_cast<int>(row.MonthPhotoIds(month, profile, listed).size());
        rc = row.WriteContainer(didl, arguments.filter, month, "Timeline/" + month, "Timelines", kPhotoAlbumClass,
                                photos);
        if (rc != HttpResult::kSuccess)
            return rc;
        ++written;
    }
    didl += UpnpDidl::Footer();
    return row.SetArguments(call.action, std::move(didl), written, written);
}

int timelinesMetaData(HttpUPnPPhotoRow& row, const UPnPCall& call) {
    VEK_INFO("Timelines Container Browse Meta Data (%s)", call.id.c_str());
    return row.AnswerContainer(
        call.action, "Timelines", "Timelines", "3", kPhotoAlbumClass, [&](const UPnPActionArguments&) {
            const auto months =
                row.Cache().GetPhotoMonthlyTimeline(row.PeerId(), row.UpdateId(), row.Profile(call.request));
            // Counts the months without querying their photos, which makes this much cheaper than
            // browsing the list.
            return months ? static_cast<int>(months->size()) : 0;
        });
}

// ---- "Timeline" ----

// The month a "Timeline/<YYYY-MM>" id names.
std::string monthOf(const std::string& objectId) {
    // "Timeline/2014-03" gives "2014-03". An id without a second piece gives an empty month, which
    // is passed to the cache like any other.
    const std::vector<std::string> components = SplitRequestPath(objectId);
    VEK_ASSERT(components.size() == 2);
    return components.size() > 1 ? components[1] : std::string();
}

// The level-3 trace of a month the cache cannot list.
void monthNotListed() {
    // Both timelineBrowse and timelineMetaData log this same text, so the trace alone does not
    // tell which action met the failure.
    VEK_ERROR("HttpUPnPTimelinePhotosContainer::BrowseMetaData: GetMonthlyTimelinePhotoIds() failed");
}

int timelineBrowse(HttpUPnPPhotoRow& row, const UPnPCall& call) {
    VEK_INFO("Timeline Photo Container Browse (%s)", call.id.c_str());
    UPnPActionArguments arguments;
    int rc = row.GetArguments(call.action, arguments);
    if (rc != HttpResult::kSuccess)
        return rc;
    bool listed = false;
    const std::vector<uint32_t> ids = row.MonthPhotoIds(monthOf(call.id), row.Profile(call.request), listed);
    // An unlisted or empty month is answered with error 701, not with an empty container.
    if (!listed) {
        monthNotListed();
        return row.NoSuchObject(call.action);
    }
    XFileList photos;
    for (uint32_t id : ids) {
        // Photos are fetched one by one in the order of the ids, which keeps the month's order.
        // One that cannot be fetched is logged and left out, so the rest of the month is still
        // shown.
        std::unique_ptr<XFile> photo = row.Cache().GetPhotoXFileById(row.PeerId(), id, row.UpdateId());
        if (photo)
            photos.push_back(std::move(photo));
        else
            VEK_DEBUG("xml/getphotos: unexpected failure retrieving xfile remoteId<%d> peerId<%d>",
                      static_cast<int>(id), static_cast<int>(row.PeerId()));
    }
    std::string didl = UpnpDidl::Header();
    int written = 0;
    rc = row.ConvertPhotosToDidl(call.request, photos, call.id, "TimelinePhoto", didl, call.context,
                                 arguments.filter, written, true, false);
    // Read before the list is released. It counts the photos fetched, not the ids: with 12 ids and
    // one failed fetch the total is 11.
    const int found = static_cast<int>(photos.size());
    ClientCache::FreeXFileResult(photos);
    if (rc != HttpResult::kSuccess)
        return rc;
    didl += UpnpDidl::Footer();
    return row.SetArguments(call.action, std::move(didl), written, found);
}

int timelineMetaData(HttpUPnPPhotoRow& row, const UPnPCall& call) {
    VEK_INFO("Timeline Photo Container Browse Meta Data (%s)", call.id.c_str());
    // The arguments are read here, not by the callback form of AnswerContainer, because the month
    // must be known to be listed before answering. A callback returns only a count and could not
    // turn the answer into "No such object".
    UPnPActionArguments arguments;
    const int rc = row.GetArguments(call.action, arguments);
    if (rc != HttpResult::kSuccess)
        return rc;
    const std::string month = monthOf(call.id);
    bool listed = false;
    // The ids are enough for the count, so no photo record is fetched.
    const size_t photos = row.MonthPhotoIds(month, row.Profile(call.request), listed).size();
    if (!listed) {
        monthNotListed();
        return row.NoSuchObject(call.action);
    }
    return row.AnswerContainer(call.action, arguments.filter, month, call.id, "Timelines", kPhotoAlbumClass,
                               static_cast<int>(photos));
}

}  // namespace

const HttpUPnPPhotoRow::Actions UPnPPhotoRows::kAllFolders{&allFoldersBrowse, &allFoldersMetaData,
                                                           &HttpUPnPPhotoRow::SearchKeepingFailure,
                                                           &allFoldersSearchDidl};
// A search on a single folder succeeds with zero matches, so it adds nothing to what "All Folders"
// already lists.
const HttpUPnPPhotoRow::Actions UPnPPhotoRows::kFolder{&folderBrowse, &folderMetaData,
                                                       &HttpUPnPPhotoRow::SearchKeepingFailure,
                                                       &HttpUPnPPhotoRow::FindsNone};
// Both timeline rows leave search and its listing null, so those calls go to the base
// implementation.
const HttpUPnPPhotoRow::Actions UPnPPhotoRows::kTimelines{&timelinesBrowse, &timelinesMetaData, nullptr, nullptr};
const HttpUPnPPhotoRow::Actions UPnPPhotoRows::kTimeline{&timelineBrowse, &timelineMetaData, nullptr, nullptr};
