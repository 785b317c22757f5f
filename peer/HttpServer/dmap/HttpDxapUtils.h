#pragma once
// What the DMAP servers (DAAP for music, DPAP for photos) share: the writer
// of DMAP tagged messages, the content-code table the DAAP server publishes,
// the base of their request handlers, the parsers of the "meta" field list
// and of an item-id query, and the session ids handed out at login.

#include "HttpServerCore.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <utility>
#include <vector>

class HttpDmapServer;
class Peer;
class XFile;

// A four-character tag code, written unchanged.
class TagName {
public:
    explicit TagName(const char (&code)[5]) : _code(code, 4) {}
    const std::string& Code() const { return _code; }

private:
    std::string _code;
};

struct Version {
    uint16_t major;
    uint16_t minor;
};

// A tagged message built depth-first: opening a tag leaves room for its
// length, ending it patches the length once everything it holds is written.
class TagMessage {
public:
    TagMessage& operator<<(const TagName& tag);
    TagMessage& operator<<(unsigned int value);
    TagMessage& operator<<(unsigned short value);
    TagMessage& operator<<(Version version);
    TagMessage& operator<<(unsigned char value);
    TagMessage& operator<<(const std::string& text);
    TagMessage& operator<<(const char* text) { return *this << std::string(text); }
    // A call in a chain, as in `msg << TagName("mstt") << 200u << end`.
    TagMessage& operator<<(TagMessage& (*manipulator)(TagMessage&)) { return manipulator(*this); }

    TagMessage& endTag();
    TagMessage& setSize(size_t position, uint32_t value);

    const std::string& Bytes() const { return _buffer; }
    // The bytes handed over whole (a song listing is megabytes); the message
    // is empty afterwards.
    std::string TakeBytes() {
        _openTags.clear();
        return std::move(_buffer);
    }
    size_t Size() const { return _buffer.size(); }
    // No tag left open.
    bool IsComplete() const { return _openTags.empty(); }

private:
    std::string _buffer;
    std::vector<size_t> _openTags;
};

TagMessage& end(TagMessage& message);

// The pieces every DMAP listing is built from.
namespace dmap {
inline void Leaf(TagMessage& m, const char (&tag)[5], unsigned value) { m << TagName(tag) << value << end; }
inline void LeafByte(TagMessage& m, const char (&tag)[5], unsigned char value) { m << TagName(tag) << value << end; }
inline void LeafText(TagMessage& m, const char (&tag)[5], const std::string& value) {
    m << TagName(tag) << value << end;
}
// Opens the listing's container with its status, update type, total and
// returned counts, then its "mlcl" list of records.
void ListingOpen(TagMessage& m, const char (&tag)[5], int delta, unsigned total, unsigned returned);
// A "mudl" section of the removed ids, when there are any.
void DeletedIds(TagMessage& m, const std::vector<uint32_t>* ids);
}  // namespace dmap

struct DaapContentCode {
    const char* code;
    const char* name;
    uint16_t type;
};

namespace DaapContentCodes {
constexpr size_t kCount = 85;
extern const DaapContentCode kRows[kCount];
}  // namespace DaapContentCodes

// The base of every DMAP request handler; the server outlives its handlers.
class HttpDmapRequestHandler : public HttpPathHandler {
public:
    static constexpr const char* kContentType = "application/x-dmap-tagged";

    explicit HttpDmapRequestHandler(HttpDmapServer& server) : _server(server) {}

    static void SendTag(const HttpRequest& request, HttpResponse& response, const std::string& bytes);
    // The common header fields with keep-alive, then the message.
    static void SendMessage(const HttpRequest& request, HttpResponse& response, const TagMessage& message);
    // The same without copying the bytes.
    static void SendMessage(const HttpRequest& request, HttpResponse& response, TagMessage&& message);
    // The query field as a base-10 number (its leading digits, 0 without
    // any), or the default when the field is absent.
    static int GetParameter(const HttpRequest& request, const char* name, int defaultValue);
    // Whether a listing asks for a revision the catalogue has not reached.
    // A player knows only the revisions "/update" told it, so such a request
    // was made up elsewhere and is refused. Revision 1, where every catalogue
    // starts, may be asked before the cache holds any.
    static bool RevisionAhead(int requested, int current) { return requested > std::max(current, 1); }
    // Streams the friend's file into `body` through the server (status and
    // header fields set there).
    int SendRemoteFile(const HttpRequest& request, HttpResponse& response, const HttpRequestContext& context,
                       const std::shared_ptr<HttpOutputStream>& body, uint32_t peerServerId, const Peer& peer,
                       const XFile& file);

protected:
    HttpDmapServer& _server;
};

// Sets the bit of every known field name of the comma-separated list; the
// mask is only added to.
uint64_t ParseMeta(uint64_t& mask, const std::string& text);
// The mask of the request's "meta" query field; 0 without one.
uint64_t MetaMask(const HttpRequest& request);
// Appends the ids of "('dmap.itemid:12','dmap.itemid:57')" or of
// "'dmap.itemid:42'": 0, or -1 (null or malformed text; the ids parsed
// before the bad piece stay).
int ParseDmapIdsQuery(std::vector<int>& ids, const char* text);

// The session ids of one server. Ids are unique within the list; nothing
// checks them, every request is served whatever id it carries.
class Sessions {
public:
    Sessions();
    uint32_t createNewSession();
    void deleteSession(uint32_t id);
    size_t Count() const;

private:
    mutable std::mutex _mutex;
    std::mt19937 _generator;
    std::vector<uint32_t> _ids;
};
