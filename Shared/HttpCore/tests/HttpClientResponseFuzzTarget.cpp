// Fuzz entry point: the answer a server sends to the HTTP client (update
// checks, event notifications, proxy and web look-ups), read as the client
// reads it. The first byte sets the sizes of the pieces the bytes arrive in
// and whether the request was a HEAD; the rest is the answer. Whatever is
// taken must be a status of three digits and a body no larger than what
// arrived, and an answer with an exact length must deliver that many bytes.

#include "FuzzInvariant.h"
#include "FuzzPieceSource.h"
#include "HttpClient.h"
#include "HttpResults.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

// Counts the body's bytes; keeps none.
class CountingSink : public HttpOutputStream {
public:
    int WriteFully(const void*, size_t size) override {
        _written += size;
        return HttpResult::kSuccess;
    }
    int Close() override { return HttpResult::kSuccess; }
    uint64_t Written() const { return _written; }

private:
    uint64_t _written = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const bool head = (data[0] & 0x80) != 0;
    const size_t piece = 1 + (data[0] & 0x7f) * 8u;
    FuzzPieceSource source(data + 1, size - 1, piece);
    HttpClientResponse response;
    CountingSink body;
    if (HttpClient::ReadResponse(source, head, response, &body) != HttpResult::kSuccess)
        return 0;
    if (response.status < 0 || response.status > 999)
        FuzzInvariantBroken("HTTP answer", "a status of other than three digits", data, size);
    if (body.Written() > size)
        FuzzInvariantBroken("HTTP answer", "a body larger than the bytes that arrived", data, size);
    if (head && body.Written() != 0)
        FuzzInvariantBroken("HTTP answer", "a body after a HEAD request", data, size);
    const std::string length = response.headers.GetOr("Content-Length");
    const bool chunked = response.headers.GetOr("Transfer-Encoding").find("chunked") != std::string::npos;
    const bool digits = !length.empty() && length.size() < 19 &&
                        length.find_first_not_of("0123456789") == std::string::npos;
    if (!head && digits && !chunked && response.status / 100 != 1 && response.status != 204 &&
        response.status != 304 && std::strtoull(length.c_str(), nullptr, 10) != body.Written())
        FuzzInvariantBroken("HTTP answer", "a body of another length than its Content-Length", data, size);
    return 0;
}
