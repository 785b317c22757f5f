/*
 * Builds the protocol information string for a file name and the client that asks. Of turns the
 * extension into a MIME type, then FourthField picks the last field, first by client and then by
 * MIME type. Both table lookups scan constant rows and have a default for a missing key, so a
 * string always comes back and no state is kept between calls.
 */
#include "UPnPProtocolInfo.h"

#include <algorithm>
#include <cctype>

namespace {

struct Row {
    const char* key;
    const char* value;
};

// Keys are in lower case, since MimeTypeOfName lowers the extension before it compares.
constexpr Row kMimeTypes[] = {
    {"mp3", "audio/mpeg"},   {"m4a", "audio/mp4"},      {"m4b", "audio/mp4"},   {"aac", "audio/mp4"},
    {"wma", "audio/x-ms-wma"}, {"wav", "audio/x-wav"},  {"flac", "audio/x-flac"}, {"ogg", "application/ogg"},
    {"jpg", "image/jpeg"},   {"jpeg", "image/jpeg"},    {"png", "image/png"},   {"gif", "image/gif"},
    {"bmp", "image/bmp"},    {"tif", "image/tiff"},     {"tiff", "image/tiff"}, {"mp4", "video/mp4"},
    {"m4v", "video/mp4"},    {"avi", "video/avi"},      {"wmv", "video/x-ms-wmv"}, {"mpg", "video/mpeg"},
    {"mpeg", "video/mpeg"},
};

// The DLNA profile parameters of an ordinary client, by MIME type.
constexpr Row kDlnaFields[] = {
    {"audio/mpeg", "DLNA.ORG_PN=MP3;DLNA.ORG_OP=01;DLNA.ORG_CI=0"},
    {"audio/mp4", "DLNA.ORG_PN=AAC_ISO_320;DLNA.ORG_OP=01;DLNA.ORG_CI=0"},
    {"audio/x-ms-wma", "DLNA.ORG_PN=WMABASE;DLNA.ORG_OP=01;DLNA.ORG_CI=0"},
    {"audio/x-wav", "DLNA.ORG_PN=WAV;DLNA.ORG_OP=01;DLNA.ORG_CI=0"},
    {"image/jpeg", "DLNA.ORG_PN=JPEG_LRG"},
    {"image/png", "DLNA.ORG_PN=PNG_LRG"},
    {"image/gif", "DLNA.ORG_PN=GIF_LRG"},
    {"image/bmp", "DLNA.ORG_PN=BMP_LRG"},
    {"image/tiff", "DLNA.ORG_PN=TIFF_LRG"},
};

std::string lower(std::string text) {
    // The unsigned char parameter keeps bytes above 127 from reaching tolower as negative values,
    // which would be undefined behaviour.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

template <size_t N>
const char* find(const Row (&rows)[N], const std::string& key) {
    for (const Row& row : rows)
        if (key == row.key)
            return row.value;
    return nullptr;
}

bool contains(const HttpHeaders& headers, const char* name, const char* what, bool ignoreCase) {
    const std::string* value = headers.Get(name);
    if (!value)
        return false;
    return ignoreCase ? lower(*value).find(lower(what)) != std::string::npos : value->find(what) != std::string::npos;
}

}  // namespace

namespace UPnPProtocolInfo {

std::string MimeTypeOfName(const std::string& fileName) {
    const size_t dot = fileName.rfind('.');
    // "Song.MP3" looks up "mp3"; a name without a dot skips the table.
    const char* type = dot == std::string::npos ? nullptr : find(kMimeTypes, lower(fileName.substr(dot + 1)));
    return type ? type : "application/octet-stream";
}

std::string FourthField(const std::string& mimeType, const HttpHeaders& requestHeaders) {
    // The clients are tested before the table, so a console never gets a DLNA.ORG_PN profile name.
    if (contains(requestHeaders, "User-Agent", "XBox", true) || contains(requestHeaders, "User-Agent", "Xenon", true))
        return mimeType == "video/mp4" ? "DLNA.ORG_OP=01;DLNA.ORG_CI=0" : "*";
    if (contains(requestHeaders, "X-AV-Client-Info", "PLAYSTATION 3", false))
        return "DLNA.ORG_OP=01";
    const char* field = find(kDlnaFields, mimeType);
    return field ? field : "*";
}

std::string Of(const std::string& fileName, const HttpHeaders& requestHeaders) {
    const std::string mimeType = MimeTypeOfName(fileName);
    // "a.flac" for an ordinary client gives "http-get:*:audio/x-flac:*", as kDlnaFields has no row
    // for that type.
    return "http-get:*:" + mimeType + ":" + FourthField(mimeType, requestHeaders);
}

}  // namespace UPnPProtocolInfo
