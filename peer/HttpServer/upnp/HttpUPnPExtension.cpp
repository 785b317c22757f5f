/*
 * Holds what the containers have in common: reading an action's arguments, turning search and sort
 * criteria into conditions on catalogue columns, and writing the answer back. AnswerSearch shows
 * the whole path: GetArguments checks and parses the input, the container's own AddSearchDidl
 * appends entries between the DIDL header and footer, and SetArguments stores the text and its
 * counts in the action. ParseCriteria cuts the criteria at "and", splits each part at its operator
 * and looks the property up in the tables below. Browse, BrowseMetaData, Search and AddSearchDidl
 * have defaults here that only report failure.
 */
#include "HttpUPnPExtension.h"

#include "ClientCache.h"
#include "HttpResults.h"
#include "HttpUPnPServer.h"
#include "Peer.h"
#include "StringUtils.h"
#include "UpnpDeviceHost.h"
#include "VekTrace.h"

#include <cerrno>
#include <cstdlib>
#include <utility>

// ParseSortCriteria looks properties up here and puts the column into the sort text; a property
// without a row is left out of the order.
const UPnPSortCapability g_SortCapabilities[3] = {
    {"dc:title", "MusicName"},
    {"upnp:artist", "MusicArtist"},
    {"upnp:album", "MusicAlbum"},
};

namespace {

// Search properties and the catalogue column each compares.
constexpr struct {
    const char* property;
    // Several properties share a column, and the result holds one condition per column: a later
    // dc:creator replaces an earlier upnp:artist.
    const char* column;
} kCriteriaColumns[] = {
    {"upnp:artist", "MusicArtist"},
    {"microsoft:artistAlbumArtist", "MusicArtist"},
    {"microsoft:artistPerformer", "MusicArtist"},
    {"dc:creator", "MusicArtist"},
    {"upnp:album", "MusicAlbum"},
    {"microsoft:authorComposer", "MusicComposer"},
    {"upnp:genre", "MusicGenre"},
};

// A class named in the criteria makes "dc:title" compare another column.
constexpr struct {
    const char* upnpClass;
    // Takes effect for title parts that follow the class: upnp:class =
    // "object.container.album.musicAlbum" and dc:title contains "x" puts the condition under
    // musicAlbum.
    const char* titleKey;
} kTitleKeys[] = {
    {"object.container.album.musicAlbum", "musicAlbum"},
    {"object.container.album.musicArtist", "musicArtist"},
    {"object.container.album.musicGenre", "musicGenre"},
};

constexpr const char* kDefaultTitleKey = "MusicName";

std::string trimmed(const std::string& text, const char* characters) {
    const size_t first = text.find_first_not_of(characters);
    if (first == std::string::npos)
        return std::string();
    // A kept character exists at this point, so the second search finds one too and the length is
    // at least 1.
    return text.substr(first, text.find_last_not_of(characters) - first + 1);
}

// One criteria part, split at its operator, both sides trimmed of blanks
// and then of quotes and parentheses.
struct CriteriaPart {
    // kEquals is also the result when no operator word is found. ParseCriteria treats kDerivedFrom
    // as equality.
    enum Operator { kContains, kExists, kDerivedFrom, kEquals } op = kEquals;
    std::string property;
    std::string value;
};

bool splitPart(const std::string& part, CriteriaPart& out) {
    static const struct {
        const char* word;
        CriteriaPart::Operator op;
    } kOperators[] = {{"contains", CriteriaPart::kContains},
                      {"exists", CriteriaPart::kExists},
                      {"derivedfrom", CriteriaPart::kDerivedFrom}};
    std::vector<std::string> pieces;
    out.op = CriteriaPart::kEquals;
    // The order of this table, not the position in the text, decides when a part holds more than
    // one of the words.
    for (const auto& entry : kOperators)
        if (part.find(entry.word) != std::string::npos) {
            out.op = entry.op;
            HttpUPnPExtension::TokenizeStringByWord(part, pieces, entry.word);
            break;
        }
    // The tokenizer reads up to the first zero byte and wants text before it.
    if (out.op == CriteriaPart::kEquals && !part.empty() && part[0] != '\0')
        StringUtils::TokenizeString(pieces, part.c_str(), '=');
    if (pieces.size() != 2)
        return false;
    // Blanks go first because they stand outside the quotes; blanks inside the quotes belong to
    // the value and stay.
    const auto clean = [](const std::string& piece) { return trimmed(trimmed(piece, " \t\r\n"), "\"()"); };
    out.property = clean(pieces[0]);
    out.value = clean(pieces[1]);
    return true;
}

// The relaxed integer form: blanks around an optional sign and digits.
bool readInteger(const std::string& text, int32_t& value) {
    const std::string digits = trimmed(text, " \t\r\n");
    // Without this check strtoll would stop at once on the empty text and the result would pass as
    // 0.
    if (digits.empty())
        return false;
    // strtoll sets errno on overflow but does not clear it on success, so an old error would
    // refuse a good number.
    errno = 0;
    char* end = nullptr;
    const long long number = std::strtoll(digits.c_str(), &end, 10);
    // The wider type lets the range be tested before narrowing: 3000000000 is read whole and then
    // refused, and value stays untouched.
    if (errno != 0 || *end != '\0' || number < INT32_MIN || number > INT32_MAX)
        return false;
    value = static_cast<int32_t>(number);
    return true;
}

}  // namespace

HttpUPnPExtension::HttpUPnPExtension(HttpUPnPServer& server, ClientCache& cache, uint32_t peerId, std::string name,
                                     std::string upnpClass, const std::atomic<int32_t>& updateId)
    : _updateId(updateId),
      _cache(cache),
      _peerId(peerId),
      _server(server),
      _name(std::move(name)),
      _class(std::move(upnpClass)) {}

const std::string UPnPCall::kNoCriteria;

HttpUPnPExtension::~HttpUPnPExtension() = default;

UpnpDidlObject HttpUPnPExtension::ContainerObject(const std::string& id, const std::string& parentId,
                                                  const std::string& title, const std::string& upnpClass,
                                                  int childCount, bool searchable) {
    UpnpDidlObject object;
    object.container = true;
    object.id = id;
    object.parentId = parentId;
    object.title = title;
    object.upnpClass = upnpClass;
    object.childCount = childCount;
    object.searchable = searchable;
    return object;
}

bool HttpUPnPExtension::HandlesClass(const std::string& cls, bool contains) const {
    // With contains, the class asked for must include this container's class, not the reverse:
    // object.item.audioItem answers for object.item.audioItem.musicTrack. A short class such as
    // object.container therefore matches many requests.
    return contains ? cls.find(_class) != std::string::npos : cls == _class;
}

// A container must override this if the action can reach it; the same holds for the three defaults
// that follow.
int HttpUPnPExtension::Browse(const UPnPCall&) {
    VEK_ASSERT(false);
    return HttpResult::kFailure;
}

int HttpUPnPExtension::BrowseMetaData(const UPnPCall&) {
    VEK_ASSERT(false);
    return HttpResult::kFailure;
}

int HttpUPnPExtension::Search(const UPnPCall&) {
    VEK_ASSERT(false);
    return HttpResult::kFailure;
}

int HttpUPnPExtension::AddSearchDidl(std::string&, const UPnPCall&, int&, int&) {
    VEK_ASSERT(false);
    return HttpResult::kFailure;
}

int HttpUPnPExtension::AnswerSearch(const UPnPCall& call, bool keepFailure) {
    UPnPActionArguments arguments;
    // The parsed values are not used further here. The call refuses missing or malformed arguments
    // before a listing is built.
    int rc = GetArguments(call.action, arguments);
    if (rc != HttpResult::kSuccess)
        return rc;
    std::string didl = UpnpDidl::Header();
    int numberReturned = 0, totalMatches = 0;
    rc = AddSearchDidl(didl, call, numberReturned, totalMatches);
    // Without keepFailure, a failed search is still answered with success: whatever was appended
    // so far goes out with its counts, or an empty listing with zeros.
    if (rc != HttpResult::kSuccess && keepFailure)
        return rc;
    didl += UpnpDidl::Footer();
    return SetArguments(call.action, std::move(didl), numberReturned, totalMatches);
}

int HttpUPnPExtension::GetArguments(const UpnpAction& action, UPnPActionArguments& arguments) const {
    // Tests presence separately from content: an empty Filter or SortCriteria is accepted, while
    // an empty number is refused by ReadArguments.
    for (const char* name : {"Filter", "StartingIndex", "RequestedCount", "SortCriteria"})
        if (!action.HasArgument(name))
            return HttpResult::kFailure;
    return ReadArguments(action.GetArgumentValue("Filter"), action.GetArgumentValue("StartingIndex"),
                         action.GetArgumentValue("RequestedCount"), action.GetArgumentValue("SortCriteria"),
                         arguments)
               ? HttpResult::kSuccess
               : HttpResult::kFailure;
}

bool HttpUPnPExtension::ReadArguments(const std::string& filter, const std::string& startingIndex,
                                      const std::string& requestedCount, const std::string& sortCriteria,
                                      UPnPActionArguments& arguments) {
    arguments.filter = filter;
    if (!readInteger(startingIndex, arguments.startingIndex) || !readInteger(requestedCount, arguments.requestedCount))
        return false;
    arguments.pageRequest.reset();
    // The page takes the count first, then the start. "0" and "25" give XPageRequest(25, 0); "0"
    // and "0" leave the pointer null, so no page is asked for.
    if (arguments.startingIndex > 0 || arguments.requestedCount > 0)
        arguments.pageRequest = std::make_unique<XPageRequest>(arguments.requestedCount, arguments.startingIndex);
    ParseSortCriteria(sortCriteria, arguments.sortOrder);
    return true;
}

int HttpUPnPExtension::SetArguments(UpnpAction& action, std::string didl, int numberReturned,
                                    int totalMatches) const {
    // The listing is moved into the answer: a container of thousands of
    // songs is megabytes, and each copy of it is a fresh allocation.
    std::pair<const char*, std::string> values[] = {{"Result", std::move(didl)},
                                                    {"NumberReturned", std::to_string(numberReturned)},
                                                    {"TotalMatches", std::to_string(totalMatches)},
                                                    {"UpdateID", std::to_string(UpdateId())}};
    for (auto& value : values)
        if (!action.SetArgumentValue(value.first, std::move(value.second)))
            return HttpResult::kFailure;
    return HttpResult::kSuccess;
}

void HttpUPnPExtension::TokenizeStringByWord(const std::string& text, std::vector<std::string>& out,
                                             const std::string& word) {
    size_t start = 0;
    // An empty word would match without moving forward, so it yields the whole text as one piece.
    size_t p = word.empty() ? std::string::npos : text.find(word);
    while (p != std::string::npos) {
        out.push_back(text.substr(start, p - start));
        start = p + word.size();
        const size_t q1 = text.find('"', start);
        if (q1 == std::string::npos)
            break;
        const size_t q2 = text.find('"', q1 + 1);
        if (q2 == std::string::npos)
            break;
        // A word inside the next quoted text is no separator. After a cut, in upnp:album = "Rock
        // and Roll" and upnp:genre = "Pop", the search resumes at the closing quote and cuts at
        // the second "and".
        p = text.find(word, start);
        if (p != std::string::npos && q1 <= p && p <= q2)
            p = text.find(word, q2);
    }
    out.push_back(text.substr(start));
}

// Adds to map without clearing it, and on failure leaves the conditions of the earlier parts in
// place. Empty criteria yield one empty part and therefore fail.
int HttpUPnPExtension::ParseCriteria(const std::string& criteria, DatabaseSearchCriteria& map, bool& refIdSeen) {
    refIdSeen = false;
    std::string titleKey = kDefaultTitleKey;
    std::vector<std::string> parts;
    TokenizeStringByWord(criteria, parts, "and");
    for (const std::string& text : parts) {
        CriteriaPart part;
        if (!splitPart(text, part))
            return HttpResult::kFailure;
        const DatabaseSearchType type = part.op == CriteriaPart::kContains ? SEARCH_CONTAINS
                                        : part.op != CriteriaPart::kExists ? SEARCH_EQUAL
                                        : part.value == "true"             ? SEARCH_NOT_EMPTY
                                                                           : SEARCH_EMPTY;
        if (part.op == CriteriaPart::kExists) {
            if (part.property == "@refID") {
                refIdSeen = part.value == "true";
                continue;
            }
            // That a class exists puts no condition on a column, so the part is dropped.
            if (part.property == "upnp:class")
                continue;
            if (part.property == "dc:title")
                titleKey = kDefaultTitleKey;
        }
        if (part.property == "upnp:class") {
            for (const auto& entry : kTitleKeys)
                if (part.value == entry.upnpClass)
                    titleKey = entry.titleKey;
        } else if (part.property == "dc:title") {
            map[titleKey] = {type, part.value};
        } else if (part.property == "@refID") {
            // Keeps what follows the last slash: "AllMusicSong/42" gives "42". Without a slash
            // rfind returns npos, and adding 1 wraps to 0, which keeps the whole value.
            map["RemoteId"] = {SEARCH_EQUAL, part.value.substr(part.value.rfind('/') + 1)};
            refIdSeen = true;
        } else {
            // A property without a row adds no condition and is not an error.
            for (const auto& entry : kCriteriaColumns)
                if (part.property == entry.property)
                    map[entry.column] = {type, part.value};
        }
    }
    return HttpResult::kSuccess;
}

void HttpUPnPExtension::ParseSortCriteria(const std::string& sortCriteria, std::string& out) {
    out.clear();
    // The tokenizer reads up to the first zero byte and wants text before it.
    if (sortCriteria.empty() || sortCriteria[0] == '\0')
        return;
    std::vector<std::string> pieces;
    StringUtils::TokenizeString(pieces, sortCriteria.c_str(), ',');
    for (const std::string& piece : pieces) {
        // Comparing from position 1 throws on an empty string, so empty pieces must be passed
        // over.
        if (piece.empty())
            continue;
        for (const UPnPSortCapability& row : g_SortCapabilities)
            if (piece.compare(1, std::string::npos, row.property) == 0) {
                // The first character is the direction, and anything but '+' means descending:
                // "+upnp:artist,-dc:title" becomes "MusicArtist ASC, MusicName DESC".
                out += (out.empty() ? "" : ", ") + std::string(row.column) + (piece[0] == '+' ? " ASC" : " DESC");
                break;
            }
    }
}

// Gives callers splitPart's result with the operator reduced to contains or not. The outputs stay
// unchanged when the part cannot be split.
bool HttpUPnPExtension::SplitCriteriaPart(const std::string& part, std::string& property, std::string& value,
                                          bool& byContains) {
    CriteriaPart split;
    if (!splitPart(part, split))
        return false;
    property = split.property;
    value = split.value;
    byContains = split.op == CriteriaPart::kContains;
    return true;
}

void HttpUPnPExtension::displayPathToString(const std::vector<std::string>& parts, std::string& out) {
    out.clear();
    // The slash goes before every part but the first: "Music" and "Rock" give "Music/Rock", and no
    // parts give an empty string.
    for (size_t i = 0; i < parts.size(); ++i)
        out += (i == 0 ? "" : "/") + parts[i];
}

bool HttpUPnPExtension::PreCreateClientConnection() const {
    Peer peer;
    // The cache has to know this peer id, since the lookup supplies the peer that the server
    // connects to.
    const bool found = _cache.GetPeerServerNameById(_peerId, peer);
    VEK_ASSERT(found);
    return _server.PreCreateClientConnection(peer);
}
