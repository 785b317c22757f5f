#pragma once
// The per-run secret that the web API's remote-control requests must carry
// (header "X-Halvane-Token"): made when the engine starts its web API, from
// the system's cryptographic source, and written to a file only this user
// can read, from which this computer's own programs take it. The file goes
// with the object.

#include <memory>
#include <string>

class HttpControlToken {
public:
    static constexpr const char* kHeaderName = "X-Halvane-Token";
    static constexpr const char* kFileName = "api-token";

    // A new token written to kFileName in `folder`, made private (0700) when
    // missing and refused unless it is a real folder of this user that nobody
    // else can enter. Null, traced, when no token could be made or written.
    static std::unique_ptr<HttpControlToken> Create(const std::string& folder);
    // The same in the program's runtime folder: $XDG_RUNTIME_DIR/HalvaneMedia,
    // or, without that variable, HalvaneMedia-<uid> in the temporary folder.
    static std::unique_ptr<HttpControlToken> Create();
    static std::string RuntimeFolder();

    // Removes the file while it still holds this token.
    ~HttpControlToken();
    HttpControlToken(const HttpControlToken&) = delete;
    HttpControlToken& operator=(const HttpControlToken&) = delete;

    // Whether `presented` is the token, in a time that does not depend on
    // how much of it matches.
    bool Matches(const std::string& presented) const;
    const std::string& FilePath() const { return _path; }

private:
    HttpControlToken(std::string token, std::string path) : _token(std::move(token)), _path(std::move(path)) {}

    const std::string _token;
    const std::string _path;
};
