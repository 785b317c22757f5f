#pragma once
// The friend's playlists, the video container that offers nothing, and the
// classes that exist for searching: the union of every container list, the
// union of every entry and the general search that takes every search no
// other container takes.

#include "HttpUPnPMusicContainers.h"

// A class that exists for searching: it is never browsed.
class HttpUPnPSearchOnly : public HttpUPnPMusicExtension {
public:
    using HttpUPnPMusicExtension::HttpUPnPMusicExtension;
    int Browse(const UPnPCall& call) override;
    int BrowseMetaData(const UPnPCall& call) override;
};

// "All Playlists" ("13"): one container per music playlist.
class HttpUPnPPlaylistContainer : public HttpUPnPMusicExtension {
public:
    using HttpUPnPMusicExtension::HttpUPnPMusicExtension;
    int Browse(const UPnPCall& call) override;
    int BrowseMetaData(const UPnPCall& call) override;
    int Search(const UPnPCall& call) override;
    int AddSearchDidl(std::string& didl, const UPnPCall& call, int& numberReturned, int& totalMatches) override;
};

// The songs of one playlist ("Playlist/<name>"), in the playlist's order.
class HttpUPnPPlaylistItems : public HttpUPnPMusicExtension {
public:
    using HttpUPnPMusicExtension::HttpUPnPMusicExtension;
    int Browse(const UPnPCall& call) override;
    int BrowseMetaData(const UPnPCall& call) override;
    // A search inside a playlist is the class's it names: never this one's.
    int Search(const UPnPCall& call) override;
    int AddSearchDidl(std::string& didl, const UPnPCall& call, int& numberReturned, int& totalMatches) override;
};

// "Video" ("2"): videos are not offered, so a video search finds none.
class HttpUPnPVideos : public HttpUPnPSearchOnly {
public:
    using HttpUPnPSearchOnly::HttpUPnPSearchOnly;
    int Search(const UPnPCall& call) override;
    int AddSearchDidl(std::string& didl, const UPnPCall& call, int& numberReturned, int& totalMatches) override;
};

// Every container list of the device at once: each container whose class
// is a kind of "object.container" adds its own page.
class HttpUPnPAllContainers : public HttpUPnPSearchOnly {
public:
    using HttpUPnPSearchOnly::HttpUPnPSearchOnly;
    int Search(const UPnPCall& call) override;
    int AddSearchDidl(std::string& didl, const UPnPCall& call, int& numberReturned, int& totalMatches) override;
};

// Every entry of the containers before it, for the criteria
// "upnp:class exists true" alone.
class HttpUPnPAllEntries : public HttpUPnPSearchOnly {
public:
    using HttpUPnPSearchOnly::HttpUPnPSearchOnly;
    int Search(const UPnPCall& call) override;
    int AddSearchDidl(std::string& didl, const UPnPCall& call, int& numberReturned, int& totalMatches) override;
};

// The last container: it takes every class, and answers with the songs the
// criteria select.
class HttpUPnPGeneralSearch : public HttpUPnPSearchOnly {
public:
    using HttpUPnPSearchOnly::HttpUPnPSearchOnly;
    bool HandlesClass(const std::string& cls, bool contains) const override;
    int Search(const UPnPCall& call) override;
    int AddSearchDidl(std::string& didl, const UPnPCall& call, int& numberReturned, int& totalMatches) override;
};
