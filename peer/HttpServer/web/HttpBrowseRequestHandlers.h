#pragma once
// The browse pages of the web API: the online friends, one friend's
// containers, its artists, albums and genres, and song lists, each song list
// also as a playlist under the parallel "/Playlist" path.

#include "HttpRequestHandler.h"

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
    enum class Group { kArtists, kAlbums, kGenres };
    using HttpRequestHandler::HttpRequestHandler;

protected:
    int answerGroups(const HttpRequest& request, HttpResponse& response, Group group);
};

template <HttpBrowseGroupsRequestHandler::Group group>
class HttpBrowseGroupRequestHandler : public HttpBrowseGroupsRequestHandler {
public:
    using HttpBrowseGroupsRequestHandler::HttpBrowseGroupsRequestHandler;
    int SetupResponse(HttpRequest& request, const HttpRequestContext&, HttpResponse& response) override {
        return answerGroups(request, response, group);
    }
};

using HttpBrowseArtistsRequestHandler = HttpBrowseGroupRequestHandler<HttpBrowseGroupsRequestHandler::Group::kArtists>;
using HttpBrowseAlbumsRequestHandler = HttpBrowseGroupRequestHandler<HttpBrowseGroupsRequestHandler::Group::kAlbums>;
using HttpBrowseGenresRequestHandler = HttpBrowseGroupRequestHandler<HttpBrowseGroupsRequestHandler::Group::kGenres>;

// The song lists: one family, told apart by how they select the songs.
class HttpBrowseSongListRequestHandler : public HttpRequestHandler {
public:
    // All songs, those of one artist, album or genre named by the path, or
    // the entries of the friend's playlist named by the path.
    enum class Selection { kAllSongs, kByArtist, kByAlbum, kByGenre, kByContainer };
    using HttpRequestHandler::HttpRequestHandler;

protected:
    int answerSongs(const HttpRequest& request, const HttpRequestContext& context, HttpResponse& response,
                    Selection selection);
};

template <HttpBrowseSongListRequestHandler::Selection selection>
class HttpBrowseSelectionRequestHandler : public HttpBrowseSongListRequestHandler {
public:
    using HttpBrowseSongListRequestHandler::HttpBrowseSongListRequestHandler;
    int SetupResponse(HttpRequest& request, const HttpRequestContext& context, HttpResponse& response) override {
        return answerSongs(request, context, response, selection);
    }
};

using HttpBrowseSongsRequestHandler =
    HttpBrowseSelectionRequestHandler<HttpBrowseSongListRequestHandler::Selection::kAllSongs>;
using HttpBrowseByArtistRequestHandler =
    HttpBrowseSelectionRequestHandler<HttpBrowseSongListRequestHandler::Selection::kByArtist>;
using HttpBrowseByAlbumRequestHandler =
    HttpBrowseSelectionRequestHandler<HttpBrowseSongListRequestHandler::Selection::kByAlbum>;
using HttpBrowseByGenreRequestHandler =
    HttpBrowseSelectionRequestHandler<HttpBrowseSongListRequestHandler::Selection::kByGenre>;
using HttpBrowseByContainerRequestHandler =
    HttpBrowseSelectionRequestHandler<HttpBrowseSongListRequestHandler::Selection::kByContainer>;

// A friend's photos: all of them (optionally of the last week, month or
// year) or, below "/Browse/Photos", one folder level at a time.
class HttpBrowsePhotosRequestHandler : public HttpRequestHandler {
public:
    using HttpRequestHandler::HttpRequestHandler;
    int SetupResponse(HttpRequest& request, const HttpRequestContext& context, HttpResponse& response) override;
};
