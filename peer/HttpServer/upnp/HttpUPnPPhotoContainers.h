#pragma once
// The photo side of the media-server device: a pictures root with three
// views of the friend's cached photos (all of them, by folder, by month
// taken) and the class-only containers searches reach. Every answer is
// computed from the catalogue cache at the device's current update id.

#include "HttpUPnPExtension.h"
#include "HttpUPnPRow.h"

#include <functional>
#include <string>
#include <vector>

// What the photo containers share: the client's photo profile, the
// containers they list, the search frame and the all-photos listing. The
// actions of each container's row use it.
class HttpUPnPPhotoView : public HttpUPnPExtension {
public:
    using HttpUPnPExtension::HttpUPnPExtension;

    static constexpr int kPhotos = 2;  // the catalogue's media type of photos

    const XPhotoProfile& Profile(const HttpRequest& request) const;
    int PhotoCount(const XPhotoProfile& profile) const;
    // The immediate sub-folders of `path` that lead to photos.
    void Folders(const std::vector<std::string>& path, XFileList& folders, const XPhotoProfile& profile) const;
    // The photos directly in `path` within the page window (none: all).
    void FolderPhotos(const std::vector<std::string>& path, XFileList& photos, const XPhotoProfile& profile,
                      const XPageRequest* page) const;
    int TopFolderCount(const XPhotoProfile& profile) const;
    // A folder's sub-folders and its photos within the page window.
    int FolderChildCount(const std::vector<std::string>& path, const XPhotoProfile& profile,
                         const XPageRequest* page) const;
    // The sub-folders of `path` as containers of `parentId`, each with its
    // child count; `written` grows by one per folder. 0, or the writer's
    // failure.
    int WriteFolders(std::string& didl, const std::vector<std::string>& path, const std::string& parentId,
                     const UPnPActionArguments& arguments, const XPhotoProfile& profile, int& written) const;
    // The photo ids of one month; none when the cache cannot list it.
    std::vector<uint32_t> MonthPhotoIds(const std::string& month, const XPhotoProfile& profile, bool& listed) const;

    // A container as every photo listing writes it: searchable, with its
    // child count.
    static int WriteContainer(std::string& didl, const std::string& filter, const std::string& title,
                              const std::string& id, const std::string& parentId, const char* upnpClass,
                              int childCount);
    // The one-container answer of a metadata browse.
    int AnswerContainer(UpnpAction& action, const std::string& filter, const std::string& title,
                        const std::string& id, const std::string& parentId, const char* upnpClass,
                        int childCount) const;
    // The same after the action's arguments were read (their failure comes
    // before any query); `childCount` asks the cache.
    int AnswerContainer(UpnpAction& action, const std::string& title, const std::string& id,
                        const std::string& parentId, const char* upnpClass,
                        const std::function<int(const UPnPActionArguments&)>& childCount) const;
    // "No such object" for an id that names nothing the cache can list.
    static int NoSuchObject(UpnpAction& action);

    // Every photo of the friend, paged, as "AllPicturesPhoto/<id>" items of
    // `parentId`; a conversion error is not passed on.
    int AllPhotos(std::string& didl, UpnpAction& action, const HttpRequest& request, const std::string& parentId,
                  const HttpRequestContext& context, int& numberReturned, int& totalMatches) const;
};

using HttpUPnPPhotoRow = HttpUPnPRow<HttpUPnPPhotoView>;

// What each photo container of the table does.
struct UPnPPhotoRows {
    // "Pictures" (client id "3"): its three views, paged.
    static const HttpUPnPPhotoRow::Actions kPictures;
    // "All Pictures" (client id "B"), which also answers every picture search.
    static const HttpUPnPPhotoRow::Actions kAllPictures;
    // "All Folders" (client id "16"): the top-level folders.
    static const HttpUPnPPhotoRow::Actions kAllFolders;
    // "Folder/<name>/<name>...": a folder's sub-folders and its own photos.
    static const HttpUPnPPhotoRow::Actions kFolder;
    // "Timelines": one album per month with photos, newest first.
    static const HttpUPnPPhotoRow::Actions kTimelines;
    // "Timeline/<YYYY-MM>": the month's photos, oldest first, never paged.
    static const HttpUPnPPhotoRow::Actions kTimeline;
    // "Picture": reached by picture searches no earlier container takes; it
    // has nothing to browse.
    static const HttpUPnPPhotoRow::Actions kPicture;
};
