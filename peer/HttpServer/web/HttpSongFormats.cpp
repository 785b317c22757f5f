// The song documents and playlists of HttpRequestHandler.

#include "HttpRequestHandler.h"

#include "ClientCache.h"
#include "FileTypeUtils.h"
#include "HttpXmlElement.h"
#include "XFile.h"

namespace {

// The XSPF version 1 namespace.
constexpr const char* kXspfNamespace = "http://xspf.org/ns/0/";

// Both halves matter: the loops below dereference file->music straight after this test, so a
// record typed as music but without its music data has to be skipped too.
bool isMusic(const XFile& file) { return file.GetMediaType() == XMEDIA_TYPE_MUSIC && file.music; }

// A friend's text on one line of a PLS or M3U playlist: a line break in it
// would start an entry of the friend's choosing, so control characters
// become spaces.
std::string oneLine(const std::string& text) {
    std::string line = text;
    // The cast keeps UTF-8 text intact: where char is signed, bytes from 0x80 up are negative and
    // would pass the "< 0x20" test, turning accented letters into spaces.
    for (char& c : line)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = ' ';
    return line;
}

}  // namespace

std::string HttpRequestHandler::FormatSongResponse(uint32_t peerId, const XFileList& files, const std::string* title,
                                                   const std::string* searchTerm) {
    std::unique_ptr<HttpXmlElement> root = FriendRoot("Songs", peerId);
    if (title) {
        root->SetAttribute("DisplayContainer", *title);
        // The name goes out twice, as it reads and as URLs carry it: "Search Songs" becomes
        // "Search%20Songs" here. The songs below pair their Display fields with encoded ones in
        // the same way.
        root->SetAttribute("Container", EncodeName(*title));
    }
    if (searchTerm)
        root->SetAttribute("SearchTerm", *searchTerm);
    for (const auto& file : files) {
        if (!isMusic(*file))
            continue;
        const XMusic& music = *file->music;
        // AddText and AddNumber return the element they are called on, not the new child, so the
        // whole chain fills this one Song.
        root->AddChild("Song")
            .AddText("DisplayTitle", music.name)
            .AddText("Title", EncodeName(music.name))
            .AddText("DisplayArtist", music.artist)
            .AddText("Artist", EncodeName(music.artist))
            .AddText("DisplayGenre", music.genre)
            .AddText("Genre", EncodeName(music.genre))
            .AddText("DisplayAlbum", music.album)
            .AddText("Album", EncodeName(music.album))
            .AddNumber("TrackNumber", music.tracknumber)
            .AddNumber("Size", file->size)
            .AddNumber("Id", file->id);
    }
    return root->Serialize();
}

std::string HttpRequestHandler::FormatSongPlaylist(const HttpRequest& request, const HttpRequestContext& context,
                                                   const XMusicProfile& profile, uint32_t peerId,
                                                   const XFileList& files) {
    const std::string playBase = ServerAddress(request, context) + "/Play/" + std::to_string(peerId) + "/";
    // Looked up once per playlist, since the friend is the same for every entry; playUrl captures
    // it by reference.
    const ClientCache::FriendConversion conversion = GetClientCache().ConversionFor(peerId);
    auto playUrl = [&](const XFile& file) {
        bool transcode = false;
        bool ownComputer = false;
        // Only the returned type is used: the extension in the URL names the format Transcode
        // picks for this player's profile, which need not be the format of the friend's file. The
        // two flags merely receive its other results.
        const XFileType type = GetClientCache().Transcode(file, conversion, profile, transcode, ownComputer);
        return playBase + std::to_string(file.id) + "." + FileTypeUtils::MapFileTypeToFileExtension(type);
    };
    const std::string format = GetParameter(request, "format");
    std::string text;
    if (format == "pls") {
        text = "[playlist]\r\nNumberOfEntries=" + std::to_string(files.size()) + "\r\n\r\n";
        size_t entry = 0;
        for (const auto& file : files) {
            ++entry;
            if (!isMusic(*file))
                continue;
            const std::string number = std::to_string(entry);
            text += "File" + number + "=" + playUrl(*file) + "\r\n";
            text += "Title" + number + "=" + oneLine(file->music->name) + "\r\n";
            // stoptime is in milliseconds and PLS wants whole seconds; the integer division drops
            // the rest, so 215900 gives 215.
            text += "Length" + number + "=" + std::to_string(file->music->stoptime / 1000) + "\r\n\r\n";
        }
        return text + "Version=2\r\n";
    }
    if (format == "m3u") {
        text = "#EXTM3U\r\n";
        for (const auto& file : files) {
            if (!isMusic(*file))
                continue;
            const XMusic& music = *file->music;
            // Artist and name share the comment line that precedes the URL, so both go through
            // oneLine; a line break in either would be read as a new entry.
            text += "#EXTINF:" + std::to_string(music.stoptime / 1000) + "," + oneLine(music.artist) + " - " + oneLine(music.name) +
                    "\r\n" + playUrl(*file) + "\r\n";
        }
        return text;
    }
    // Every format other than "pls" and "m3u" ends here, an absent one included. Names need no
    // oneLine, because the serialiser escapes them, and the duration stays in milliseconds as XSPF
    // defines it.
    HttpXmlElement playlist("playlist");
    playlist.SetAttribute("version", "1");
    playlist.SetAttribute("xmlns", kXspfNamespace);
    HttpXmlElement& tracks = playlist.AddChild("trackList");
    for (const auto& file : files) {
        if (!isMusic(*file))
            continue;
        const XMusic& music = *file->music;
        tracks.AddChild("track")
            .AddText("title", music.name)
            .AddText("location", playUrl(*file))
            .AddText("creator", music.artist)
            .AddText("album", music.album)
            .AddNumber("duration", music.stoptime)
            .AddNumber("trackNum", music.tracknumber);
    }
    return playlist.Serialize();
}

void HttpRequestHandler::RequestHostPort(const HttpRequest& request, const HttpRequestContext& context,
                                         std::string& host, uint16_t& port) {
    HttpUrl url;
    const std::string* header = request.headers.Get("Host");
    // A "/", "?" or "#" would end the host part early, so that "name/x" would parse as host "name"
    // with a path. Such a header counts as unusable and the connection's own address is taken
    // instead.
    if (header && !header->empty() && header->find_first_of("/?#") == std::string::npos &&
        url.Parse("http://" + *header)) {
        host = url.host;
        port = url.port;
        return;
    }
    host = context.localAddress;
    port = static_cast<uint16_t>(context.localPort);
}

std::string HttpRequestHandler::ServerAddress(const HttpRequest& request, const HttpRequestContext& context) {
    std::string host;
    uint16_t port = 0;
    RequestHostPort(request, context, host, port);
    // The port is written even when it is 80, and no slash follows it; callers append a path that
    // starts with one.
    return "http://" + host + ":" + std::to_string(port);
}
