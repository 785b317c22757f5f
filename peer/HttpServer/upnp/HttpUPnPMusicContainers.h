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
    int Browse(UpnpAction& action, const HttpRequest& request, const std::string& objectId,
               const HttpRequestContext& context) override;
    int BrowseMetaData(UpnpAction& action, const HttpRequest& request, const std::string& objectId,
                       const HttpRequestContext& context) override;
    int Search(UpnpAction& action, const HttpRequest& request, const std::string& containerId,
               const std::string& criteria, const HttpRequestContext& context) override;
    int AddSearchDidl(std::string& didl, UpnpAction& action, const HttpRequest& request,
                      const std::string& containerId, const std::string& criteria, const HttpRequestContext& context,
                      int& numberReturned, int& totalMatches) override;
};

class HttpUPnPMusicContainer : public HttpUPnPMusicExtension {
public:
    using HttpUPnPMusicExtension::HttpUPnPMusicExtension;
    int Browse(UpnpAction& action, const HttpRequest& request, const std::string& objectId,
               const HttpRequestContext& context) override;
    int BrowseMetaData(UpnpAction& action, const HttpRequest& request, const std::string& objectId,
                       const HttpRequestContext& context) override;
};

class HttpUPnPAllMusicContainer : public HttpUPnPMusicExtension {
public:
    using HttpUPnPMusicExtension::HttpUPnPMusicExtension;
    int Browse(UpnpAction& action, const HttpRequest& request, const std::string& objectId,
               const HttpRequestContext& context) override;
    int BrowseMetaData(UpnpAction& action, const HttpRequest& request, const std::string& objectId,
                       const HttpRequestContext& context) override;
    int Search(UpnpAction& action, const HttpRequest& request, const std::string& containerId,
               const std::string& criteria, const HttpRequestContext& context) override;
    // Narrowed to the artist, album or genre of an "Artist/", "Album/" or
    // "Genre/" container id; a "Playlist/" id lists that playlist.
    int AddSearchDidl(std::string& didl, UpnpAction& action, const HttpRequest& request,
                      const std::string& containerId, const std::string& criteria, const HttpRequestContext& context,
                      int& numberReturned, int& totalMatches) override;
};

// Song items ("Song/<file id>"); the subclasses differ in the parent their
// metadata names.
class HttpUPnPSongs : public HttpUPnPMusicExtension {
public:
    using HttpUPnPMusicExtension::HttpUPnPMusicExtension;
    int Browse(UpnpAction& action, const HttpRequest& request, const std::string& objectId,
               const HttpRequestContext& context) override;
    int BrowseMetaData(UpnpAction& action, const HttpRequest& request, const std::string& objectId,
                       const HttpRequestContext& context) override;
    // The item's metadata with that parent.
    int BrowseMetaData(UpnpAction& action, const HttpRequest& request, const std::string& objectId,
                       const HttpRequestContext& context, const std::string& parentId);
    int Search(UpnpAction& action, const HttpRequest& request, const std::string& containerId,
               const std::string& criteria, const HttpRequestContext& context) override;
    int AddSearchDidl(std::string& didl, UpnpAction& action, const HttpRequest& request,
                      const std::string& containerId, const std::string& criteria, const HttpRequestContext& context,
                      int& numberReturned, int& totalMatches) override;

protected:
    using ParentOf = std::function<std::string(const XMusic&)>;
    // The song's item under the id asked, its file named by `fileKey` (the
    // file id's digits alone); "No such object" when the key is not such an
    // id or the cache does not hold the file.
    int AnswerSong(UpnpAction& action, const HttpRequest& request, const std::string& itemId,
                   const HttpRequestContext& context, const std::string& fileKey, const ParentOf& parentOf) const;
    // The metadata of an item whose parent is a keyed container of the
    // song's own artist, album or genre.
    int AnswerSongUnder(UpnpAction& action, const HttpRequest& request, const std::string& objectId,
                        const HttpRequestContext& context, const std::string& parentPrefix,
                        std::string XMusic::*field);
};

class HttpUPnPAllMusicSong : public HttpUPnPSongs {
public:
    using HttpUPnPSongs::HttpUPnPSongs;
    using HttpUPnPSongs::BrowseMetaData;
    int BrowseMetaData(UpnpAction& action, const HttpRequest& request, const std::string& objectId,
                       const HttpRequestContext& context) override;
};

class HttpUPnPArtistSong : public HttpUPnPSongs {
public:
    using HttpUPnPSongs::HttpUPnPSongs;
    using HttpUPnPSongs::BrowseMetaData;
    int BrowseMetaData(UpnpAction& action, const HttpRequest& request, const std::string& objectId,
                       const HttpRequestContext& context) override;
};

class HttpUPnPAlbumSong : public HttpUPnPSongs {
public:
    using HttpUPnPSongs::HttpUPnPSongs;
    using HttpUPnPSongs::BrowseMetaData;
    int BrowseMetaData(UpnpAction& action, const HttpRequest& request, const std::string& objectId,
                       const HttpRequestContext& context) override;
};

class HttpUPnPGenreSong : public HttpUPnPSongs {
public:
    using HttpUPnPSongs::HttpUPnPSongs;
    using HttpUPnPSongs::BrowseMetaData;
    int BrowseMetaData(UpnpAction& action, const HttpRequest& request, const std::string& objectId,
                       const HttpRequestContext& context) override;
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
    };
    HttpUPnPGroupList(HttpUPnPServer& server, ClientCache& cache, uint32_t peerId, std::string name,
                      std::string upnpClass, const std::atomic<int32_t>& updateId, const Shape& shape)
        : HttpUPnPMusicExtension(server, cache, peerId, std::move(name), std::move(upnpClass), updateId),
          _shape(shape) {}

    int Browse(UpnpAction& action, const HttpRequest& request, const std::string& objectId,
               const HttpRequestContext& context) override;
    int BrowseMetaData(UpnpAction& action, const HttpRequest& request, const std::string& objectId,
                       const HttpRequestContext& context) override;
    int Search(UpnpAction& action, const HttpRequest& request, const std::string& containerId,
               const std::string& criteria, const HttpRequestContext& context) override;
    int AddSearchDidl(std::string& didl, UpnpAction& action, const HttpRequest& request,
                      const std::string& containerId, const std::string& criteria, const HttpRequestContext& context,
                      int& numberReturned, int& totalMatches) override;

protected:
    // The groups of the criteria (none: all of them) in the page, as
    // containers under `parentId`, and how many match in all.
    virtual std::vector<UpnpDidlObject> Groups(const UPnPMusicQuery& music, const DatabaseSearchCriteria& criteria,
                                               const XPageRequest* page, const std::string& parentId) const = 0;
    virtual int Total(const UPnPMusicQuery& music, const DatabaseSearchCriteria& criteria) const = 0;

private:
    const Shape& _shape;
};

class HttpUPnPArtistContainer : public HttpUPnPGroupList {
public:
    HttpUPnPArtistContainer(HttpUPnPServer& server, ClientCache& cache, uint32_t peerId, std::string name,
                            std::string upnpClass, const std::atomic<int32_t>& updateId);

protected:
    std::vector<UpnpDidlObject> Groups(const UPnPMusicQuery& music, const DatabaseSearchCriteria& criteria,
                                       const XPageRequest* page, const std::string& parentId) const override;
    int Total(const UPnPMusicQuery& music, const DatabaseSearchCriteria& criteria) const override;
};

class HttpUPnPAlbumContainer : public HttpUPnPGroupList {
public:
    HttpUPnPAlbumContainer(HttpUPnPServer& server, ClientCache& cache, uint32_t peerId, std::string name,
                           std::string upnpClass, const std::atomic<int32_t>& updateId);

protected:
    std::vector<UpnpDidlObject> Groups(const UPnPMusicQuery& music, const DatabaseSearchCriteria& criteria,
                                       const XPageRequest* page, const std::string& parentId) const override;
    int Total(const UPnPMusicQuery& music, const DatabaseSearchCriteria& criteria) const override;
};

class HttpUPnPGenreContainer : public HttpUPnPGroupList {
public:
    HttpUPnPGenreContainer(HttpUPnPServer& server, ClientCache& cache, uint32_t peerId, std::string name,
                           std::string upnpClass, const std::atomic<int32_t>& updateId);

protected:
    std::vector<UpnpDidlObject> Groups(const UPnPMusicQuery& music, const DatabaseSearchCriteria& criteria,
                                       const XPageRequest* page, const std::string& parentId) const override;
    // The genres the criteria select, counted as they are listed.
    int Total(const UPnPMusicQuery& music, const DatabaseSearchCriteria& criteria) const override;
};

class HttpUPnPComposersContainer : public HttpUPnPGroupList {
public:
    HttpUPnPComposersContainer(HttpUPnPServer& server, ClientCache& cache, uint32_t peerId, std::string name,
                               std::string upnpClass, const std::atomic<int32_t>& updateId);

protected:
    std::vector<UpnpDidlObject> Groups(const UPnPMusicQuery& music, const DatabaseSearchCriteria& criteria,
                                       const XPageRequest* page, const std::string& parentId) const override;
    int Total(const UPnPMusicQuery& music, const DatabaseSearchCriteria& criteria) const override;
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
    };
    HttpUPnPKeyedSongs(HttpUPnPServer& server, ClientCache& cache, uint32_t peerId, std::string name,
                       std::string upnpClass, const std::atomic<int32_t>& updateId, const Shape& shape)
        : HttpUPnPMusicExtension(server, cache, peerId, std::move(name), std::move(upnpClass), updateId),
          _shape(shape) {}

    int Browse(UpnpAction& action, const HttpRequest& request, const std::string& objectId,
               const HttpRequestContext& context) override;
    int BrowseMetaData(UpnpAction& action, const HttpRequest& request, const std::string& objectId,
                       const HttpRequestContext& context) override;

protected:
    // The container of the key; false for "No such object".
    virtual bool Describe(const UPnPMusicQuery& music, const std::string& key, UpnpDidlObject& object) const;
    DatabaseSearchCriteria KeyCriteria(const std::string& key) const;

private:
    const Shape& _shape;
};

class HttpUPnPArtistSongsContainer : public HttpUPnPKeyedSongs {
public:
    HttpUPnPArtistSongsContainer(HttpUPnPServer& server, ClientCache& cache, uint32_t peerId, std::string name,
                                 std::string upnpClass, const std::atomic<int32_t>& updateId);
    int Search(UpnpAction& action, const HttpRequest& request, const std::string& containerId,
               const std::string& criteria, const HttpRequestContext& context) override;
    // The artists of the criteria as artist containers.
    int AddSearchDidl(std::string& didl, UpnpAction& action, const HttpRequest& request,
                      const std::string& containerId, const std::string& criteria, const HttpRequestContext& context,
                      int& numberReturned, int& totalMatches) override;
};

class HttpUPnPAlbumSongsContainer : public HttpUPnPKeyedSongs {
public:
    HttpUPnPAlbumSongsContainer(HttpUPnPServer& server, ClientCache& cache, uint32_t peerId, std::string name,
                                std::string upnpClass, const std::atomic<int32_t>& updateId);

protected:
    // With the album's artist and genre; none for an album the cache does
    // not hold.
    bool Describe(const UPnPMusicQuery& music, const std::string& key, UpnpDidlObject& object) const override;
};

class HttpUPnPGenreSongsContainer : public HttpUPnPKeyedSongs {
public:
    HttpUPnPGenreSongsContainer(HttpUPnPServer& server, ClientCache& cache, uint32_t peerId, std::string name,
                                std::string upnpClass, const std::atomic<int32_t>& updateId);
    int Search(UpnpAction& action, const HttpRequest& request, const std::string& containerId,
               const std::string& criteria, const HttpRequestContext& context) override;
    int AddSearchDidl(std::string& didl, UpnpAction& action, const HttpRequest& request,
                      const std::string& containerId, const std::string& criteria, const HttpRequestContext& context,
                      int& numberReturned, int& totalMatches) override;
};
