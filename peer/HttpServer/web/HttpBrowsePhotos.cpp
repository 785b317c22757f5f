// The photo pages of the browser interface.

#include "HttpBrowseRequestHandlers.h"

#include "ClientCache.h"
#include "HttpRequestPath.h"
#include "VekTrace.h"
#include "XFile.h"

#include <ctime>

namespace {

// The first moment after the calendar day (UTC) that lies that many days,
// months and years before now: the photos taken from then on count as
// recent. Computed here so that only a number reaches the catalogue query.
int64_t recentSince(int days, int months, int years) {
    const std::time_t now = std::time(nullptr);
    std::tm day{};
    gmtime_r(&now, &day);
    day.tm_mday -= days;
    day.tm_mon -= months;
    day.tm_year -= years;
    day.tm_hour = 0;
    day.tm_min = 0;
    day.tm_sec = 0;
    return static_cast<int64_t>(timegm(&day)) + 24 * 60 * 60;
}

// The all-photos page's date filter: the first of the week, month and year
// parameters that asks for one.
DatabaseSearchCriteria dateFilter(const HttpRequest& request) {
    DatabaseSearchCriteria criteria;
    int64_t since = 0;
    if (HttpRequestHandler::GetParameter(request, "LastWeek", -1) >= 1)
        since = recentSince(7, 0, 0);
    else if (HttpRequestHandler::GetParameter(request, "LastMonth", -1) > 0)
        since = recentSince(0, 1, 0);
    else if (HttpRequestHandler::GetParameter(request, "LastYear", -1) > 0)
        since = recentSince(0, 0, 1);
    else
        return criteria;
    criteria["PhotoDateTaken"] = {SEARCH_GREATER_THAN, std::to_string(since - 1)};
    return criteria;
}

}  // namespace

int HttpBrowsePhotosRequestHandler::SetupResponse(HttpRequest& request, const HttpRequestContext& context,
                                                  HttpResponse& response) {
    FriendQuery query;
    if (!StartFriendQuery(request, response, query))
        return 0;
    ClientCache& cache = GetClientCache();
    const std::vector<std::string> components = SplitRequestPath(request.path);
    const XPhotoProfile& profile = cache.GetXPhotoProfile(ClientName(request), nullptr);
    XFileList photos;
    XFileList folders;
    std::string sheet;
    if (components.size() < 2 || components[1] != "Photos") {
        cache.GetXFilesForFolders(XMEDIA_TYPE_PHOTO, query.peerId, -1, query.revision, dateFilter(request), true,
                                  components, photos, profile, query.Page());
        sheet = "Photos.xsl";
    } else {
        const std::vector<std::string> base(components.begin() + 2, components.end());
        cache.GetFoldersContainingMedia(XMEDIA_TYPE_PHOTO, query.peerId, -1, query.revision, base, folders, profile,
                                        false);
        if (!base.empty())
            cache.GetXFilesForFolders(XMEDIA_TYPE_PHOTO, query.peerId, -1, query.revision, DatabaseSearchCriteria(),
                                      false, base, photos, profile, query.Page());
        sheet = "PhotoFolder.xsl";
    }
    SetXmlResponse(request, response, FormatPhotoResponse(request, context, query.peerId, photos, folders), "Photos",
                   sheet);
    ClientCache::FreeXFileResult(photos);
    ClientCache::FreeXFileResult(folders);
    return 0;
}
