/*
 * Checks the whole protocol info string that UPnPProtocolInfo::Of gives for a file name and a
 * client's request headers. Each row of one table becomes a call, with its header columns turned
 * into HttpHeaders first, and the result is compared exactly, so a changed order of fields fails
 * too.
 */
#include "UPnPProtocolInfo.h"

#include <gtest/gtest.h>

namespace {

// A null name gives empty headers, the case of a client that says nothing about itself.
HttpHeaders Client(const char* name, const char* value) {
    HttpHeaders headers;
    if (name)
        headers.Set(name, value);
    return headers;
}

TEST(UPnPProtocolInfoTest, ByExtensionAndClient) {
    struct Case {
        // A bare extension or a whole name. "song.M4A" must give audio/mp4, so case does not
        // matter, and a name without a dot falls back to application/octet-stream.
        const char* file;
        const char* header;
        const char* value;
        // The same .mp3 gives three DLNA fields by default, only DLNA.ORG_OP=01 for the console
        // and a bare * for the Xbox row.
        const char* expected;
    } cases[] = {
        {".mp3", nullptr, nullptr, "http-get:*:audio/mpeg:DLNA.ORG_PN=MP3;DLNA.ORG_OP=01;DLNA.ORG_CI=0"},
        {"song.M4A", nullptr, nullptr, "http-get:*:audio/mp4:DLNA.ORG_PN=AAC_ISO_320;DLNA.ORG_OP=01;DLNA.ORG_CI=0"},
        {".wma", nullptr, nullptr, "http-get:*:audio/x-ms-wma:DLNA.ORG_PN=WMABASE;DLNA.ORG_OP=01;DLNA.ORG_CI=0"},
        {".wav", nullptr, nullptr, "http-get:*:audio/x-wav:DLNA.ORG_PN=WAV;DLNA.ORG_OP=01;DLNA.ORG_CI=0"},
        {".jpg", nullptr, nullptr, "http-get:*:image/jpeg:DLNA.ORG_PN=JPEG_LRG"},
        {".png", nullptr, nullptr, "http-get:*:image/png:DLNA.ORG_PN=PNG_LRG"},
        {".gif", nullptr, nullptr, "http-get:*:image/gif:DLNA.ORG_PN=GIF_LRG"},
        {".bmp", nullptr, nullptr, "http-get:*:image/bmp:DLNA.ORG_PN=BMP_LRG"},
        {".tif", nullptr, nullptr, "http-get:*:image/tiff:DLNA.ORG_PN=TIFF_LRG"},
        {".flac", nullptr, nullptr, "http-get:*:audio/x-flac:*"},
        {"noextension", nullptr, nullptr, "http-get:*:application/octet-stream:*"},
        {".mp3", "User-Agent", "Xbox/2.0.4548.0 UPnP/1.0", "http-get:*:audio/mpeg:*"},
        {".mp4", "User-Agent", "XENON renderer", "http-get:*:video/mp4:DLNA.ORG_OP=01;DLNA.ORG_CI=0"},
        {".mp3", "X-AV-Client-Info", "av=5.0; cn=\"Sony\"; mn=\"PLAYSTATION 3\"", "http-get:*:audio/mpeg:DLNA.ORG_OP=01"},
        // The console's name is compared as it is written.
        {".mp3", "X-AV-Client-Info", "mn=\"playstation 3\"",
         "http-get:*:audio/mpeg:DLNA.ORG_PN=MP3;DLNA.ORG_OP=01;DLNA.ORG_CI=0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(UPnPProtocolInfo::Of(c.file, Client(c.header, c.value)), c.expected) << c.file << " " << (c.value ? c.value : "");
}

}  // namespace
