// Fuzz entry point over the CALLBACK header of a GENA subscription, which any
// control point on the network sends: any text must be refused or read into
// http URLs, one per "<...>", that written out as a list read back the same.

#include "FuzzInvariant.h"
#include "UpnpGenaCallbacks.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The regression test links every entry point into one program under names
// of their own.
#ifndef UPNP_FUZZ_ENTRY
#define UPNP_FUZZ_ENTRY LLVMFuzzerTestOneInput
#endif

extern "C" int UPNP_FUZZ_ENTRY(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<HttpUrl> urls;
    if (!ParseGenaCallbacks(text, urls))
        return 0;
    if (urls.empty())
        FuzzInvariantBroken("GENA callbacks", "an accepted list without a URL", data, size);
    if (urls.size() > static_cast<size_t>(std::count(text.begin(), text.end(), '<')))
        FuzzInvariantBroken("GENA callbacks", "more URLs than opening brackets", data, size);
    std::string written;
    for (const HttpUrl& url : urls) {
        if (url.scheme != "http")
            FuzzInvariantBroken("GENA callbacks", "a URL of another scheme than http", data, size);
        written += "<" + url.ToString() + ">";
    }
    std::vector<HttpUrl> again;
    if (!ParseGenaCallbacks(written, again) || again.size() != urls.size())
        FuzzInvariantBroken("GENA callbacks", "the written list does not read back", data, size);
    for (size_t i = 0; i < urls.size(); ++i)
        if (again[i].ToString() != urls[i].ToString())
            FuzzInvariantBroken("GENA callbacks", "a written URL reads back different", data, size);
    return 0;
}
