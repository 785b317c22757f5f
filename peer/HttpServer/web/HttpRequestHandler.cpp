/*
 * Gives the web API's handlers their common steps: reading query parameters as bounded numbers,
 * finding the friend asked about, and answering with XML, an HTML page or a stream. For a
 * document, StartFriendQuery collects friend, page and revision, FriendRoot starts the XML, and
 * SetXmlResponse sends it as it is or rendered by HttpPageRenderer, depending on the Accept header
 * and "format". For a played file, the SendRemote methods hand the work to the server, and
 * AnswerFromRing then ties the ring buffer to the response. RequiredPeerId, RequiredFriend and
 * StartFriendQuery have already written the answer when they fail, so their caller must simply
 * stop.
 */
#include "HttpRequestHandler.h"

#include "ClientCache.h"
#include "ConfigManager.h"
#include "HttpPageRenderer.h"
#include "HttpOutcome.h"
#include "HttpServerBase.h"
#include "HttpXmlElement.h"
#include "Peer.h"
#include "VekTrace.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>

namespace {

constexpr const char* kXmlContentType = "text/xml; charset=\"utf-8\"";
// Also the value SetXmlResponse compares with: pages are rendered here just while the configured
// base equals it.
constexpr const char* kDefaultScriptsBase = "/Styles";
constexpr const char* kHtmlContentType = "text/html; charset=utf-8";

// The pages' own answers when no sheet can make the page: short, fixed, and
// in the look of the others.
constexpr const char* kNoSuchFriendPage =
    "<!DOCTYPE html>\n<html><head><title>No such friend - Halvane Media</title>"
    "<link rel=\"stylesheet\" type=\"text/css\" href=\"/Styles/Browse.css\"/></head>\n"
    "<body><h1>No such friend</h1><p>This friend is not known here, or no longer online. "
    "<a href=\"/Browse\">Back to your friends</a></p></body></html>\n";
constexpr const char* kNoPage =
    "<!DOCTYPE html>\n<html><head><title>Halvane Media</title></head>\n"
    "<body><h1>This page cannot be shown</h1><p>Its style sheet is missing or broken; "
    "the log says which.</p></body></html>\n";

// The cast matters: std::tolower is undefined for the negative values a plain char can hold.
std::string lowered(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Strips spaces and tabs, no other white space. Once a first character to keep is found, the
// search for the last one cannot fail.
std::string trimmed(const std::string& text) {
    const size_t start = text.find_first_not_of(" \t");
    if (start == std::string::npos)
        return std::string();
    return text.substr(start, text.find_last_not_of(" \t") + 1 - start);
}

// Whether an Accept header lists text/html with a quality above zero; a
// wildcard does not count (players and programs send "*/*").
bool acceptsHtml(const std::string& accept) {
    size_t start = 0;
    // "<=" gives an empty header or a trailing comma one last empty range, which matches nothing;
    // start then lies past the end and the loop stops.
    while (start <= accept.size()) {
        size_t end = accept.find(',', start);
        if (end == std::string::npos)
            end = accept.size();
        const std::string range = accept.substr(start, end - start);
        start = end + 1;
        // Without a semicolon this is npos: substr then takes the whole range, and the parameter
        // loop below does not run, leaving the quality at 1.
        const size_t semicolon = range.find(';');
        if (lowered(trimmed(range.substr(0, semicolon))) != "text/html")
            continue;
        double quality = 1.0;
        // Walks from semicolon to semicolon. For "text/html;level=1;q=0" it passes over "level=1",
        // reads 0 from "q=0", and the range does not count; a later text/html range still can. A
        // quality that is not a number reads as 0.
        for (size_t at = semicolon; at != std::string::npos;) {
            const size_t next = range.find(';', at + 1);
            // When this is the last parameter, next is npos and the length comes out far too
            // large; substr cuts it at the end of the range.
            const std::string parameter = lowered(trimmed(range.substr(at + 1, next - (at + 1))));
            if (parameter.compare(0, 2, "q=") == 0)
                quality = std::strtod(parameter.c_str() + 2, nullptr);
            at = next;
        }
        if (quality > 0)
            return true;
    }
    return false;
}

// The form of a document the "format" parameter leaves open to the client.
bool formatNegotiable(const HttpRequest& request) {
    // An empty "format=" counts as absent, because FindField skips empty values. Any value but
    // "html", such as "xml", fixes the form whatever the Accept header says.
    const std::string format = HttpRequestHandler::GetParameter(request, "format");
    return format.empty() || format == "html";
}

std::string scriptsBase() {
    std::string base = TheConfig ? TheConfig->GetXmlDefaults().ClientConfig.HttpServerScriptsBase : std::string();
    return base.empty() ? std::string(kDefaultScriptsBase) : base;
}

void setHtmlBody(HttpResponse& response, const std::string& page) {
    response.SetBody(page);
    response.SetContentType(kHtmlContentType);
}

// A media type as "type/subtype", each side made of letters, digits and
// !#$&^_.+- only: nothing a player sends can add a header line or a
// parameter to the answer.
bool isPlainMediaType(const std::string& text) {
    // Refuses a missing slash and an empty side ("audio/", "/mpeg"). A second slash fails in the
    // loop, since just the first one is skipped there.
    const size_t slash = text.find('/');
    if (slash == 0 || slash == std::string::npos || slash + 1 == text.size())
        return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (i == slash)
            continue;
        // strchr also finds the terminating NUL of its list, so a NUL byte needs its own test.
        // Bytes from 0x80 up are refused first, so that the locale cannot make letters of them.
        if (c >= 0x80 || !(std::isalnum(c) || std::strchr("!#$&^_.+-", c) != nullptr) || c == '\0')
            return false;
    }
    return true;
}

// Where the text starts after white space ("+" in a query is a space).
size_t skipSpaces(const std::string& text) {
    size_t at = 0;
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])))
        ++at;
    return at;
}

// Leading digits of the text, from `at`, as far as `limit`; none: 0.
uint64_t leadingDigits(const std::string& text, size_t at, uint64_t limit) {
    // Stops at the limit instead of wrapping round. The value is at most the limit before each
    // step, and the callers' limits fit in 32 bits, so the multiplication cannot overflow 64 bits.
    // With the unsigned limit, "99999999999" gives 4294967295.
    uint64_t value = 0;
    for (; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])); ++at) {
        value = value * 10 + static_cast<unsigned>(text[at] - '0');
        if (value > limit)
            return limit;
    }
    return value;
}

// Keeps "not given" apart from a given value, which the overloads with a fallback depend on.
std::optional<std::string> findParameter(const HttpRequest& request, const std::string& name) {
    return HttpRequestHandler::FindField(request.url.query, name);
}

// The text's character set is a parameter of its type; a content coding
// (gzip, ...) it has none.
void setPlaylistHeaders(HttpResponse& response, const std::string& type, const char* extension) {
    response.SetContentType(type + "; charset=\"utf-8\"");
    response.Headers().Set("Content-Disposition", std::string("inline; filename=playlist.") + extension);
}

}  // namespace

ClientCache& HttpRequestHandler::GetClientCache() { return _server.GetClientCache(); }

// Fields with an empty name or value are not fields at all.
std::optional<std::string> HttpRequestHandler::FindField(const std::string& form, const std::string& name) {
    const HttpQuery query(form);
    // The first field with a value wins: "a=&a=5" gives "5" for "a".
    for (const auto& field : query.Fields())
        if (!field.first.empty() && !field.second.empty() && field.first == name)
            return field.second;
    return std::nullopt;
}

// Reads white space, one optional sign and the digits after it, and ignores the rest: " -12abc" is
// -12, and "abc" or a lone "-" is 0.
int32_t HttpRequestHandler::ToSigned(const std::string& value) {
    const size_t sign = skipSpaces(value);
    const bool negative = sign < value.size() && value[sign] == '-';
    const size_t start = sign < value.size() && (value[sign] == '-' || value[sign] == '+') ? sign + 1 : sign;
    // The negative range reaches one further than the positive one, so "-3000000000" stops at
    // -2147483648 and "3000000000" at 2147483647.
    const uint64_t limit = negative ? uint64_t(std::numeric_limits<int32_t>::max()) + 1
                                    : uint64_t(std::numeric_limits<int32_t>::max());
    const uint64_t magnitude = leadingDigits(value, start, limit);
    // Negated in 64 bits, because 2147483648 does not fit in an int32_t before its sign is
    // changed.
    return negative ? static_cast<int32_t>(-static_cast<int64_t>(magnitude)) : static_cast<int32_t>(magnitude);
}

std::string HttpRequestHandler::GetParameter(const HttpRequest& request, const std::string& name) {
    const std::optional<std::string> value = findParameter(request, name);
    return value ? *value : std::string();
}

// A sign is not a digit here, so "-5" and "+5" both give 0; "345.mp3" gives 345.
uint32_t HttpRequestHandler::ToUnsigned(const std::string& value) {
    return static_cast<uint32_t>(leadingDigits(value, skipSpaces(value), std::numeric_limits<uint32_t>::max()));
}

void HttpRequestHandler::AnswerNotFound(HttpResponse& response) {
    HttpAnswerOutcome(response, HttpOutcome::kNotFound);
}

// The fallback stands in for a missing or empty parameter, not for an unreadable one: "peerId=abc"
// gives 0 whatever the fallback is.
uint32_t HttpRequestHandler::GetUParameter(const HttpRequest& request, const std::string& name, uint32_t fallback) {
    const std::optional<std::string> value = findParameter(request, name);
    return value ? ToUnsigned(*value) : fallback;
}

int32_t HttpRequestHandler::GetParameter(const HttpRequest& request, const std::string& name, int32_t fallback) {
    const std::optional<std::string> value = findParameter(request, name);
    return value ? ToSigned(*value) : fallback;
}

// "pls" and "m3u" have fixed types; any other format, or none, is answered as XSPF, and there
// alone "ctype" may name another type.
void HttpRequestHandler::SetResponseMimeType(const HttpRequest& request, HttpResponse& response) {
    const std::string format = GetParameter(request, "format");
    if (format == "pls") {
        setPlaylistHeaders(response, "audio/x-scpls", "pls");
        return;
    }
    if (format == "m3u") {
        setPlaylistHeaders(response, "audio/x-mpegurl", "m3u");
        return;
    }
    // The query's decoding turned a "+" of the type into a space.
    std::string type = GetParameter(request, "ctype");
    // Has to come before the check, which refuses spaces: "application/xspf xml" becomes
    // "application/xspf+xml" again and passes.
    for (char& c : type)
        if (c == ' ')
            c = '+';
    if (!type.empty() && !isPlainMediaType(type)) {
        VEK_WARNING("HttpRequestHandler: ignoring the content type asked for an XSPF playlist");
        type.clear();
    }
    setPlaylistHeaders(response, type.empty() ? std::string("application/xspf+xml") : type, "xspf");
}

// The result is meant for AnswerFromRing, which turns any value but 0 into a not-found answer.
int HttpRequestHandler::SendRemoteFile(const HttpRequest& request, HttpResponse& response,
                                       const HttpRequestContext& context,
                                       const std::shared_ptr<HttpOutputStream>& body, uint32_t peerId,
                                       const Peer& peer, const XFile& file) {
    const Peer copy(peer);
    return _server.SendRemoteFile(request, response, context, body, peerId, copy, file);
}

int HttpRequestHandler::SendRemoteAlbumArtFile(const HttpRequest& request, HttpResponse& response,
                                               const HttpRequestContext& context,
                                               const std::shared_ptr<HttpOutputStream>& body, uint32_t peerId,
                                               const Peer& peer, const XFile& file) {
    const Peer copy(peer);
    return _server.SendRemoteAlbumArtFile(request, response, context, body, peerId, copy, file);
}

// Encodes byte by byte, so a UTF-8 "é" becomes "%c3%a9". "/" stays, which lets callers pass whole
// paths, and so do "&", "=" and "+". "%" itself is encoded, so a name must go through once:
// "a%20b" would become "a%2520b".
std::string HttpRequestHandler::EncodeName(const std::string& name) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(name.size());
    for (const char c : name) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u > 0x7E || std::strchr("% !\"<>\\^`{|}?#[]", c) != nullptr) {
            out += '%';
            out += kHex[u >> 4];
            out += kHex[u & 15];
        } else {
            out += c;
        }
    }
    return out;
}

std::string HttpRequestHandler::WithStyleSheet(const HttpRequest& request, const std::string& document,
                                               const std::string& rootName, const std::string& sheet) {
    const std::string format = GetParameter(request, "format");
    if (!format.empty() && format != "html")
        return document;
    // The line goes directly before the root element, since an XML declaration has to stay at the
    // very start of the document. The search matches the beginning of a tag name, so rootName must
    // be the root's own name; when it is not found, the document is returned unchanged.
    const size_t root = document.find("<" + rootName);
    if (root == std::string::npos)
        return document;
    std::string text = document;
    text.insert(root, "<?xml-stylesheet type=\"text/xsl\" href=\"" + scriptsBase() + "/" + sheet + "\"?>\r\n");
    return text;
}

// True for a client that names text/html in its Accept header and has not fixed another format.
// Without an Accept header the answer is the XML document.
bool HttpRequestHandler::WantsPage(const HttpRequest& request) {
    const std::string* accept = request.headers.Get("Accept");
    return accept && acceptsHtml(*accept) && formatNegotiable(request);
}

// Null without a User-Agent. The pointer borrows the header's text, so it must not be kept beyond
// the request or a change of that header, such as the one HttpPlayRequestHandler makes.
const char* HttpRequestHandler::ClientName(const HttpRequest& request) {
    const std::string* agent = request.headers.Get("User-Agent");
    return agent ? agent->c_str() : nullptr;
}

const XMusicProfile& HttpRequestHandler::MusicProfile(const HttpRequest& request) {
    return GetClientCache().GetXMusicProfile(ClientName(request));
}

const XPhotoProfile& HttpRequestHandler::PhotoProfile(const HttpRequest& request) {
    // Photo players are known by the product name that starts the User-Agent.
    const char* agent = ClientName(request);
    if (!agent)
        return GetClientCache().GetXPhotoProfile(nullptr, nullptr);
    // "Viewer/1.2 (x)" gives "Viewer"; an agent without a slash is taken whole.
    const std::string product(agent, std::strcspn(agent, "/"));
    return GetClientCache().GetXPhotoProfile(product.c_str(), nullptr);
}

int32_t HttpRequestHandler::FriendRevision(uint32_t peerId) { return GetClientCache().GetRevisionByPeerId(peerId); }

// Returns 0 for failure, with the not-found answer already written. A missing parameter, "0" and
// text without leading digits all end that way.
uint32_t HttpRequestHandler::RequiredPeerId(const HttpRequest& request, HttpResponse& response) {
    const uint32_t peerId = GetUParameter(request, "peerId", 0);
    // Any page can send such a request: it is the asker's mistake, not the
    // program's.
    if (peerId == 0) {
        VEK_WARNING("No peerId parameter specified");
        AnswerNotFound(response);
    }
    return peerId;
}

// Goes further than RequiredPeerId: the id must also belong to a friend the cache knows. Returns
// 0, with the answer written, when either test fails.
uint32_t HttpRequestHandler::RequiredFriend(const HttpRequest& request, HttpResponse& response) {
    const uint32_t peerId = RequiredPeerId(request, response);
    if (peerId == 0)
        return peerId;
    Peer peer;
    if (GetClientCache().GetPeerServerNameById(peerId, peer))
        return peerId;
    // A friend the cache does not know is missing, not an empty friend.
    VEK_WARNING("No friend with peerId %u", peerId);
    AnswerNotFound(response);
    // The same URL gives a page or a plain answer depending on Accept, so a cache has to keep the
    // two apart.
    response.Headers().Set("Vary", "Accept");
    if (WantsPage(request))
        setHtmlBody(response, kNoSuchFriendPage);
    return 0;
}

// On false the response is complete and query.peerId is 0; the page and revision have not been set
// by this call.
bool HttpRequestHandler::StartFriendQuery(const HttpRequest& request, HttpResponse& response, FriendQuery& query) {
    const int32_t start = GetParameter(request, "start", 0);
    const int32_t count = GetParameter(request, "count", 0);
    query.peerId = RequiredFriend(request, response);
    if (query.peerId == 0)
        return false;
    // Without a positive count no page is set, and "start" alone has no effect. The count goes
    // first: "start=40&count=20" makes a page of (20, 40).
    if (count > 0)
        query.page.emplace(count, start);
    query.revision = FriendRevision(query.peerId);
    return true;
}

// Expects an id that has been checked, for example by RequiredFriend. The friend is looked up
// again here; if it is not found and the assert lets the program go on, the name and location are
// left empty.
std::unique_ptr<HttpXmlElement> HttpRequestHandler::FriendRoot(const std::string& name, uint32_t peerId) {
    Peer peer;
    const bool found = GetClientCache().GetPeerServerNameById(peerId, peer);
    VEK_ASSERT(found);
    auto root = std::make_unique<HttpXmlElement>(name);
    root->SetAttribute("PeerId", std::to_string(peerId));
    root->SetAttribute("ScreenName", found ? peer.screenName : std::string());
    root->SetAttribute("Location", found ? peer.location : std::string());
    return root;
}

void HttpRequestHandler::SetXmlResponse(const HttpRequest& request, HttpResponse& response,
                                        const HttpXmlElement& root, const std::string& sheet) {
    // The root's name goes along because WithStyleSheet needs it to find where its line belongs.
    SetXmlResponse(request, response, root.Serialize(), root.Name(), sheet);
}

void HttpRequestHandler::SetXmlResponse(const HttpRequest& request, HttpResponse& response,
                                        const std::string& document, const std::string& rootName,
                                        const std::string& sheet) {
    // Set before the form is chosen, so the XML and the HTML answer both carry it. With a fixed
    // format the answer does not depend on Accept, and the header is left out.
    if (!sheet.empty() && formatNegotiable(request))
        response.Headers().Set("Vary", "Accept");
    // A sheet of another base is not this program's to apply: the browser
    // gets the document with its style-sheet line, as it always did.
    if (!sheet.empty() && WantsPage(request) && scriptsBase() == kDefaultScriptsBase) {
        // Stays empty when there is no configuration or the sheet cannot be loaded or applied; the
        // browser then gets an error page, not the bare XML.
        std::optional<std::string> page;
        if (TheConfig)
            page = HttpPageRenderer::OfResourceFolder(TheConfig->GetResourceFolder().ToStdString())
                       .Render(sheet, document);
        if (page) {
            setHtmlBody(response, *page);
        } else {
            // The outcome is written before the page, so that the page's body and content type are
            // the ones set last.
            HttpAnswerOutcome(response, HttpOutcome::kInternalError);
            setHtmlBody(response, kNoPage);
        }
        return;
    }
    response.SetBody(WithStyleSheet(request, document, rootName, sheet));
    response.SetContentType(kXmlContentType);
}

// Called after a SendRemote method with its result and the same ring.
void HttpRequestHandler::AnswerFromRing(int rc, HttpResponse& response, const std::shared_ptr<HttpRingBuffer>& ring) {
    if (rc != 0) {
        AnswerNotFound(response);
        return;
    }
    const int status = response.GetStatus();
    // The ring becomes the body just for a 200 or 206 whose body is still empty; another status,
    // or a body that was already filled, is left as it is. The new body gets the shared pointer,
    // so the player's connection can read on after the handler has returned.
    if ((status == 200 || status == 206) && response.GetBody()->Length() == 0)
        response.SetBody(std::make_unique<HttpRingBufferBody>(ring));
}
