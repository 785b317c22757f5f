#pragma once
// The containers of the friend's music: the root, "Music" and its views,
// the artist, album, genre and composer lists, the songs of one artist,
// album or genre, "All Music" (the server's main song search) and the song
// items, whose metadata names the parent they were reached from.

#include "HttpUPnPMusicExtension.h"

#include <functional>

class HttpUPnPRootContainer : public HttpUPnPMusicExtension {
public:
    using HttpUPnPMusicExtension::HttpUPnPMusicExtension;
    int Browse(const UPnPCall& call) override;
    int BrowseMetaData(const UPnPCall& call) override;
    int Search(const UPnPCall& call) override;
    int AddSearchDidl(std::string& didl, const UPnPCall& call, int& numberReturned, int& totalMatches) override;
};

class HttpUPnPMusicContainer : public HttpUPnPMusicExtension {
public:
    using HttpUPnPMusicExtension::HttpUPnPMusicExtension;
    int Browse(const UPnPCall& call) override;
    int BrowseMetaData(const UPnPCall& call) override;
};

class HttpUPnPAllMusicContainer : public HttpUPnPMusicExtension {
public:
    using HttpUPnPMusicExtension::HttpUPnPMusicExtension;
    int Browse(const UPnPCall& call) override;
    int BrowseMetaData(const UPnPCall& call) override;
    int Search(const UPnPCall& call) override;
    // Narrowed to the artist, album or genre of an "Artist/", "Album/" or
    // "Genre/" container id; a "Playlist/" id lists that playlist.
    int AddSearchDidl(std::string& didl, const UPnPCall& call, int& numberReturned, int& totalMatches) override;
};

// Song items ("Song/<file id>", "ArtistSong/<file id>", ...): one kind for
// every song row of the container table; the rows differ only in the
// parent their metadata names.
class HttpUPnPSongs : public HttpUPnPMusicExtension {
public:
    struct Shape {
        enum Parent {
            kItself,     // the id asked
            kFixed,      // `parentId`
            kOwnGroup,   // `parentId` + the song's own `group` field
            kPlaylist,   // "Playlist/<name>" of a "PlaylistSong/<name>/<file id>"
        };
        Parent parent;
        const char* parentId;
        std::string XMusic::*group;
    };
    HttpUPnPSongs(HttpUPnPServer& server, ClientCache& cache, uint32_t peerId, std::string name,
                  std::string upnpClass, const std::atomic<int32_t>& updateId, const Shape& shape)
        : HttpUPnPMusicExtension(server, cache, peerId, std::move(name), std::move(upnpClass), updateId),
          _shape(shape) {}

    int Browse(const UPnPCall& call) override;
    int BrowseMetaData(const UPnPCall& call) override;
    int Search(const UPnPCall& call) override;
    int AddSearchDidl(std::string& didl, const UPnPCall& call, int& numberReturned, int& totalMatches) override;

private:
    using ParentOf = std::function<std::string(const XMusic&)>;
    // The song's item under the id asked, its file named by `fileKey` (the
    // file id's digits alone); "No such object" when the key is not such an
    // id or the cache does not hold the file.
    int AnswerSong(UpnpAction& action, const HttpRequest& request, const std::string& itemId,
                   const HttpRequestContext& context, const std::string& fileKey, const ParentOf& parentOf) const;
    int AnswerPlaylistSong(UpnpAction& action, const HttpRequest& request, const std::string& objectId,
                           const HttpRequestContext& context) const;

    const Shape& _shape;
};

// A list of the friend's music groups, each a container of its own.
class HttpUPnPGroupList : public HttpUPnPMusicExtension {
public:
    // What one list is: its traces, the criteria its browse searches with,
    // its own metadata and whether it starts the friend's link.
    struct Shape {
        const char* browseTrace;
        const char* browseCriteria;
        const char* metadataTrace;
        const char* title;
        const char* id;
        bool searchable;
        bool preCreate;
        const char* searchTrace;  // none: the search traces nothing
        bool readsCriteria;       // else every group is listed
        // The groups of the criteria (none: all of them) in the page, as
        // containers under `parentId`, and how many match in all.
        std::vector<UpnpDidlObject> (*groups)(const UPnPMusicQuery& music, const DatabaseSearchCriteria& criteria,
                                              const XPageRequest* page, const std::string& parentId);
        int (*total)(const UPnPMusicQuery& music, const DatabaseSearchCriteria& criteria);
    };
    HttpUPnPGroupList(HttpUPnPServer& server, ClientCache& cache, uint32_t peerId, std::string name,
                      std::string upnpClass, const std::atomic<int32_t>& updateId, const Shape& shape)
        : HttpUPnPMusicExtension(server, cache, peerId, std::move(name), std::move(upnpClass), updateId),
          _shape(shape) {}

    int Browse(const UPnPCall& call) override;
    int BrowseMetaData(const UPnPCall& call) override;
    int Search(const UPnPCall& call) override;
    int AddSearchDidl(std::string& didl, const UPnPCall& call, int& numberReturned, int& totalMatches) override;

    // The queries of the four lists, for the rows of the container table.
    static std::vector<UpnpDidlObject> Artists(const UPnPMusicQuery& music, const DatabaseSearchCriteria& criteria,
                                               const XPageRequest* page, const std::string& parentId);
    static int ArtistTotal(const UPnPMusicQuery& music, const DatabaseSearchCriteria& criteria);
    static std::vector<UpnpDidlObject> Albums(const UPnPMusicQuery& music, const DatabaseSearchCriteria& criteria,
                                              const XPageRequest* page, const std::string& parentId);
    static int AlbumTotal(const UPnPMusicQuery& music, const DatabaseSearchCriteria& criteria);
    static std::vector<UpnpDidlObject> Genres(const UPnPMusicQuery& music, const DatabaseSearchCriteria& criteria,
                                              const XPageRequest* page, const std::string& parentId);
    // The genres the criteria select, counted as they are listed.
    static int GenreTotal(const UPnPMusicQuery& music, const DatabaseSearchCriteria& criteria);
    static std::vector<UpnpDidlObject> Composers(const UPnPMusicQuery& music, const DatabaseSearchCriteria& criteria,
                                                 const XPageRequest* page, const std::string& parentId);
    static int ComposerTotal(const UPnPMusicQuery& music, const DatabaseSearchCriteria& criteria);

private:
    const Shape& _shape;
};

// The songs of one artist, album or genre ("Artist/<name>", ...), keyed by
// one catalogue column.
class HttpUPnPKeyedSongs : public HttpUPnPMusicExtension {
public:
    struct Shape {
        const char* column;
        const char* browseTrace;
        const char* metadataTrace;
        const char* itemPrefix;
        const char* parentId;
        const char* containerClass;
        // The album's container names its artist and genre; none for an
        // album the cache does not hold.
        bool describesAlbum;
        enum Search {
            kUnexpected,  // no search reaches it: a broken expectation
            kRefused,     // fails, traced with `searchTrace`
            kArtists,     // the artists of the criteria as artist containers
        } search;
        const char* searchTrace;
    };
    HttpUPnPKeyedSongs(HttpUPnPServer& server, ClientCache& cache, uint32_t peerId, std::string name,
                       std::string upnpClass, const std::atomic<int32_t>& updateId, const Shape& shape)
        : HttpUPnPMusicExtension(server, cache, peerId, std::move(name), std::move(upnpClass), updateId),
          _shape(shape) {}

    int Browse(const UPnPCall& call) override;
    int BrowseMetaData(const UPnPCall& call) override;
    int Search(const UPnPCall& call) override;
    int AddSearchDidl(std::string& didl, const UPnPCall& call, int& numberReturned, int& totalMatches) override;

private:
    // The container of the key; false for "No such object".
    bool Describe(const UPnPMusicQuery& music, const std::string& key, UpnpDidlObject& object) const;
    DatabaseSearchCriteria KeyCriteria(const std::string& key) const;

    const Shape& _shape;
};
