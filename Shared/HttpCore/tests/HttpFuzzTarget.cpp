// Fuzz entry point: bytes from a client read as a stream of requests, the
// way a connection reads them (arriving in pieces of varying size), and the
// request targets and query strings taken apart. Whatever is accepted must
// keep the reader's limits.
//
// Built into the regression test that CI runs, and into a libFuzzer binary
// with the HALVANE_HTTP_LIBFUZZER option (clang only).

#include "FuzzInvariant.h"
#include "FuzzPieceSource.h"
#include "HttpRequestReader.h"
#include "HttpResults.h"
#include "HttpUrl.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

[[noreturn]] void fail(const char* what, const uint8_t* data, size_t size) {
    FuzzInvariantBroken("HTTP", what, data, size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Pieces whose size follows the input's first byte.
    FuzzPieceSource source(data, size, size > 0 ? 1 + data[0] % 64 : 1);
    HttpRequestReader reader(source);
    size_t requests = 0;
    HttpRequest request;
    while (reader.Read(request) == HttpResult::kSuccess) {
        if (++requests > size)
            fail("more requests than bytes", data, size);
        if (request.body.size() > HttpRequestReader::kMaxBodySize || request.body.size() > size)
            fail("a body larger than the limit or the input", data, size);
        if (request.path != HttpUrlCoding::PercentDecode(request.url.path))
            fail("the path is not the decoded target path", data, size);
        if (request.url.path.empty() || request.url.path[0] != '/')
            fail("a target path not starting with /", data, size);
        HttpQuery query(request.url.query);
        HttpQuery again(query.ToString());
        if (again.Fields() != query.Fields())
            fail("a query does not survive coding again", data, size);
    }
    // The same bytes as one URL text.
    HttpUrl url;
    if (url.Parse(std::string(reinterpret_cast<const char*>(data), size))) {
        HttpUrl again;
        if (!again.Parse(url.ToString()) || again.Target() != url.Target() || again.host != url.host)
            fail("a parsed URL does not parse back the same", data, size);
    }
    return 0;
}
