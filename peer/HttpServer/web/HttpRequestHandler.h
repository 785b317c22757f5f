#pragma once
// The base of the web API's request handlers: query parameters, the player
// profiles of the asking client, the friend's revision, the answer to a
// request without a friend, the XML documents with their style-sheet line,
// the URL form of names, playlist content types, the song documents and
// playlists, and the answers that stream a friend's file.
//
// Handlers keep no state between requests: one object may answer several
// requests on several connection threads at once.

#include "DatabaseSearchCriteria.h"
#include "HttpServerCore.h"
#include "XFileSetDelta.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class ClientCache;
class HttpRingBuffer;
class HttpServerBase;
class HttpXmlElement;
class Peer;
class XFile;
class XMusicProfile;
class XPhotoProfile;

class HttpRequestHandler : public HttpPathHandler {
public:
    explicit HttpRequestHandler(HttpServerBase& server) : _server(server) {}

    ClientCache& GetClientCache();

    // The first query field of that name (case-sensitive), decoded; fields
    // whose name or value is empty do not count. Empty when there is none.
    static std::string GetParameter(const HttpRequest& request, const std::string& name);
    // The same rule over any form-encoded text (a query or a POST body).
    static std::optional<std::string> FindField(const std::string& form, const std::string& name);
    // A text's leading decimal digits after white space and an optional
    // sign (none: 0; beyond the range: the nearest limit).
    static int32_t ToSigned(const std::string& value);
    // The same without a sign.
    static uint32_t ToUnsigned(const std::string& value);
    // The web API's answer to what names nothing: the not-found outcome.
    static void AnswerNotFound(HttpResponse& response);
    // The field's leading decimal digits after white space (none: 0; beyond
    // the range: the largest value), or `fallback` when the field is absent.
    static uint32_t GetUParameter(const HttpRequest& request, const std::string& name, uint32_t fallback);
    // The same with an optional sign.
    static int32_t GetParameter(const HttpRequest& request, const std::string& name, int32_t fallback);

    // The content type, encoding and disposition of a playlist body, by the
    // "format" parameter ("ctype" names the type of an XSPF answer).
    static void SetResponseMimeType(const HttpRequest& request, HttpResponse& response);

    // The "Songs" document of a friend's files (music only), without the
    // style-sheet line; title and search term may be null.
    std::string FormatSongResponse(uint32_t peerId, const XFileList& files, const std::string* title,
                                   const std::string* searchTerm);
    // The PLS, M3U or XSPF playlist the "format" parameter asks for; every
    // entry plays from this server as the player addressed it.
    std::string FormatSongPlaylist(const HttpRequest& request, const HttpRequestContext& context,
                                   const XMusicProfile& profile, uint32_t peerId, const XFileList& files);

    // The owning server's streaming answers, with a copy of the peer.
    int SendRemoteFile(const HttpRequest& request, HttpResponse& response, const HttpRequestContext& context,
                       const std::shared_ptr<HttpOutputStream>& body, uint32_t peerId, const Peer& peer,
                       const XFile& file);
    int SendRemoteAlbumArtFile(const HttpRequest& request, HttpResponse& response,
                               const HttpRequestContext& context, const std::shared_ptr<HttpOutputStream>& body,
                               uint32_t peerId, const Peer& peer, const XFile& file);

    // The answer of a streaming call (rc): 404 when it failed; otherwise,
    // unless it set a body of its own (a probe's answer) or an error answer,
    // the client reads what the fetch writes into the ring.
    static void AnswerFromRing(int rc, HttpResponse& response, const std::shared_ptr<HttpRingBuffer>& ring);

    // A name as URLs carry it: bytes outside 0x20-0x7E, "%", the space and
    // !"<>\^`{|}?#[] as "%" and two lowercase hexadecimal digits; "/" stays.
    static std::string EncodeName(const std::string& name);
    // Whether the client asks for a page a person reads: it accepts
    // text/html and "format" is absent, empty or "html". Such a client gets
    // the page made here from the document and its style sheet.
    static bool WantsPage(const HttpRequest& request);
    // The document with the style-sheet line before the root's start tag,
    // when "format" is absent, empty or "html".
    static std::string WithStyleSheet(const HttpRequest& request, const std::string& document,
                                      const std::string& rootName, const std::string& sheet);

    // The photo document of the browse pages: the friend, its folders (as
    // browse links) and its photos.
    std::string FormatPhotoResponse(const HttpRequest& request, const HttpRequestContext& context, uint32_t peerId,
                                    const XFileList& photos, const XFileList& folders);
    // One "Photo" element per photo record, with its image URLs on the
    // "/View" path converted for that profile (named in the query when asked).
    static void GeneratePhotoXml(uint32_t peerId, const XFileList& photos, const XPhotoProfile& profile,
                                 const std::string& host, uint16_t port, HttpXmlElement& parent,
                                 bool withClientProfile);
    // The text children a photo's element carries in every photo document.
    static void AddPhotoDetails(HttpXmlElement& element, const XFile& file);
    static bool IsPhoto(const XFile& file);

    // This server's host and port as the client addressed it: its Host
    // header, or without a usable one the address the connection reached.
    static void RequestHostPort(const HttpRequest& request, const HttpRequestContext& context, std::string& host,
                                uint16_t& port);
    // "http://host:port" of the same.
    static std::string ServerAddress(const HttpRequest& request, const HttpRequestContext& context);

protected:
    // The User-Agent header, or null when there is none.
    static const char* ClientName(const HttpRequest& request);
    const XMusicProfile& MusicProfile(const HttpRequest& request);
    const XPhotoProfile& PhotoProfile(const HttpRequest& request);
    int32_t FriendRevision(uint32_t peerId);
    // The "peerId" parameter; 0 (absent or not a number) has been answered
    // with the missing-friend answer.
    static uint32_t RequiredPeerId(const HttpRequest& request, HttpResponse& response);
    // The same; a friend the cache does not know is answered 404 (0 as
    // well), with a short "no such friend" page for a person's browser.
    uint32_t RequiredFriend(const HttpRequest& request, HttpResponse& response);
    // The friend of a song list and its page window ("start", "count" > 0),
    // with the friend's revision. False when the request names no friend
    // (answered with the missing-friend answer).
    struct FriendQuery {
        uint32_t peerId = 0;
        int32_t revision = 0;
        std::optional<XPageRequest> page;
        const XPageRequest* Page() const { return page ? &*page : nullptr; }
    };
    bool StartFriendQuery(const HttpRequest& request, HttpResponse& response, FriendQuery& query);
    // A root element with the friend's id and names (empty names, after an
    // assertion trace, for a friend the cache does not know).
    std::unique_ptr<HttpXmlElement> FriendRoot(const std::string& name, uint32_t peerId);
    // Serialises the document, adds the style-sheet line when asked and
    // sets it as the XML body; a browser gets the page made with the sheet.
    static void SetXmlResponse(const HttpRequest& request, HttpResponse& response, const HttpXmlElement& root,
                               const std::string& sheet);
    static void SetXmlResponse(const HttpRequest& request, HttpResponse& response, const std::string& document,
                               const std::string& rootName, const std::string& sheet);

    HttpServerBase& _server;
};
