// Fuzz entry point: the parts of a player's request that the media servers
// parse themselves. The first byte picks the reader: the DAAP/DPAP field list
// ("meta") and item-id query, the "Range" header, the UPnP search and sort
// criteria, the "Host" check of the local servers, the ids of 32 bits a path
// or an object id names (DAAP songs and lists, DPAP containers, UPnP files and
// song items), and a browse or search action's arguments after the envelope;
// the rest is the text a player sent. Column names the criteria pick go into
// the catalogue's SQL, so only column-name letters may come out of them.
//
// Built into the regression test of the normal test run, and into a libFuzzer
// binary with HALVANE_LIBFUZZER (clang only).

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "FuzzInvariant.h"
#include "HttpByteRange.h"
#include "HttpDxapUtils.h"
#include "HttpOwnHost.h"
#include "HttpRequestIds.h"
#include "HttpUPnPExtension.h"

namespace {

const uint8_t* gData = nullptr;
size_t gSize = 0;

[[noreturn]] void fail(const char* what) {
    FuzzInvariantBroken("request parts", what, gData, gSize);
}

bool onlyColumnLetters(const std::string& text, const char* extra) {
    for (const char c : text) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                            c == '_' || c == '.';
        if (!letter && std::string(extra).find(c) == std::string::npos)
            return false;
    }
    return true;
}

void readMeta(const std::string& text) {
    uint64_t mask = 0x1;
    const uint64_t result = ParseMeta(mask, text);
    (void)result;
    if ((mask & 0x1) == 0)
        fail("the field list cleared a bit it was given");
}

void readIdsQuery(const std::string& text) {
    std::vector<int> ids{7};
    const int result = ParseDmapIdsQuery(ids, text.c_str());
    if (result != 0 && result != -1)
        fail("the id query gave a result other than 0 or -1");
    if (ids.empty() || ids[0] != 7)
        fail("the id query lost an id it was given");
}

void readRange(const std::string& text) {
    std::vector<HttpByteRange::Written> ranges;
    if (HttpByteRange::Parse(text, ranges)) {
        for (const HttpByteRange::Written& written : ranges) {
            if (written.first < 0 ? written.suffix < 0 : written.last < -1 || (written.last >= 0 && written.last < written.first))
                fail("an accepted range has a bound out of order");
        }
    }
    HttpHeaders headers;
    headers.Set("Range", text);
    for (const uint64_t size : {uint64_t{0}, uint64_t{1}, uint64_t{1000}}) {
        const HttpByteRange::Selection selection = HttpByteRange::Select(headers, size);
        if (selection.outcome != HttpByteRange::Outcome::kUnsatisfiable && size > 0 &&
            (selection.first > selection.last || selection.last >= size))
            fail("a selection reaches outside the body");
    }
}

void readCriteria(const std::string& text) {
    DatabaseSearchCriteria map;
    bool refIdSeen = false;
    HttpUPnPExtension::ParseCriteria(text, map, refIdSeen);
    for (const auto& entry : map)
        if (entry.first.empty() || !onlyColumnLetters(entry.first, ""))
            fail("search criteria picked a column name that is not one");
}

void readSortCriteria(const std::string& text) {
    std::string order;
    HttpUPnPExtension::ParseSortCriteria(text, order);
    if (!onlyColumnLetters(order, " ,"))
        fail("sort criteria wrote something other than columns and directions");
}

void readHost(const std::string& text) {
    std::string name;
    bool ipv6 = false;
    const bool split = HttpOwnHost::SplitName(text, name, ipv6);
    const bool named = HttpOwnHost::Names(text, "127.0.0.1", {"halvane.test"});
    if (named && !split)
        fail("a host value that does not split names this computer");
    if (split && name.find_first_of(std::string("/@?#\\ \0", 7)) != std::string::npos)
        fail("a host name split with a character no name holds");
    if (named && text.find_first_of("/@?#") != std::string::npos)
        fail("a host value with a path or user part names this computer");
}

// The digits' number without its leading zeros.
std::string withoutLeadingZeros(const std::string& digits) {
    const size_t first = digits.find_first_not_of('0');
    return first == std::string::npos ? "0" : digits.substr(first);
}

void readRequestIds(const std::string& text) {
    uint32_t id = 7;
    if (ParseRequestId(text, id) &&
        (text.find_first_not_of("0123456789") != std::string::npos || std::to_string(id) != withoutLeadingZeros(text)))
        fail("an id was read that is not the text's number");
    const size_t digits = text.find_first_not_of("0123456789");
    const std::string leading = text.substr(0, digits);
    uint32_t leadingId = 7;
    const bool read = ParseLeadingRequestId(text, leadingId);
    if (read && std::to_string(leadingId) != withoutLeadingZeros(leading))
        fail("a leading id was read that is not the leading digits' number");
    if (!read && !leading.empty() && leading.size() <= 10 && std::stoull(leading) <= UINT32_MAX)
        fail("leading digits of 32 bits were refused");
}

// The four arguments of a browse or search action, parted by line feeds.
void readActionArguments(const std::string& text) {
    std::vector<std::string> values(4);
    size_t from = 0;
    for (std::string& value : values) {
        if (from > text.size())
            break;
        const size_t end = std::min(text.find('\n', from), text.size());
        value = text.substr(from, end - from);
        from = end + 1;
    }
    UPnPActionArguments arguments;
    if (!HttpUPnPExtension::ReadArguments(values[0], values[1], values[2], values[3], arguments))
        return;
    if ((arguments.pageRequest != nullptr) != (arguments.startingIndex > 0 || arguments.requestedCount > 0))
        fail("a window was kept that the arguments do not ask, or dropped");
    if (!onlyColumnLetters(arguments.sortOrder, " ,"))
        fail("the sort argument wrote something other than columns and directions");
}

// The readers, picked by the input's first byte (seed files start with it).
// New readers go at the end: the seeds name theirs by number.
using Reader = void (*)(const std::string&);
const Reader kReaders[] = {readMeta, readIdsQuery, readRange, readCriteria, readSortCriteria,
                           readHost, readRequestIds, readActionArguments};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    gData = data;
    gSize = size;
    kReaders[data[0] % (sizeof(kReaders) / sizeof(kReaders[0]))](
        std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
    return 0;
}
