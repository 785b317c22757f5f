// The DIDL-Lite items of a friend's songs and photos and the media URLs they
// hand out.

#include "ClientCache.h"
#include "FileTypeUtils.h"
#include "HttpUPnPExtension.h"
#include "HttpUPnPServer.h"
#include "UPnPProtocolInfo.h"
#include "UpnpDidl.h"
#include "XFile.h"

#include <charconv>
#include <cstdio>
#include <ctime>
#include <utility>
#include <vector>

namespace {

constexpr uint32_t kAlbumArtBit = 1u << 30;
// The players that read this suffix expect the flags parameter spelled so.
constexpr const char* kTranscodedSuffix = ";DLNA.ORG_CI=1;DNLA.ORG_FLAGS=21100000000000000000000000000000";
constexpr const char* kUnknown = "Unknown";

const std::string& orUnknown(const std::string& text) {
    static const std::string kUnknownText = kUnknown;
    return text.empty() ? kUnknownText : text;
}

// The identity of a file's item: its id (with the file id appended when
// asked), its parent, its reference to the all-items list and its class.
UpnpDidlObject itemOf(const XFile& file, const std::string& parentId, const std::string& objectId,
                      bool appendFileId, bool reference, const char* referencePrefix, const char* upnpClass) {
    UpnpDidlObject item;
    item.id = appendFileId ? objectId + "/" + std::to_string(file.id) : objectId;
    item.parentId = parentId;
    if (reference)
        item.refId = referencePrefix + std::to_string(file.id);
    item.upnpClass = upnpClass;
    return item;
}

std::string& appendNumber(std::string& out, uint32_t value) {
    char digits[16];
    return out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

// "http://<host>:<port><base>/<peer>/": what every media URL of one listing
// starts with.
std::string mediaUrlBase(const std::string& host, uint16_t port, const char* base, uint32_t peerId) {
    return "http://" + host + ":" + std::to_string(port) + base + "/" + std::to_string(peerId) + "/";
}

// "<file>.<extension>" after the base.
void appendMediaFile(std::string& url, uint32_t fileId, const char* extension) {
    appendNumber(url, fileId) += '.';
    url += extension;
}

std::string mediaUrl(const std::string& host, uint16_t port, const char* base, uint32_t peerId, uint32_t fileId,
                     const std::string& extension) {
    std::string url = mediaUrlBase(host, port, base, peerId);
    appendMediaFile(url, fileId, extension.c_str());
    return url;
}

}  // namespace

HttpUPnPExtension::TranscodedResource HttpUPnPExtension::TranscodedNumbers(const XMusic& music, XFileType source,
                                                                           const XMusicProfile& profile) {
    int64_t rate = music.bitrate;
    if (profile.requestedBitRate != 0 && rate > profile.requestedBitRate)
        rate = profile.requestedBitRate;
    int64_t size = rate / 8 * music.stoptime;
    if (profile.transcodeFudgeFactor != 0) {
        if (source == FILETYPE_M4A)
            size += profile.transcodeFudgeFactor * (size / 100);
        else
            size -= size / 100;
    }
    return {size, music.stoptime / 1000, rate * 1000 / 8};
}

int HttpUPnPExtension::ConvertSongsToDidl(const HttpRequest& request, const XFileList& files,
                                          const std::string& parentId, const std::string& objectId, std::string& didl,
                                          const HttpRequestContext& context, const std::string& filter, int& count,
                                          bool appendFileId, bool reference) const {
    const std::string host = _server.MediaHost(context.localAddress);
    if (host.empty())
        return HttpUPnPServer::kNoAddress;
    const uint16_t port = _server.GetPort();
    const uint16_t songPort = _server.Emulates() ? HttpUPnPServer::kEmulatedPlayPort : port;
    const char* songBase = _server.Emulates() ? HttpUPnPServer::kEmulatedPlayPath : HttpUPnPServer::kPlayPath;
    const UpnpDidlFilter didlFilter(filter);
    const std::string* agent = request.headers.Get("User-Agent");
    const XMusicProfile& profile = _cache.GetXMusicProfile(agent ? agent->c_str() : nullptr);

    const ClientCache::FriendConversion conversion = _cache.ConversionFor(_peerId);
    // A listing holds few file types: each one's protocol text (which reads
    // the request's header fields) is made once.
    std::vector<std::pair<std::string, std::string>> protocols;
    const auto protocolOf = [&](const std::string& dottedExtension) -> const std::string& {
        for (const auto& known : protocols)
            if (known.first == dottedExtension)
                return known.second;
        protocols.emplace_back(dottedExtension, UPnPProtocolInfo::Of(dottedExtension, request.headers));
        return protocols.back().second;
    };
    // One item is filled again for each song: its strings keep their
    // memory from song to song instead of a dozen allocations per item.
    UpnpDidlObject item;
    item.parentId = parentId;
    item.upnpClass = "object.item.audioItem.musicTrack";
    item.genres.resize(1);
    item.resources.resize(1);
    UpnpDidlResource& res = item.resources.front();
    const std::string songUrlBase = mediaUrlBase(host, songPort, songBase, _peerId);
    const std::string artUrlBase = mediaUrlBase(host, port, HttpUPnPServer::kAlbumArtPath, _peerId);
    std::string lastAlbum, lastArtist;
    // A song's item is some 700 bytes, more with long names: the answer
    // grows in place rather than through copies of itself into fresh
    // memory, and room reserved but not written is never faulted in.
    didl.reserve(didl.size() + files.size() * 1024);
    for (const std::unique_ptr<XFile>& file : files) {
        if (!file || file->GetMediaType() != XMEDIA_TYPE_MUSIC)
            continue;
        const XMusic& music = *file->Music();
        item.id = objectId;
        if (appendFileId)
            appendNumber(item.id += '/', file->id);
        item.refId.clear();
        if (reference)
            appendNumber(item.refId = "AllMusicSong/", file->id);
        item.title = orUnknown(music.name);
        item.artist = orUnknown(music.artist);
        item.creator = orUnknown(music.artist);
        item.genres.front() = orUnknown(music.genre);
        item.album = orUnknown(music.album);
        item.originalTrackNumber = music.tracknumber;
        item.date.clear();
        if (music.year != 0)
            appendNumber(item.date, music.year) += "-01-01";

        bool transcode = false, ownComputer = false;
        _cache.Transcode(*file, conversion, profile, transcode, ownComputer);
        const char* extension = nullptr;
        if (transcode) {
            extension = "mp3";
            (res.protocolInfo = protocolOf(".mp3")) += kTranscodedSuffix;
            const TranscodedResource numbers = TranscodedNumbers(music, file->fileType, profile);
            res.size = numbers.size;
            res.duration = numbers.durationSeconds;
            res.bitrate = numbers.bytesPerSecond;
        } else {
            extension = FileTypeUtils::MapFileTypeToFileExtension(file->fileType);
            res.protocolInfo = protocolOf(std::string(".") + extension);
            res.size = file->size;
            res.duration = music.stoptime / 1000;
            res.bitrate = static_cast<int64_t>(music.bitrate) * 125;
        }
        appendMediaFile(res.uri = songUrlBase, file->id, extension);

        // One album's songs share one picture: clients fetch it once.
        if (item.albumArtUri.empty() || music.album != lastAlbum || music.artist != lastArtist) {
            appendMediaFile(item.albumArtUri = artUrlBase, file->id | kAlbumArtBit, "jpg");
            lastAlbum = music.album;
            lastArtist = music.artist;
        }

        const int rc = UpnpDidl::Write(item, didlFilter, didl);
        if (rc != 0)
            return rc;
        ++count;
    }
    return 0;
}

int HttpUPnPExtension::ConvertPhotosToDidl(const HttpRequest& request, const XFileList& files,
                                           const std::string& parentId, const std::string& objectId,
                                           std::string& didl, const HttpRequestContext& context,
                                           const std::string& filter, int& count, bool appendFileId,
                                           bool reference) const {
    const std::string host = _server.MediaHost(context.localAddress);
    if (host.empty())
        return HttpUPnPServer::kNoAddress;
    const uint16_t port = _server.GetPort();
    const std::string thumbnailBase = _server.ThumbnailBaseUrl(host);
    const UpnpDidlFilter didlFilter(filter);
    for (const std::unique_ptr<XFile>& file : files) {
        if (!file || file->GetMediaType() != XMEDIA_TYPE_PHOTO)
            continue;
        const XPhoto& photo = *file->Photo();
        UpnpDidlObject item = itemOf(*file, parentId, objectId, appendFileId, reference, "AllPhotosPhoto/",
                                     "object.item.imageItem.photo");
        item.title = orUnknown(photo.title);
        const time_t taken = photo.dateTaken;
        struct tm utc {};
        if (gmtime_r(&taken, &utc)) {
            char date[32];
            std::snprintf(date, sizeof date, "%4d-%02d-%02d", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday);
            item.date = date;
        }
        const std::string extension = FileTypeUtils::MapFileTypeToFileExtension(file->fileType);
        item.albumArtUri = thumbnailBase + "/" + std::to_string(_peerId) + "/" + std::to_string(file->id) + "." +
                           extension + "?imageSize=smallImage";
        UpnpDidlResource res;
        res.uri = mediaUrl(host, port, HttpUPnPServer::kViewPath, _peerId, file->id, extension);
        res.protocolInfo = UPnPProtocolInfo::Of("." + extension, request.headers);
        // No size: the friend makes every picture anew for the player, so
        // the size of what the URL serves is known only once it is made.
        res.resolution = std::to_string(photo.width) + "x" + std::to_string(photo.height);
        res.colorDepth = photo.depth;
        item.resources.push_back(res);

        const int rc = UpnpDidl::Write(item, didlFilter, didl);
        if (rc != 0)
            return rc;
        ++count;
    }
    return 0;
}
