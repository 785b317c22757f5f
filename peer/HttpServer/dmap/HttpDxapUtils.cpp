/*
 * Builds DMAP tagged messages in memory, puts them into HTTP responses, reads the query fields of
 * requests, and hands out session ids. A message is one growing byte string plus a stack of open
 * length positions: writing a TagName pushes a position, values are appended behind it, and ending
 * the tag pops the position and patches the length, so tags must be ended innermost first. The
 * listing helpers write through the same operators. The parsers turn request text into a bit mask
 * or a list of ids, independently of the writer. Sessions guards its generator and its id list
 * with one mutex.
 */
#include "HttpDxapUtils.h"

#include "HttpServerBase.h"
#include "StringUtils.h"
#include "VekTrace.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// Appends the value most significant byte first whatever the host's byte order, so 258 becomes 00
// 00 01 02. Both tag lengths and 32-bit values go through here.
void putU32(std::string& buffer, uint32_t value) {
    const char bytes[4] = {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
                           static_cast<char>(value >> 8), static_cast<char>(value)};
    buffer.append(bytes, 4);
}

void putU16(std::string& buffer, uint16_t value) {
    const char bytes[2] = {static_cast<char>(value >> 8), static_cast<char>(value)};
    buffer.append(bytes, 2);
}

// The index of a name is its bit number in the mask ParseMeta builds, so inserting or reordering a
// row changes the meaning of the later bits for whoever tests the mask. The last row is bit 49; a
// uint64_t mask has room up to bit 63.
const char* const kMetaNames[] = {
    nullptr,  // bit 0 is never set
    "dmap.itemid",
    "dmap.itemname",
    "dmap.itemkind",
    "dmap.persistentid",
    "daap.songalbum",
    "daap.songartist",
    "daap.songbitrate",
    "daap.songbeatsperminute",
    "daap.songcomment",
    "daap.songcompilation",
    "daap.songcomposer",
    "daap.songdateadded",
    "daap.songdatemodified",
    "daap.songdisccount",
    "daap.songdiscnumber",
    "daap.songdisabled",
    "daap.songeqpreset",
    "daap.songformat",
    "daap.songgenre",
    "daap.songdescription",
    "daap.songrelativevolume",
    "daap.songsamplerate",
    "daap.songsize",
    "daap.songstarttime",
    "daap.songstoptime",
    "daap.songtime",
    "daap.songtrackcount",
    "daap.songtracknumber",
    "daap.songuserrating",
    "daap.songyear",
    "daap.songdatakind",
    "daap.songdataurl",
    "com.apple.itunes.norm-volume",
    "com.apple.itunes.smart-playlist",
    "dmap.containeritemid",
    "daap.songalbumartist",
    "dpap.thumb",
    "dpap.hires",
    "dpap.filedata",
    "dpap.aspectratio",
    "dpap.imagefilename",
    "dpap.imagefilesize",
    "dpap.creationdate",
    "dpap.imagepixelwidth",
    "dpap.imagepixelheight",
    "dpap.imageformat",
    "dpap.imagerating",
    "dpap.imagecomments",
    "dpap.imagelargefilesize",
};

constexpr const char* kIdsQuery = "ParseDmapIdsQuery()";
constexpr const char* kItemIdPrefix = "dmap.itemid:";

// One "'dmap.itemid:N'" piece of the parenthesised form.
bool parseQuotedId(const std::string& piece, std::vector<int>& ids) {
    // The size check matters for a lone quote, which is both front and back of its piece: without
    // it, size() - 2 would wrap around.
    if (piece.size() < 2 || piece.front() != '\'' || piece.back() != '\'') {
        VEK_WARNING("%s Failed to strip single quotes", kIdsQuery);
        return false;
    }
    const std::string inner = piece.substr(1, piece.size() - 2);
    if (inner.compare(0, std::strlen(kItemIdPrefix), kItemIdPrefix) != 0) {
        VEK_WARNING("%s Failed to strip id header: \"%s\"", kIdsQuery, inner.c_str());
        return false;
    }
    // atoi stops at the first non-digit and gives 0 when there are no digits, so "'dmap.itemid:'"
    // counts as id 0 and not as an error.
    const int id = std::atoi(inner.c_str() + std::strlen(kItemIdPrefix));
    VEK_DEBUG("%s: Parsed id: %d", kIdsQuery, id);
    ids.push_back(id);
    return true;
}

}  // namespace

// Writes the code and four zero bytes as room for the length, and remembers where those bytes
// start. The position is taken after the code is appended, so it points at the length itself.
TagMessage& TagMessage::operator<<(const TagName& tag) {
    _buffer += tag.Code();
    _openTags.push_back(_buffer.size());
    putU32(_buffer, 0);
    return *this;
}

TagMessage& TagMessage::operator<<(unsigned int value) {
    putU32(_buffer, value);
    return *this;
}

TagMessage& TagMessage::operator<<(unsigned short value) {
    putU16(_buffer, value);
    return *this;
}

// Two 16-bit halves, major first, which makes a payload of four bytes.
TagMessage& TagMessage::operator<<(Version version) { return *this << version.major << version.minor; }

TagMessage& TagMessage::operator<<(unsigned char value) {
    _buffer.push_back(static_cast<char>(value));
    return *this;
}

// Only the raw bytes are appended, with no terminator and no length of their own. The length of
// the enclosing tag is what marks the end of the text.
TagMessage& TagMessage::operator<<(const std::string& text) {
    _buffer += text;
    return *this;
}

// Closes the innermost open tag. The length counts only what follows the length field: for a lone
// "mstt" holding 200, the position is 4 and the buffer 12 bytes, so 12 - 4 - 4 = 4 is stored.
// Nested tags are counted whole, including their codes and lengths, which is why they have to be
// ended first.
TagMessage& TagMessage::endTag() {
    VEK_ASSERT(!_openTags.empty());
    if (_openTags.empty())
        return *this;
    const size_t position = _openTags.back();
    _openTags.pop_back();
    return setSize(position, static_cast<uint32_t>(_buffer.size() - position - 4));
}

// Overwrites four bytes that are already in the buffer and never grows it, so the positions kept
// for outer tags stay valid.
TagMessage& TagMessage::setSize(size_t position, uint32_t value) {
    VEK_ASSERT(position + 4 <= _buffer.size());
    if (position + 4 > _buffer.size())
        return *this;
    std::string bytes;
    putU32(bytes, value);
    _buffer.replace(position, 4, bytes);
    return *this;
}

// Has the signature the manipulator overload of operator<< takes, so a tag can be closed inside a
// chain.
TagMessage& end(TagMessage& message) { return message.endTag(); }

// Returns with two tags still open, the container and "mlcl". The caller writes the records and
// then ends both, "mlcl" first. Both counts go out ahead of the records, so they must be known
// before the first one is written.
void dmap::ListingOpen(TagMessage& m, const char (&tag)[5], int delta, unsigned total, unsigned returned) {
    m << TagName(tag);
    Leaf(m, "mstt", 200);
    // Any non-zero delta, negative ones included, is written as the byte 1.
    LeafByte(m, "muty", delta != 0);
    Leaf(m, "mtco", total);
    Leaf(m, "mrco", returned);
    m << TagName("mlcl");
}

// A null pointer and an empty list both write nothing at all, not even an empty "mudl".
void dmap::DeletedIds(TagMessage& m, const std::vector<uint32_t>* ids) {
    if (!ids || ids->empty())
        return;
    m << TagName("mudl");
    for (uint32_t id : *ids)
        Leaf(m, "miid", id);
    m << end;
}

// The type has to agree with how a value is written: "mstt" has type 5 and gets four bytes from
// Leaf, "muty" has type 1 and gets one byte from LeafByte. The array size is fixed by kCount, so a
// new row needs a higher count, while a count above the number of rows would leave null codes and
// names at the end.
const DaapContentCode DaapContentCodes::kRows[DaapContentCodes::kCount] = {
    {"miid", "dmap.itemid", 5},
    {"minm", "dmap.itemname", 9},
    {"mikd", "dmap.itemkind", 1},
    {"mper", "dmap.persistentid", 7},
    {"mcon", "dmap.container", 12},
    {"mcti", "dmap.containeritemid", 5},
    {"mpco", "dmap.parentcontainerid", 5},
    {"mstt", "dmap.status", 5},
    {"msts", "dmap.statusstring", 9},
    {"mimc", "dmap.itemcount", 5},
    {"mctc", "dmap.containercount", 5},
    {"mrco", "dmap.returnedcount", 5},
    {"mtco", "dmap.specifiedtotalcount", 5},
    {"mlcl", "dmap.listing", 12},
    {"mlit", "dmap.listingitem", 12},
    {"mbcl", "dmap.bag", 12},
    {"mdcl", "dmap.dictionary", 12},
    {"msrv", "dmap.serverinforesponse", 12},
    {"msau", "dmap.authenticationmethod", 1},
    {"mslr", "dmap.loginrequired", 1},
    {"mpro", "dmap.protocolversion", 11},
    {"msal", "dmap.supportsautologout", 1},
    {"msup", "dmap.supportsupdate", 1},
    {"mspi", "dmap.supportspersistentids", 1},
    {"msex", "dmap.supportsextensions", 1},
    {"msbr", "dmap.supportsbrowse", 1},
    {"msqy", "dmap.supportsquery", 1},
    {"msix", "dmap.supportsindex", 1},
    {"msrs", "dmap.supportsresolve", 1},
    {"mstm", "dmap.timeoutinterval", 5},
    {"msdc", "dmap.databasescount", 5},
    {"mlog", "dmap.loginresponse", 12},
    {"mlid", "dmap.sessionid", 5},
    {"mupd", "dmap.updateresponse", 12},
    {"musr", "dmap.serverrevision", 5},
    {"muty", "dmap.updatetype", 1},
    {"mudl", "dmap.deletedidlisting", 12},
    {"mccr", "dmap.contentcodesresponse", 12},
    {"mcnm", "dmap.contentcodesnumber", 5},
    {"mcna", "dmap.contentcodesname", 9},
    {"mcty", "dmap.contentcodestype", 3},
    {"apro", "daap.protocolversion", 11},
    {"avdb", "daap.serverdatabases", 12},
    {"abro", "daap.databasebrowse", 12},
    {"abal", "daap.browsealbumlisting", 12},
    {"abar", "daap.browseartistlisting", 12},
    {"abcp", "daap.browsecomposerlisting", 12},
    {"abgn", "daap.browsegenrelisting", 12},
    {"adbs", "daap.databasesongs", 12},
    {"asal", "daap.songalbum", 9},
    {"asar", "daap.songartist", 9},
    {"asaa", "daap.songalbumartist", 9},
    {"asbt", "daap.songbeatsperminute", 3},
    {"asbr", "daap.songbitrate", 3},
    {"ascm", "daap.songcomment", 9},
    {"asco", "daap.songcompilation", 1},
    {"ascp", "daap.songcomposer", 9},
    {"asda", "daap.songdateadded", 10},
    {"asdm", "daap.songdatemodified", 10},
    {"asdc", "daap.songdisccount", 3},
    {"asdn", "daap.songdiscnumber", 3},
    {"asdb", "daap.songdisabled", 1},
    {"aseq", "daap.songeqpreset", 9},
    {"asfm", "daap.songformat", 9},
    {"asgn", "daap.songgenre", 9},
    {"asdt", "daap.songdescription", 9},
    {"asrv", "daap.songrelativevolume", 1},
    {"assr", "daap.songsamplerate", 5},
    {"assz", "daap.songsize", 5},
    {"asst", "daap.songstarttime", 5},
    {"assp", "daap.songstoptime", 5},
    {"astm", "daap.songtime", 5},
    {"astc", "daap.songtrackcount", 3},
    {"astn", "daap.songtracknumber", 3},
    {"asur", "daap.songuserrating", 1},
    {"asyr", "daap.songyear", 3},
    {"asdk", "daap.songdatakind", 1},
    {"asul", "daap.songdataurl", 9},
    {"aply", "daap.databaseplaylists", 12},
    {"abpl", "daap.baseplaylist", 1},
    {"apso", "daap.playlistsongs", 12},
    {"arsv", "daap.resolve", 12},
    {"arif", "daap.resolveinfo", 12},
    {"aeNV", "com.apple.itunes.norm-volume", 5},
    {"aeSP", "com.apple.itunes.smart-playlist", 1},
};

// Sets only the content type and the body. The common header fields are left to the caller, as
// SendMessage does before calling this.
void HttpDmapRequestHandler::SendTag(const HttpRequest&, HttpResponse& response, const std::string& bytes) {
    response.SetContentType(kContentType);
    response.SetBody(bytes);
}

void HttpDmapRequestHandler::SendMessage(const HttpRequest& request, HttpResponse& response,
                                         const TagMessage& message) {
    HttpServerBase::SetCommonResponse(response, true);
    SendTag(request, response, message.Bytes());
}

// Sets the body itself instead of calling SendTag, whose const reference could not be moved from.
void HttpDmapRequestHandler::SendMessage(const HttpRequest&, HttpResponse& response, TagMessage&& message) {
    HttpServerBase::SetCommonResponse(response, true);
    response.SetContentType(kContentType);
    response.SetBody(message.TakeBytes());
}

// A field that is present but empty yields 0; the default covers only an absent field.
int HttpDmapRequestHandler::GetParameter(const HttpRequest& request, const char* name, int defaultValue) {
    const HttpQuery query(request.url.query);
    const std::string* value = query.Get(name);
    if (!value)
        return defaultValue;
    // Leading digits only (a sign allowed): "abc" is 0, "12x" is 12.
    return static_cast<int>(std::strtol(value->c_str(), nullptr, 10));
}

// Names must match exactly, including case, and unknown ones are skipped silently. With a mask of
// 0, "dmap.itemid,dmap.itemname" sets bits 1 and 2 and gives 6. The result is both stored in the
// argument and returned.
uint64_t ParseMeta(uint64_t& mask, const std::string& text) {
    // The tokenizer reads up to the first zero byte (a decoded "%00" can put
    // one first) and wants text before it.
    if (text.empty() || text[0] == '\0')
        return mask;
    std::vector<std::string> pieces;
    StringUtils::TokenizeString(pieces, text.c_str(), ',');
    for (const std::string& piece : pieces) {
        // Starts at 1 because row 0 is null, and comparing a std::string with a null pointer is
        // undefined.
        for (size_t bit = 1; bit < sizeof(kMetaNames) / sizeof(kMetaNames[0]); ++bit) {
            if (piece == kMetaNames[bit]) {
                // The shift has to be done in 64 bits, as names such as "dpap.thumb" (bit 37) lie
                // beyond the range of an int.
                mask |= uint64_t(1) << bit;
                break;
            }
        }
    }
    return mask;
}

uint64_t MetaMask(const HttpRequest& request) {
    uint64_t mask = 0;
    const HttpQuery query(request.url.query);
    if (const std::string* meta = query.Get("meta"))
        ParseMeta(mask, *meta);
    return mask;
}

// Ids are appended, so whatever the caller already had in the vector stays in front of them.
int ParseDmapIdsQuery(std::vector<int>& ids, const char* text) {
    if (!text) {
        VEK_ERROR("%s: input string is NULL", kIdsQuery);
        return -1;
    }
    const std::string query(text);
    if (query.size() >= 2 && query.front() == '(' && query.back() == ')') {
        const std::string inner = query.substr(1, query.size() - 2);
        // "()" is a valid query for no items: it succeeds and adds nothing.
        if (inner.empty())
            return 0;
        std::vector<std::string> pieces;
        StringUtils::TokenizeString(pieces, inner.c_str(), ',');
        for (const std::string& piece : pieces) {
            if (!parseQuotedId(piece, ids))
                return -1;
        }
        return 0;
    }
    // The form without parentheses holds one id. Only its start is compared; atoi then reads up to
    // the closing quote, so "'dmap.itemid:42'" gives 42.
    const std::string single = std::string("'") + kItemIdPrefix;
    if (query.compare(0, single.size(), single) == 0) {
        const int id = std::atoi(query.c_str() + single.size());
        VEK_DEBUG("%s: Parsed id: %d", kIdsQuery, id);
        ids.push_back(id);
        return 0;
    }
    VEK_WARNING("%s: Failed to strip parentheses or find item \"%s\"", kIdsQuery, text);
    return -1;
}

Sessions::Sessions() : _generator(std::random_device{}()) {}

// Draws until the id is not in the list. The lock is held from the draw to the push_back, so two
// simultaneous logins cannot end up with the same id, and the generator's state is never advanced
// by two threads at once.
uint32_t Sessions::createNewSession() {
    std::lock_guard<std::mutex> lock(_mutex);
    uint32_t id;
    do {
        // Within the positive range of an int, as "/logout" reads the id
        // back with GetParameter.
        id = static_cast<uint32_t>(_generator()) & 0x7FFFFFFFu;
    } while (std::find(_ids.begin(), _ids.end(), id) != _ids.end());
    _ids.push_back(id);
    return id;
}

// An id that is not in the list is ignored, so logging out twice does no harm. Once removed, an id
// may be drawn again.
void Sessions::deleteSession(uint32_t id) {
    std::lock_guard<std::mutex> lock(_mutex);
    _ids.erase(std::remove(_ids.begin(), _ids.end(), id), _ids.end());
}

size_t Sessions::Count() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _ids.size();
}
