#pragma once
// What the music, playlist and search containers share: the friend's music
// read at the device's revision for the requesting player, the answers of
// one object and of a search, the window of lists paged in memory, and the
// "No such object" answer for ids that name nothing the cache holds.

#include "ClientCache.h"
#include "HttpUPnPExtension.h"
#include "UpnpDidl.h"

#include <memory>
#include <string>
#include <vector>

// The friend's music as one player may receive it, at one revision.
class UPnPMusicQuery {
public:
    UPnPMusicQuery(ClientCache& cache, uint32_t peerId, int32_t revision, const XMusicProfile& profile)
        : _cache(cache), _peerId(peerId), _revision(revision), _profile(profile) {}

    int Count(const DatabaseSearchCriteria& criteria = {}) const;
    // The songs of the criteria in the action's window, in the action's
    // order when `sorted` (and it gives one).
    XFileList Songs(const DatabaseSearchCriteria& criteria, const UPnPActionArguments& arguments,
                    bool sorted) const;
    // Songs and count of a list; list id 1 is every song. `known` is false
    // for a list the cache does not hold.
    int ListCount(int listId) const;
    XFileList ListSongs(int listId, const UPnPActionArguments& arguments, bool& known) const;
    // The friend's music playlists by name.
    std::vector<std::pair<uint32_t, std::string>> Playlists() const;
    // The list id of a playlist name ("All" is list 1); false and 0 when
    // the cache knows no such playlist.
    bool PlaylistId(const std::string& name, int& listId) const;

    std::vector<AlbumArtistCount> Artists(const DatabaseSearchCriteria& criteria, const XPageRequest* page) const;
    std::vector<AlbumArtistCount> Albums(const DatabaseSearchCriteria& criteria, const XPageRequest* page) const;
    std::vector<GenreCount> Genres(const DatabaseSearchCriteria& criteria, const XPageRequest* page) const;
    std::vector<AlbumArtistCount> Composers(const DatabaseSearchCriteria& criteria, const XPageRequest* page) const;

    ClientCache& Cache() const { return _cache; }
    uint32_t PeerId() const { return _peerId; }
    int32_t Revision() const { return _revision; }
    const XMusicProfile& Profile() const { return _profile; }

private:
    ClientCache& _cache;
    const uint32_t _peerId;
    const int32_t _revision;
    const XMusicProfile& _profile;
};

// A search's listing as it starts: the action's arguments and the criteria
// read into the cache's terms, with whether they ask for references.
struct UPnPListing {
    UPnPActionArguments arguments;
    DatabaseSearchCriteria criteria;
    bool reference = false;
};

class HttpUPnPMusicExtension : public HttpUPnPExtension {
public:
    using HttpUPnPExtension::HttpUPnPExtension;

    // The key of a keyed id: the text after the name and one separator.
    std::string KeyOf(const std::string& objectId) const;
    // The pieces of an id between its slashes, empty ones kept.
    static std::vector<std::string> PathParts(const std::string& id);
    // Whether the child at `position` of a list paged in memory is written
    // once `written` children were: from StartingIndex, at most a positive
    // RequestedCount, none for a negative one.
    static bool InWindow(int position, int written, const UPnPActionArguments& arguments);
    // UPnP error 701: the id names nothing the cache holds.
    static int NoSuchObject(UpnpAction& action);
    // A broken expectation of the catalogue, traced as such.
    static void TraceBroken(const char* expectation);

    // The helpers below serve the actions of the music rows.

    UPnPMusicQuery Music(const HttpRequest& request) const;
    // One object alone: NumberReturned and TotalMatches 1.
    int AnswerObject(UpnpAction& action, const UpnpDidlObject& object, const std::string& filter) const;
    // Containers of a list paged in memory: NumberReturned is how many.
    int AnswerContainers(UpnpAction& action, const std::vector<UpnpDidlObject>& objects, int totalMatches,
                         const std::string& filter) const;
    // The songs of the named playlist ("All": every song) as items under
    // `parentId` that refer to "All Music"; the window is the action's.
    int AddPlaylistSongs(std::string& didl, const HttpRequest& request, const std::string& parentId,
                         const std::string& name, const HttpRequestContext& context,
                         const UPnPActionArguments& arguments, int& numberReturned, int& totalMatches) const;
    // How the listing of a search starts: both counts cleared, the action's
    // arguments read (their failure is the listing's) and `criteria` read.
    int StartListing(const UPnPCall& call, const std::string& criteria, UPnPListing& listing, int& numberReturned,
                     int& totalMatches) const;
    // The songs of `map` in the action's window (in its order when
    // `sorted`) as items "<itemPrefix>/<file id>" of `parentId`, and how
    // many match in all; 0, or the conversion's failure (the items before
    // it stay).
    int AddSongs(std::string& didl, const UPnPCall& call, const DatabaseSearchCriteria& map,
                 const UPnPActionArguments& arguments, bool sorted, const std::string& parentId,
                 const std::string& itemPrefix, bool reference, int& numberReturned, int& totalMatches) const;
    // A search that traces its window with `format` at `level` (the id,
    // the criteria, the starting index and the requested count); the
    // listing's failure is not the answer's.
    int AnswerSearchTracingWindow(const UPnPCall& call, int level, const char* format);
    // Appends one container object per group record; the first writing
    // failure stops the list.
    int WriteContainers(std::string& didl, const std::vector<UpnpDidlObject>& objects, const std::string& filter,
                        int& numberReturned) const;
};
