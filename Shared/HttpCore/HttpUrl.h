#pragma once
// URL and query-string helpers: percent coding, the parts of an absolute
// "http://" URL or of a request target, and the name=value pairs of a query.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace HttpUrlCoding {
// "%41" becomes "A"; an incomplete or non-hexadecimal escape stays as it is.
// With plusAsSpace (query texts), "+" becomes a space.
std::string PercentDecode(const std::string& text, bool plusAsSpace = false);
// Every byte but the unreserved ones (letters, digits, "-._~") and those of
// `keep` as "%XX".
std::string PercentEncode(const std::string& text, const std::string& keep = std::string());
}  // namespace HttpUrlCoding

// An "http://host[:port]/path[?query]" URL or a request target ("/path?query").
struct HttpUrl {
    std::string scheme;  // empty for a request target
    std::string host;
    uint16_t port = 0;
    std::string path = "/";  // as sent, still percent-coded
    std::string query;       // after "?", without it; still coded

    // False for anything but an "http" URL with a host or a target starting with "/".
    bool Parse(const std::string& text);
    std::string Target() const { return query.empty() ? path : path + "?" + query; }
    std::string ToString() const;
};

// The pairs of a query string in their order, decoded.
class HttpQuery {
public:
    HttpQuery() = default;
    explicit HttpQuery(const std::string& query) { Parse(query); }
    void Parse(const std::string& query);

    // The first value of the name, or null.
    const std::string* Get(const std::string& name) const;
    std::string GetOr(const std::string& name, const std::string& fallback = std::string()) const;
    const std::vector<std::pair<std::string, std::string>>& Fields() const { return _fields; }
    void Add(const std::string& name, const std::string& value) { _fields.emplace_back(name, value); }
    // Coded again, joined with "&".
    std::string ToString() const;

private:
    std::vector<std::pair<std::string, std::string>> _fields;
};
