/*
 * Turns a request path into a file on disk and names a content type for a path. Resolve decodes
 * the path once, checks it as text, splits it into a folder and a remainder, then has the file
 * system resolve both and compares the results. The text checks run after decoding, so they see
 * coded dots and slashes as the characters they stand for. ContentTypeOf works on the name alone
 * and opens nothing.
 */
#include "HttpStaticFile.h"

#include "HttpUrl.h"

#include <sys/stat.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <memory>

namespace HttpStaticFile {
namespace {

// By extension, lower case. The style sheets are XML documents a browser
// must recognise as sheets.
const struct {
    // Slots a row leaves out are null pointers, which the lookup has to skip.
    const char* extensions[5];
    const char* type;
} kContentTypes[] = {
    {{"htm", "html"}, "text/html"},
    {{"xml"}, "application/xml"},
    {{"xsl", "xslt"}, "application/xslt+xml"},
    {{"xspf"}, "application/xspf+xml"},
    {{"css"}, "text/css"},
    {{"js"}, "application/javascript"},
    {{"json"}, "application/json"},
    {{"txt"}, "text/plain; charset=utf-8"},
    {{"gif"}, "image/gif"},
    {{"thm", "jpg", "jpeg", "jpe"}, "image/jpeg"},
    {{"jp2"}, "image/jp2"},
    {{"png"}, "image/png"},
    {{"bmp"}, "image/bmp"},
    {{"tif", "tiff"}, "image/tiff"},
    {{"svg"}, "image/svg+xml"},
    {{"ico"}, "image/vnd.microsoft.icon"},
    {{"webp"}, "image/webp"},
    {{"mp3"}, "audio/mpeg"},
    {{"m4a"}, "audio/mp4"},
    {{"ogg", "oga"}, "audio/ogg"},
    {{"flac"}, "audio/flac"},
    {{"wma"}, "audio/x-ms-wma"},
    {{"wav"}, "audio/x-wav"},
    {{"avi", "divx", "xvid"}, "video/avi"},
    {{"mov", "m4v"}, "video/mp4"},
    {{"mpg", "mpeg", "ts"}, "video/mpeg"},
    {{"wmv"}, "video/x-ms-wmv"},
    {{"asf"}, "video/x-ms-asf"},
};

constexpr const char* kDefaultType = "application/octet-stream";

std::optional<std::string> RealPath(const std::string& path) {
    // realpath allocates its result with malloc, so free must release it; a path that does not
    // exist gives null.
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
            // Each piece brings its own slash, so "/Images//a/b.png" gives "Images" and
            // "/a/b.png", ready to append to the folder.
            rest += "/";
            rest += piece;
        }
    }
    // A folder named alone leaves no remainder and is refused.
    return !first.empty() && !rest.empty();
}

}  // namespace

std::optional<std::string> Resolve(const std::string& resourceFolder, const std::string& requestPath,
                                   std::initializer_list<const char*> publicFolders) {
    if (resourceFolder.empty()) return std::nullopt;
    const std::string decoded = HttpUrlCoding::PercentDecode(requestPath);
    // The file calls take C strings, which would end at the NUL and open another name than the one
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

    // The folder is resolved as well, so both paths are compared in the same form even when the
    // resource folder lies behind a link.
    const auto root = RealPath(resourceFolder + "/" + folder);
    const auto file = RealPath(resourceFolder + "/" + folder + rest);
    if (!root || !file) return std::nullopt;
    // The slash is part of the prefix: without it, root "/r/Images" would also match
    // "/r/Images2/x.png".
    if (file->compare(0, root->size() + 1, *root + "/") != 0) return std::nullopt;

    struct stat info {};
    if (stat(file->c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return file;
}

const char* ContentTypeOf(const std::string& path) {
    const size_t dot = path.rfind('.');
    // A slash after the last dot puts that dot in a folder's name: "/a.b/c" has no extension.
    if (dot == std::string::npos || path.find('/', dot) != std::string::npos)
        return kDefaultType;
    std::string extension = path.substr(dot + 1);
    for (char& c : extension)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const auto& row : kContentTypes)
        for (const char* known : row.extensions)
            if (known && extension == known)
                return row.type;
    return kDefaultType;
}

}  // namespace HttpStaticFile
