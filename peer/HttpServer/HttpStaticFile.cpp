/*
 * Turns a request path into the real path of a regular file below one of the allowed folders, or
 * into nothing. The text is checked first: decoded, split into pieces and matched against the
 * folder names. Then the file system's own answer is checked, because links can lead elsewhere.
 */
#include "HttpStaticFile.h"

#include "HttpUrl.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <memory>

namespace HttpStaticFile {
namespace {

std::optional<std::string> RealPath(const std::string& path) {
    // With a null buffer realpath allocates the result, which must go back through free. It fails
    // for a path that doesn't exist.
    std::unique_ptr<char, decltype(&std::free)> resolved(realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) return std::nullopt;
    return std::string(resolved.get());
}

// Splits "/a/b/c" into its pieces; empty pieces (doubled or trailing "/")
// are dropped, "." and ".." make the whole path unusable.
bool SplitPieces(const std::string& path, std::string& first, std::string& rest) {
    first.clear();
    rest.clear();
    size_t pos = 0;
    // "/Styles/a//b.css" gives first "Styles" and rest "/a/b.css". The rest keeps its leading
    // slash, so Resolve joins it to the folder without adding one.
    while (pos <= path.size()) {
        size_t end = path.find('/', pos);
        if (end == std::string::npos) end = path.size();
        const std::string piece = path.substr(pos, end - pos);
        pos = end + 1;
        if (piece.empty()) continue;
        if (piece == "." || piece == "..") return false;
        if (first.empty()) {
            first = piece;
        } else {
            rest += "/";
            rest += piece;
        }
    }
    // A folder alone, such as "/Styles/", names no file and is refused.
    return !first.empty() && !rest.empty();
}

}  // namespace

std::optional<std::string> Resolve(const std::string& resourceFolder, const std::string& requestPath,
                                   std::initializer_list<const char*> publicFolders) {
    if (resourceFolder.empty()) return std::nullopt;
    // Decoding comes before splitting, so "%2e%2e" is seen as "..".
    const std::string decoded = HttpUrlCoding::PercentDecode(requestPath);
    // c_str() would end the path at a zero byte, so the file opened would differ from the name
    // checked.
    if (decoded.find('\0') != std::string::npos) return std::nullopt;
    // A backslash is an ordinary byte to the file system but a separator to
    // some clients; no shipped file has one.
    if (decoded.find('\\') != std::string::npos) return std::nullopt;

    std::string folder, rest;
    if (!SplitPieces(decoded, folder, rest)) return std::nullopt;
    bool allowed = false;
    for (const char* name : publicFolders) allowed = allowed || folder == name;
    if (!allowed) return std::nullopt;

    const auto root = RealPath(resourceFolder + "/" + folder);
    const auto file = RealPath(resourceFolder + "/" + folder + rest);
    if (!root || !file) return std::nullopt;
    // The added slash makes the match end at a folder boundary: "/res/Styles2/x" doesn't count as
    // inside "/res/Styles".
    if (file->compare(0, root->size() + 1, *root + "/") != 0) return std::nullopt;

    struct stat info {};
    if (stat(file->c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return file;
}

}  // namespace HttpStaticFile
