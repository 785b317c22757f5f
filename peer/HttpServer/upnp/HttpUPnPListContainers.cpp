// The friend's playlists, the video container that offers nothing, and the
// containers that exist for searching: the union of every container list,
// the union of every entry and the general search that takes every search
// no other container takes.

#include "HttpUPnPMusicContainers.h"

#include "HttpResults.h"
#include "HttpUPnPServer.h"
#include "UpnpDeviceHost.h"
#include "VekTrace.h"

#include <functional>
#include <utility>

namespace {

constexpr const char* kPlaylistClass = "object.container.playlistContainer";
// The id that the "Music" container gives to "All Music".
constexpr const char* kAllMusicId = "4";

// The objects of every container `joins` picks, each with its own counts;
// only those that succeed count.
void addUnion(const std::vector<std::unique_ptr<HttpUPnPExtension>>& containers,
              const std::function<bool(const HttpUPnPExtension&)>& joins, std::string& didl, const UPnPCall& call,
              int& numberReturned, int& totalMatches) {
    // Each picked container receives the same call and so reads the same window for itself. With a
    // requested count of 10 and three containers, the union can hold up to 30 objects.
    for (const auto& container : containers) {
        if (!joins(*container))
            continue;
        // Fresh counters are needed for each container: the functions behind AddSearchDidl may set
        // their counts to zero first, as playlistsSearchDidl does, and that would wipe the running
        // sums.
        int returned = 0, total = 0;
        if (container->AddSearchDidl(didl, call, returned, total) == HttpResult::kSuccess) {
            numberReturned += returned;
            totalMatches += total;
        }
    }
}

// ---- "All Playlists" ----

int playlistsBrowse(HttpUPnPMusicRow& row, const UPnPCall& call) {
    VEK_TRACE(1, "Playlist Container Browse (%s)", call.id.c_str());
    row.PreCreateClientConnection();
    // The browse is answered as a search. The criteria only complete the call, since
    // playlistsSearchDidl does not read them and lists the playlists by window alone.
    return row.Search(call.WithCriteria("upnp:class = object.container.playlistContainer"));
}

int playlistsMetaData(HttpUPnPMusicRow& row, const UPnPCall& call) {
    VEK_TRACE(1, "Playlist Container Browse (%s)", call.id.c_str());
    UPnPActionArguments arguments;
    const int rc = row.GetArguments(call.action, arguments);
    if (rc != HttpResult::kSuccess)
        return rc;
    // The child count is the number of playlists whatever window was asked, the same number
    // playlistsSearchDidl reports as its total.
    const int playlists = static_cast<int>(row.Music(call.request).Playlists().size());
    return row.AnswerObject(
        call.action, row.ContainerObject("13", "1", "All Playlists", "object.container", playlists, true),
        arguments.filter);
}

int playlistsSearch(HttpUPnPMusicRow& row, const UPnPCall& call) {
    VEK_TRACE(1, "Playlist Container Search (%s : %s)", call.id.c_str(), call.criteria.c_str());
    // A failure in playlistsSearchDidl becomes the answer of the action, and so of a browse of
    // this container too.
    return row.AnswerSearch(call, true);
}

int playlistsSearchDidl(HttpUPnPMusicRow& row, std::string& didl, const UPnPCall& call, int& numberReturned,
                        int& totalMatches) {
    // The counts are cleared before the arguments are read, so an early return leaves zeros
    // behind.
    numberReturned = totalMatches = 0;
    const UPnPMusicQuery music = row.Music(call.request);
    UPnPActionArguments arguments;
    int rc = row.GetArguments(call.action, arguments);
    if (rc != HttpResult::kSuccess)
        return rc;
    const auto playlists = music.Playlists();
    std::vector<UpnpDidlObject> page;
    for (size_t position = 0; position < playlists.size(); ++position) {
        // The window is judged by the place in the full list and by how many have been taken so
        // far, so `page.size()` has to be read anew on each round.
        if (!row.InWindow(static_cast<int>(position), static_cast<int>(page.size()), arguments))
            continue;
        const auto& playlist = playlists[position];
        // The second half of the pair is the name and serves as both id suffix and title; the
        // first is the list id its songs are counted by. A playlist "Road" becomes
        // "Playlist/Road", the form playlistBrowse splits again. The count is only asked for
        // playlists inside the window.
        page.push_back(row.ContainerObject("Playlist/" + playlist.second, call.id, playlist.second, kPlaylistClass,
                                           music.ListCount(static_cast<int>(playlist.first)), true));
    }
    rc = row.WriteContainers(didl, page, arguments.filter, numberReturned);
    if (rc != HttpResult::kSuccess)
        return rc;
    // The total covers all playlists, not just the page, and is set only once the page has been
    // written.
    totalMatches = static_cast<int>(playlists.size());
    return HttpResult::kSuccess;
}

// ---- one playlist ----

int playlistBrowse(HttpUPnPMusicRow& row, const UPnPCall& call) {
    UPnPActionArguments arguments;
    const int rc = row.GetArguments(call.action, arguments);
    if (rc != HttpResult::kSuccess)
        return rc;
    VEK_TRACE(1, "Playlist Items Browse (Object Id: %s, Starting Index: %d, Requested Count: %d)", call.id.c_str(),
              arguments.startingIndex, arguments.requestedCount);
    const std::vector<std::string> parts = row.PathParts(call.id);
    // The name is read from parts[1], so an id without a second part is refused before that
    // access.
    if (parts.size() < 2)
        return row.NoSuchObject(call.action);
    // Extra parts are only traced; the browse goes on with the second part as the name.
    if (parts.size() != 2)
        row.TraceBroken("components.size() == 2");
    std::string didl = UpnpDidl::Header();
    int returned = 0, total = 0;
    // The result is not looked at: the frame goes out with whatever songs and counts were added.
    row.AddPlaylistSongs(didl, call.request, call.id, parts[1], call.context, arguments, returned, total);
    return row.SetArguments(call.action, std::move(didl) + UpnpDidl::Footer(), returned, total);
}

int playlistMetaData(HttpUPnPMusicRow& row, const UPnPCall& call) {
    const UPnPMusicQuery music = row.Music(call.request);
    VEK_TRACE(1, "Playlist Items Browse Meta Data (%s)", call.id.c_str());
    UPnPActionArguments arguments;
    const int rc = row.GetArguments(call.action, arguments);
    if (rc != HttpResult::kSuccess)
        return rc;
    const std::string name = row.KeyOf(call.id);
    if (name.empty())
        return row.NoSuchObject(call.action);
    // The whole name is looked up as stored: "All" is a playlist's name here.
    int listId = 0;
    // A name the cache does not know is not refused; the container is described with the count of
    // list id 0.
    if (!row.Cache().GetPlaylistId(row.PeerId(), name, listId, XCOLLECTION_TYPE_MUSIC_PLAYLIST))
        listId = 0;
    return row.AnswerObject(call.action,
                            row.ContainerObject(call.id, "13", name, kPlaylistClass, music.ListCount(listId), true),
                            arguments.filter);
}

int playlistSearch(HttpUPnPMusicRow&, const UPnPCall& call) {
    VEK_TRACE(1, "Playlist Items Search (%s : %s)", call.id.c_str(), call.criteria.c_str());
    // The criteria are only traced. Songs inside a playlist are found through the "All Music"
    // search, which recognises an id of the form "Playlist/<name>".
    return HttpResult::kFailure;
}

// ---- the unions ----

int allContainersSearch(HttpUPnPMusicRow& row, const UPnPCall& call) {
    VEK_TRACE(0, "All Container Search (%s : %s)", call.id.c_str(), call.criteria.c_str());
    UPnPActionArguments arguments;
    const int rc = row.GetArguments(call.action, arguments);
    if (rc != HttpResult::kSuccess)
        return rc;
    std::string didl = UpnpDidl::Header();
    int returned = 0, total = 0;
    // The text may stand anywhere in the class, so "object.container.playlistContainer" joins as
    // well as the bare "object.container".
    const auto listsContainers = [](const HttpUPnPExtension& container) {
        return container.Class().find("object.container") != std::string::npos;
    };
    addUnion(row.Server().Containers(), listsContainers, didl, call, returned, total);
    return row.SetArguments(call.action, std::move(didl) + UpnpDidl::Footer(), returned, total);
}

int allEntriesSearch(HttpUPnPMusicRow& row, const UPnPCall& call) {
    VEK_TRACE(0, "All Entries Search (%s : %s)", call.id.c_str(), call.criteria.c_str());
    // Because failures are not kept here, criteria that allEntriesSearchDidl refuses still give a
    // framed answer.
    return row.AnswerSearch(call, false);
}

int allEntriesSearchDidl(HttpUPnPMusicRow& row, std::string& didl, const UPnPCall& call, int& numberReturned,
                         int& totalMatches) {
    numberReturned = totalMatches = 0;
    UPnPActionArguments arguments;
    const int rc = row.GetArguments(call.action, arguments);
    if (rc != HttpResult::kSuccess)
        return rc;
    // The criteria are compared as whole text. Another spacing or an added condition matches
    // neither line, which ends in success with nothing found.
    if (call.criteria == "upnp:class exists false")
        return HttpResult::kFailure;
    if (call.criteria != "upnp:class exists true")
        return HttpResult::kSuccess;
    bool reached = false;
    // Once this row is met, `reached` stays true and the rest of the list is skipped. Leaving the
    // row itself out matters: asking it again would enter this function without end. The order of
    // the container list therefore decides what the union holds.
    const auto before = [&](const HttpUPnPExtension& container) {
        reached = reached || &container == &row;
        return !reached;
    };
    addUnion(row.Server().Containers(), before, didl, call, numberReturned, totalMatches);
    return HttpResult::kSuccess;
}

// ---- the general search ----

int generalSearchSearch(HttpUPnPMusicRow& row, const UPnPCall& call) {
    return row.AnswerSearchTracingWindow(
        call, 0, "General Search (Object Id %s : Search Criteria: %s Start Index: %d Requested Count: %d)");
}

int generalSearchSearchDidl(HttpUPnPMusicRow& row, std::string& didl, const UPnPCall& call, int& numberReturned,
                            int& totalMatches) {
    UPnPListing listing;
    const int rc = row.StartListing(call, call.criteria, listing, numberReturned, totalMatches);
    if (rc != HttpResult::kSuccess)
        return rc;
    // Criteria that ask for references get items with the "Song" prefix, the others
    // "AllMusicSong". The outcome of adding the songs is not passed on: once the listing has
    // started, the search succeeds.
    row.AddSongs(didl, call, listing.criteria, listing.arguments, true, kAllMusicId,
                 listing.reference ? "Song" : "AllMusicSong", listing.reference, numberReturned, totalMatches);
    return HttpResult::kSuccess;
}

}  // namespace

// Browse and Search meet in playlistsSearchDidl, so both list the same containers.
const HttpUPnPMusicRow::Actions UPnPMusicRows::kPlaylists{&playlistsBrowse, &playlistsMetaData, &playlistsSearch,
                                                          &playlistsSearchDidl};
// The last slot refuses, so a union that reaches this row gains no entries from it.
const HttpUPnPMusicRow::Actions UPnPMusicRows::kPlaylist{&playlistBrowse, &playlistMetaData, &playlistSearch,
                                                         &HttpUPnPMusicRow::Refused};
const HttpUPnPMusicRow::Actions UPnPMusicRows::kVideo{&HttpUPnPMusicRow::Refused, &HttpUPnPMusicRow::Refused,
                                                      &HttpUPnPMusicRow::SearchKeepingFailure,
                                                      &HttpUPnPMusicRow::FindsNone};
// The union is built inside the search action itself. Its own slot for adding to another search
// refuses, so it cannot be drawn into its own union.
const HttpUPnPMusicRow::Actions UPnPMusicRows::kAllContainers{&HttpUPnPMusicRow::Refused, &HttpUPnPMusicRow::Refused,
                                                              &allContainersSearch, &HttpUPnPMusicRow::Refused};
// Here the union sits in the last slot, where AnswerSearch picks it up between header and footer.
const HttpUPnPMusicRow::Actions UPnPMusicRows::kAllEntries{&HttpUPnPMusicRow::Refused, &HttpUPnPMusicRow::Refused,
                                                           &allEntriesSearch, &allEntriesSearchDidl};
const HttpUPnPMusicRow::Actions UPnPMusicRows::kGeneralSearch{&HttpUPnPMusicRow::Refused, &HttpUPnPMusicRow::Refused,
                                                              &generalSearchSearch, &generalSearchSearchDidl, true};
