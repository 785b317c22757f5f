#include "HttpUPnPListContainers.h"

#include "HttpResults.h"
#include "HttpUPnPServer.h"
#include "UpnpDeviceHost.h"
#include "VekTrace.h"

#include <functional>
#include <utility>

namespace {

constexpr const char* kPlaylistClass = "object.container.playlistContainer";
constexpr const char* kAllMusicId = "4";

// The objects of every container `joins` picks, each with its own counts;
// only those that succeed count.
void addUnion(const std::vector<std::unique_ptr<HttpUPnPExtension>>& containers,
              const std::function<bool(const HttpUPnPExtension&)>& joins, std::string& didl, const UPnPCall& call,
              int& numberReturned, int& totalMatches) {
    for (const auto& container : containers) {
        if (!joins(*container))
            continue;
        int returned = 0, total = 0;
        if (container->AddSearchDidl(didl, call, returned, total) == HttpResult::kSuccess) {
            numberReturned += returned;
            totalMatches += total;
        }
    }
}

}  // namespace

int HttpUPnPSearchOnly::Browse(const UPnPCall&) {
    return HttpResult::kFailure;
}

int HttpUPnPSearchOnly::BrowseMetaData(const UPnPCall&) {
    return HttpResult::kFailure;
}

// ---- "All Playlists" ----

int HttpUPnPPlaylistContainer::Browse(const UPnPCall& call) {
    VEK_TRACE(1, "Playlist Container Browse (%s)", call.id.c_str());
    PreCreateClientConnection();
    return Search(call.WithCriteria("upnp:class = object.container.playlistContainer"));
}

int HttpUPnPPlaylistContainer::BrowseMetaData(const UPnPCall& call) {
    VEK_TRACE(1, "Playlist Container Browse (%s)", call.id.c_str());
    UPnPActionArguments arguments;
    const int rc = GetArguments(call.action, arguments);
    if (rc != HttpResult::kSuccess)
        return rc;
    const int playlists = static_cast<int>(Music(call.request).Playlists().size());
    return AnswerObject(call.action, ContainerObject("13", "1", "All Playlists", "object.container", playlists, true),
                        arguments.filter);
}

int HttpUPnPPlaylistContainer::Search(const UPnPCall& call) {
    VEK_TRACE(1, "Playlist Container Search (%s : %s)", call.id.c_str(), call.criteria.c_str());
    return AnswerSearch(call, true);
}

int HttpUPnPPlaylistContainer::AddSearchDidl(std::string& didl, const UPnPCall& call, int& numberReturned,
                                             int& totalMatches) {
    numberReturned = totalMatches = 0;
    const UPnPMusicQuery music = Music(call.request);
    UPnPActionArguments arguments;
    int rc = GetArguments(call.action, arguments);
    if (rc != HttpResult::kSuccess)
        return rc;
    const auto playlists = music.Playlists();
    std::vector<UpnpDidlObject> page;
    for (size_t position = 0; position < playlists.size(); ++position) {
        if (!InWindow(static_cast<int>(position), static_cast<int>(page.size()), arguments))
            continue;
        const auto& playlist = playlists[position];
        page.push_back(ContainerObject("Playlist/" + playlist.second, call.id, playlist.second, kPlaylistClass,
                                       music.ListCount(static_cast<int>(playlist.first)), true));
    }
    rc = WriteContainers(didl, page, arguments.filter, numberReturned);
    if (rc != HttpResult::kSuccess)
        return rc;
    totalMatches = static_cast<int>(playlists.size());
    return HttpResult::kSuccess;
}

// ---- one playlist ----

int HttpUPnPPlaylistItems::Browse(const UPnPCall& call) {
    UPnPActionArguments arguments;
    const int rc = GetArguments(call.action, arguments);
    if (rc != HttpResult::kSuccess)
        return rc;
    VEK_TRACE(1, "Playlist Items Browse (Object Id: %s, Starting Index: %d, Requested Count: %d)", call.id.c_str(),
              arguments.startingIndex, arguments.requestedCount);
    const std::vector<std::string> parts = PathParts(call.id);
    if (parts.size() < 2)
        return NoSuchObject(call.action);
    if (parts.size() != 2)
        TraceBroken("components.size() == 2");
    std::string didl = UpnpDidl::Header();
    int returned = 0, total = 0;
    AddPlaylistSongs(didl, call.request, call.id, parts[1], call.context, arguments, returned, total);
    return SetArguments(call.action, std::move(didl) + UpnpDidl::Footer(), returned, total);
}

int HttpUPnPPlaylistItems::BrowseMetaData(const UPnPCall& call) {
    const UPnPMusicQuery music = Music(call.request);
    VEK_TRACE(1, "Playlist Items Browse Meta Data (%s)", call.id.c_str());
    UPnPActionArguments arguments;
    const int rc = GetArguments(call.action, arguments);
    if (rc != HttpResult::kSuccess)
        return rc;
    const std::string name = KeyOf(call.id);
    if (name.empty())
        return NoSuchObject(call.action);
    // The whole name is looked up as stored: "All" is a playlist's name here.
    int listId = 0;
    if (!Cache().GetPlaylistId(PeerId(), name, listId, XCOLLECTION_TYPE_MUSIC_PLAYLIST))
        listId = 0;
    return AnswerObject(call.action,
                        ContainerObject(call.id, "13", name, kPlaylistClass, music.ListCount(listId), true),
                        arguments.filter);
}

int HttpUPnPPlaylistItems::Search(const UPnPCall& call) {
    VEK_TRACE(1, "Playlist Items Search (%s : %s)", call.id.c_str(), call.criteria.c_str());
    return HttpResult::kFailure;
}

int HttpUPnPPlaylistItems::AddSearchDidl(std::string&, const UPnPCall&, int&, int&) {
    return HttpResult::kFailure;
}

// ---- "Video" ----

int HttpUPnPVideos::Search(const UPnPCall& call) {
    return AnswerSearch(call, true);
}

int HttpUPnPVideos::AddSearchDidl(std::string&, const UPnPCall&, int& numberReturned, int& totalMatches) {
    numberReturned = totalMatches = 0;
    return HttpResult::kSuccess;
}

// ---- the unions ----

int HttpUPnPAllContainers::Search(const UPnPCall& call) {
    VEK_TRACE(0, "All Container Search (%s : %s)", call.id.c_str(), call.criteria.c_str());
    UPnPActionArguments arguments;
    const int rc = GetArguments(call.action, arguments);
    if (rc != HttpResult::kSuccess)
        return rc;
    std::string didl = UpnpDidl::Header();
    int returned = 0, total = 0;
    const auto listsContainers = [](const HttpUPnPExtension& container) {
        return container.Class().find("object.container") != std::string::npos;
    };
    addUnion(Server().Containers(), listsContainers, didl, call, returned, total);
    return SetArguments(call.action, std::move(didl) + UpnpDidl::Footer(), returned, total);
}

int HttpUPnPAllContainers::AddSearchDidl(std::string&, const UPnPCall&, int&, int&) {
    return HttpResult::kFailure;
}

int HttpUPnPAllEntries::Search(const UPnPCall& call) {
    VEK_TRACE(0, "All Entries Search (%s : %s)", call.id.c_str(), call.criteria.c_str());
    return AnswerSearch(call, false);
}

int HttpUPnPAllEntries::AddSearchDidl(std::string& didl, const UPnPCall& call, int& numberReturned, int& totalMatches) {
    numberReturned = totalMatches = 0;
    UPnPActionArguments arguments;
    const int rc = GetArguments(call.action, arguments);
    if (rc != HttpResult::kSuccess)
        return rc;
    if (call.criteria == "upnp:class exists false")
        return HttpResult::kFailure;
    if (call.criteria != "upnp:class exists true")
        return HttpResult::kSuccess;
    bool reached = false;
    const auto before = [&](const HttpUPnPExtension& container) {
        reached = reached || &container == this;
        return !reached;
    };
    addUnion(Server().Containers(), before, didl, call, numberReturned, totalMatches);
    return HttpResult::kSuccess;
}

// ---- the general search ----

bool HttpUPnPGeneralSearch::HandlesClass(const std::string&, bool) const { return true; }

int HttpUPnPGeneralSearch::Search(const UPnPCall& call) {
    UPnPActionArguments arguments;
    const int rc = GetArguments(call.action, arguments);
    if (rc != HttpResult::kSuccess)
        return rc;
    VEK_TRACE(0, "General Search (Object Id %s : Search Criteria: %s Start Index: %d Requested Count: %d)",
              call.id.c_str(), call.criteria.c_str(), arguments.startingIndex, arguments.requestedCount);
    return AnswerSearch(call, false);
}

int HttpUPnPGeneralSearch::AddSearchDidl(std::string& didl, const UPnPCall& call, int& numberReturned,
                                         int& totalMatches) {
    numberReturned = totalMatches = 0;
    const UPnPMusicQuery music = Music(call.request);
    DatabaseSearchCriteria map;
    bool reference = false;
    if (!call.criteria.empty())
        ParseCriteria(call.criteria, map, reference);
    UPnPActionArguments arguments;
    const int rc = GetArguments(call.action, arguments);
    if (rc != HttpResult::kSuccess)
        return rc;
    totalMatches = music.Count(map);
    const XFileList songs = music.Songs(map, arguments, true);
    ConvertSongsToDidl(call.request, songs, kAllMusicId, reference ? "Song" : "AllMusicSong", didl, call.context,
                       arguments.filter, numberReturned, true, reference);
    return HttpResult::kSuccess;
}
