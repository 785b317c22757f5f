/*
 * Declares the request handlers behind the browse pages, each of which overrides SetupResponse to
 * fill the response it is handed. The group pages and the song lists each have an intermediate
 * class with a protected worker, answerGroups or answerSongs, that takes the choice of page as an
 * argument. The classes add no data members of their own to an object; what they share are the
 * constant selections of the song lists.
 */
#pragma once
// The browse pages of the web API: the online friends, one friend's
// containers, its artists, albums and genres, and song lists, each song list
// also as a playlist under the parallel "/Playlist" path.

#include "HttpRequestHandler.h"

// Derives straight from the common handler, as the playlists page does, since neither belongs to a
// family with a shared worker.
class HttpBrowseRootRequestHandler : public HttpRequestHandler {
public:
    using HttpRequestHandler::HttpRequestHandler;
    int SetupResponse(HttpRequest& request, const HttpRequestContext& context, HttpResponse& response) override;
};

class HttpBrowsePlaylistsRequestHandler : public HttpRequestHandler {
public:
    using HttpRequestHandler::HttpRequestHandler;
    int SetupResponse(HttpRequest& request, const HttpRequestContext& context, HttpResponse& response) override;
};

// The artists, albums and genres pages: one family.
class HttpBrowseGroupsRequestHandler : public HttpRequestHandler {
public:
    using HttpRequestHandler::HttpRequestHandler;

protected:
    // Protected, so that the three pages below can name their group while code outside the family
    // cannot.
    enum class Group { kArtists, kAlbums, kGenres };
    // Takes no request context, unlike answerSongs; a group page that came to need it would have
    // to have it passed in here.
    int answerGroups(const HttpRequest& request, HttpResponse& response, Group group);
};

// Like the albums and genres classes, adds only SetupResponse to the family and inherits its
// constructors.
class HttpBrowseArtistsRequestHandler : public HttpBrowseGroupsRequestHandler {
public:
    using HttpBrowseGroupsRequestHandler::HttpBrowseGroupsRequestHandler;
    int SetupResponse(HttpRequest& request, const HttpRequestContext& context, HttpResponse& response) override;
};

class HttpBrowseAlbumsRequestHandler : public HttpBrowseGroupsRequestHandler {
public:
    using HttpBrowseGroupsRequestHandler::HttpBrowseGroupsRequestHandler;
    int SetupResponse(HttpRequest& request, const HttpRequestContext& context, HttpResponse& response) override;
};

class HttpBrowseGenresRequestHandler : public HttpBrowseGroupsRequestHandler {
public:
    using HttpBrowseGroupsRequestHandler::HttpBrowseGroupsRequestHandler;
    int SetupResponse(HttpRequest& request, const HttpRequestContext& context, HttpResponse& response) override;
};

// The song lists: one family, told apart by how they select the songs.
class HttpBrowseSongListRequestHandler : public HttpRequestHandler {
public:
    using HttpRequestHandler::HttpRequestHandler;

protected:
    // Only declared here, so code that includes this header can refer to a selection but not look
    // inside or create one. The full definition must come before the constants below are defined.
    struct Selection;
    int answerSongs(const HttpRequest& request, const HttpRequestContext& context, HttpResponse& response,
                    const Selection& selection);
    // One constant for each way of choosing songs, shared by all handler objects and never
    // changed, so requests can use them without locking.
    static const Selection kAllSongs;
    static const Selection kByArtist;
    static const Selection kByAlbum;
    static const Selection kByGenre;
    static const Selection kByContainer;
};

// The pattern of the song list classes: a new kind of list takes another Selection constant above
// and a class of this shape.
class HttpBrowseSongsRequestHandler : public HttpBrowseSongListRequestHandler {
public:
    using HttpBrowseSongListRequestHandler::HttpBrowseSongListRequestHandler;
    int SetupResponse(HttpRequest& request, const HttpRequestContext& context, HttpResponse& response) override;
};

class HttpBrowseByArtistRequestHandler : public HttpBrowseSongListRequestHandler {
public:
    using HttpBrowseSongListRequestHandler::HttpBrowseSongListRequestHandler;
    int SetupResponse(HttpRequest& request, const HttpRequestContext& context, HttpResponse& response) override;
};

class HttpBrowseByAlbumRequestHandler : public HttpBrowseSongListRequestHandler {
public:
    using HttpBrowseSongListRequestHandler::HttpBrowseSongListRequestHandler;
    int SetupResponse(HttpRequest& request, const HttpRequestContext& context, HttpResponse& response) override;
};

class HttpBrowseByGenreRequestHandler : public HttpBrowseSongListRequestHandler {
public:
    using HttpBrowseSongListRequestHandler::HttpBrowseSongListRequestHandler;
    int SetupResponse(HttpRequest& request, const HttpRequestContext& context, HttpResponse& response) override;
};

class HttpBrowseByContainerRequestHandler : public HttpBrowseSongListRequestHandler {
public:
    using HttpBrowseSongListRequestHandler::HttpBrowseSongListRequestHandler;
    int SetupResponse(HttpRequest& request, const HttpRequestContext& context, HttpResponse& response) override;
};
