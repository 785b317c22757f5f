#pragma once
// The containers of the friend's music: the root, "Music" and its views,
// the artist, album, genre and composer lists, the songs of one artist,
// album or genre, "All Music" (the server's main song search) and the song
// items, whose metadata names the parent they were reached from; the
// friend's playlists, the video container that offers nothing, and the
// containers that exist for searching: the union of every container list,
// the union of every entry and the general search that takes every search
// no other container takes.

#include "HttpUPnPMusicExtension.h"
#include "HttpUPnPRow.h"

#include <string>
#include <vector>

using HttpUPnPMusicRow = HttpUPnPRow<HttpUPnPMusicExtension>;

// What each music container of the table with nothing else of its own
// does.
struct UPnPMusicRows {
    // The root ("0"): "Music" and "Pictures"; a search in it lists every
    // song.
    static const HttpUPnPMusicRow::Actions kRoot;
    // "Music" ("1"): its five views, paged.
    static const HttpUPnPMusicRow::Actions kMusic;
    // "All Music" ("4"); its search is narrowed to the artist, album or
    // genre of an "Artist/", "Album/" or "Genre/" container id, and a
    // "Playlist/" id lists that playlist.
    static const HttpUPnPMusicRow::Actions kAllMusic;
    // "All Playlists" ("13"): one container per music playlist.
    static const HttpUPnPMusicRow::Actions kPlaylists;
    // The songs of one playlist ("Playlist/<name>"), in the playlist's
    // order; a search inside a playlist is the class's it names, never
    // this one's.
    static const HttpUPnPMusicRow::Actions kPlaylist;
    // The containers below exist for searching: they are never browsed.
    // "Video" ("2"): videos are not offered, so a video search finds none.
    static const HttpUPnPMusicRow::Actions kVideo;
    // Every container list of the device at once: each container whose
    // class is a kind of "object.container" adds its own page.
    static const HttpUPnPMusicRow::Actions kAllContainers;
    // Every entry of the containers before it, for the criteria
    // "upnp:class exists true" alone.
    static const HttpUPnPMusicRow::Actions kAllEntries;
    // The last container: it takes every class, and answers with the songs
    // the criteria select.
    static const HttpUPnPMusicRow::Actions kGeneralSearch;
};

// Song items ("Song/<file id>", "ArtistSong/<file id>", ...): one kind for
// every song row of the container table; the rows differ only in the
// parent their metadata names.
struct UPnPSongShape {
    enum Parent {
        kItself,    // the id asked
        kFixed,     // `parentId`
        kOwnGroup,  // `parentId` + the song's own `group` field
        kPlaylist,  // "Playlist/<name>" of a "PlaylistSong/<name>/<file id>"
    };
    Parent parent;
    const char* parentId;
    std::string XMusic::*group;

    static const UPnPRowActions<HttpUPnPMusicExtension, UPnPSongShape> kActions;
};
using HttpUPnPSongRow = HttpUPnPRow<HttpUPnPMusicExtension, UPnPSongShape>;

// What one list of music groups lists: the groups of the criteria (none:
// all of them) in the page, as containers under `parentId`, and how many
// match in all.
struct UPnPGroupQuery {
    std::vector<UpnpDidlObject> (*groups)(const UPnPMusicQuery& music, const DatabaseSearchCriteria& criteria,
                                          const XPageRequest* page, const std::string& parentId);
    int (*total)(const UPnPMusicQuery& music, const DatabaseSearchCriteria& criteria);
};
// The four lists' queries, for the rows of the container table.
extern const UPnPGroupQuery g_ArtistGroups;
extern const UPnPGroupQuery g_AlbumGroups;
extern const UPnPGroupQuery g_GenreGroups;
extern const UPnPGroupQuery g_ComposerGroups;

// A list of the friend's music groups, each a container of its own: its
// traces, the criteria its browse searches with, its own metadata and
// whether it starts the friend's link.
struct UPnPGroupShape {
    const char* browseTrace;
    const char* browseCriteria;
    const char* metadataTrace;
    const char* title;
    const char* id;
    bool searchable;
    bool preCreate;
    const char* searchTrace;  // none: the search traces nothing
    bool readsCriteria;       // else every group is listed
    const UPnPGroupQuery* query;

    static const UPnPRowActions<HttpUPnPMusicExtension, UPnPGroupShape> kActions;
};
using HttpUPnPGroupRow = HttpUPnPRow<HttpUPnPMusicExtension, UPnPGroupShape>;

// The songs of one artist, album or genre ("Artist/<name>", ...), keyed by
// one catalogue column.
struct UPnPKeyedShape {
    const char* column;
    const char* browseTrace;
    const char* metadataTrace;
    const char* itemPrefix;
    const char* parentId;
    const char* containerClass;
    // The album's container names its artist and genre; none for an album
    // the cache does not hold.
    bool describesAlbum;
    enum Search {
        kUnexpected,  // no search reaches it: a broken expectation
        kRefused,     // fails, traced with `searchTrace`
        kArtists,     // the artists of the criteria as artist containers
    } search;
    const char* searchTrace;

    static const UPnPRowActions<HttpUPnPMusicExtension, UPnPKeyedShape> kActions;
};
using HttpUPnPKeyedRow = HttpUPnPRow<HttpUPnPMusicExtension, UPnPKeyedShape>;
