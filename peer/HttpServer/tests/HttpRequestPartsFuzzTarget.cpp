// Fuzz entry point: the parts of a player's request that the media servers
// parse themselves. The first byte picks the reader: the DAAP/DPAP field list
// ("meta") and item-id query, the "Range" header, and the UPnP search and
// sort criteria; the rest is the text a player sent. Column names the
// criteria pick go into the catalogue's SQL, so only column-name letters may
// come out of them.
//
// Built into the regression test of the normal test run, and into a libFuzzer
// binary with HALVANE_LIBFUZZER (clang only).

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "FuzzInvariant.h"
#include "HttpByteRange.h"
#include "HttpDxapUtils.h"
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

// The readers, picked by the input's first byte (seed files start with it).
using Reader = void (*)(const std::string&);
const Reader kReaders[] = {readMeta, readIdsQuery, readRange, readCriteria, readSortCriteria};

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
