// The answers that stream a friend's song, photo or album art to a local
// player: the player's profile decides whether the friend converts the file;
// the answer gets its status, range, length and type, the header fields
// players and DLNA clients expect, and its body comes from the content cache.

#include "ClientCache.h"
#include "ClientContentCache.h"
#include "ConfigManager.h"
#include "FileTypeUtils.h"
#include "FriendPlayback.h"
#include "HttpByteRange.h"
#include "HttpOutcome.h"
#include "HttpServerBase.h"
#include "HttpStreams.h"
#include "Id3v1Tag.h"
#include "PlatinumOutputStreamWrapper.h"
#include "UPnPProtocolInfo.h"
#include "VekTrace.h"
#include "XFile.h"
#include "XProfile.h"

#include <algorithm>
#include <cstdlib>
#include <string>

namespace {

constexpr uint32_t kAlbumArtIdBit = 0x40000000;
// The PLAYSTATION 3 probe asks for at most this many bytes before the end.
constexpr int64_t kPlaystationProbeSpan = 138;
constexpr const char* kConvertedContentFeatures = "DLNA.ORG_PN=MP3;DLNA.ORG_OP=01;DLNA.ORG_CI=1";

// A friend makes every picture (photo, thumbnail, album art) anew for the
// player's size: its length is known only at its end, whatever the stored
// file's size says. The answer goes chunked where the player takes that
// (and the request speaks HTTP/1.1), else it ends with the connection. Its
// bytes are not known before they come, so no range of them is offered.
void sendsImageOfUnknownLength(const HttpRequest& request, HttpResponse& response,
                               PlatinumOutputStreamWrapper& wrapper, bool chunkingSupported) {
    HttpHeaders& headers = response.Headers();
    headers.Remove("Content-Length");
    headers.Set("Accept-Ranges", "none");
    if (chunkingSupported && request.version >= 11) {
        headers.Set("Transfer-Encoding", "chunked");
        wrapper.SetChunked(true);
    }
}

bool dlnaTesting() { return TheConfig && TheConfig->GetXmlDefaults().ClientConfig.DLNATesting; }

void partialContent(HttpResponse& response, int64_t first, int64_t last, int64_t total) {
    response.SetStatus(206, "Partial Content");
    response.Headers().Set("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                                                std::to_string(total));
}

uint32_t decimalField(const HttpQuery& query, const char* name) {
    const std::string value = query.GetOr(name);
    if (value.empty() || value.size() > 9 || value.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    return static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
}

// What a music answer works with (the names of the range arithmetic).
struct MusicValues {
    uint32_t length = 0;  // L, the length the player is told the song has
    // The range as the player wrote it (the probes go by it), and what the
    // one range rule selects of the L bytes.
    HttpByteRange::Written asked;
    HttpByteRange::Selection selection;
    uint32_t toSend = 0;  // N
};

// The single range the player wrote, when it wrote one.
HttpByteRange::Written askedRange(const HttpRequest& request) {
    std::vector<HttpByteRange::Written> ranges;
    const std::string* header = request.headers.Get("Range");
    if (header && HttpByteRange::Parse(*header, ranges) && ranges.size() == 1)
        return ranges.front();
    return HttpByteRange::Written();
}

bool isId3Probe(const std::string* agent, const MusicValues& v) {
    if (!agent)
        return false;
    const int64_t last = static_cast<int64_t>(v.length) - 1;
    if (*agent == "PLAYSTATION 3")
        return v.asked.first >= 0 && v.asked.last >= 0 && v.asked.last == last &&
               last - v.asked.first <= kPlaystationProbeSpan;
    return *agent == "Sonos" && v.asked.first >= 0 && v.asked.last < 0 &&
           v.asked.first == static_cast<int64_t>(v.length) - 128;
}

// The DLNA fields; false when the request was answered with an error.
bool addDlnaFields(const HttpRequest& request, HttpResponse& response, const XFile& file, bool convert) {
    HttpHeaders& headers = response.Headers();
    const std::string* mode = request.headers.Get("transferMode.dlna.org");
    if (mode && *mode != "Streaming") {
        HttpAnswerOutcome(response, HttpOutcome::kNotAcceptable);
        return false;
    }
    headers.Set("transferMode.dlna.org", "Streaming");
    headers.Set("scmsFlag.dlna.org", "11");
    if (const std::string* features = request.headers.Get("getContentFeatures.dlna.org")) {
        if (*features != "1") {
            HttpAnswerOutcome(response, HttpOutcome::kBadRequest);
            return false;
        }
        if (convert) {
            headers.Set("contentFeatures.dlna.org", kConvertedContentFeatures);
        } else {
            const std::string name = std::string(".") + FileTypeUtils::MapFileTypeToFileExtension(file.fileType);
            const std::string info = UPnPProtocolInfo::Of(name, request.headers);
            const long colon = static_cast<long>(info.rfind(':'));
            VEK_ASSERT(colon != -1);
            if (colon != -1)
                headers.Set("contentFeatures.dlna.org", info.substr(static_cast<size_t>(colon) + 1));
        }
    }
    if (request.headers.Has("TimeSeekRange.dlna.org")) {
        HttpAnswerOutcome(response, HttpOutcome::kNotAcceptable);
        return false;
    }
    return true;
}

}  // namespace

std::shared_ptr<HttpRingBuffer> HttpServerBase::MakeStreamRing() {
    const uint64_t cacheBytes = static_cast<uint64_t>(_contentCache.GetMaxCacheSizeMB()) * 1024 * 1024;
    if (cacheBytes > kStreamRingSize) {
        if (auto ring = HttpRingBuffer::InFile(_contentCache.GetDatabaseFolder().ToStdString(), cacheBytes))
            return ring;
        VEK_WARNING("HttpServerBase: no stream file in the content cache's folder; a paused player slows its friend");
    }
    return std::make_shared<HttpRingBuffer>(kStreamRingSize);
}

int HttpServerBase::SendRemoteFile(const HttpRequest& request, HttpResponse& response,
                                   const HttpRequestContext& context, const std::shared_ptr<HttpOutputStream>& body,
                                   uint32_t peerId, const Peer& peer, const XFile& file) {
    // A song's play warms the link itself, as its first step.
    if (file.GetMediaType() == XMEDIA_TYPE_MUSIC)
        return SendRemoteMusicFile(request, response, context, body, peerId, peer, file);
    PreCreateClientConnection(peer);
    switch (file.GetMediaType()) {
    case XMEDIA_TYPE_PHOTO:
        return SendRemotePhotoFile(request, response, context, body, peerId, peer, file);
    default:
        VEK_ASSERT(false);
        return -1;
    }
}

int HttpServerBase::SendRemoteMusicFile(const HttpRequest& request, HttpResponse& response,
                                        const HttpRequestContext& /*context*/,
                                        const std::shared_ptr<HttpOutputStream>& body, uint32_t peerId,
                                        const Peer& peer, const XFile& file) {
    const std::string* agent = request.headers.Get("User-Agent");
    const SongPlay play = _playback.Open(peerId, peer, file, agent);
    const XMusic& music = play.Music();
    const bool convert = play.Converted();
    const bool twoByteProbe = !play.Profile().isDefault && play.Profile().twoByteHack;

    MusicValues v;
    v.length = play.Length();
    // A converted song is made as it is sent: the player is told L bytes and
    // gets exactly L (the conversion's end cut off or filled up), so a range
    // is a range of those L bytes, its start a point in time of the song.
    v.asked = askedRange(request);
    v.selection = HttpByteRange::Select(request.headers, play.RangeBase());
    if (v.selection.outcome == HttpByteRange::Outcome::kUnsatisfiable) {
        HttpAnswerOutcome(response, HttpOutcome::kRangeNotSatisfiable);
        response.Headers().Set("Content-Range", v.selection.ContentRange());
        return 0;
    }
    v.toSend = static_cast<uint32_t>(v.selection.Length());

    if (twoByteProbe && v.asked.first == 0 && v.asked.last == 1) {
        partialContent(response, 0, 1, static_cast<int64_t>(v.selection.size));
        response.SetContentType("text/html");
        response.SetBody("ID");
        return 0;
    }
    if (isId3Probe(agent, v)) {
        // The tag stands for the song's last bytes: the answer is the part
        // of it the range reaches.
        const std::string tag = Id3v1Tag::Render(music.name, music.artist, music.album);
        const int64_t end = v.length;
        const int64_t from = std::max<int64_t>(v.asked.first, end - static_cast<int64_t>(tag.size()));
        partialContent(response, from, end - 1, end);
        response.SetContentType("audio/mpeg");
        response.SetBody(tag.substr(tag.size() - static_cast<size_t>(end - from)));
        return 0;
    }

    response.SetContentType(play.ContentType());
    SetCommonResponse(response, false);
    if (dlnaTesting() && !request.headers.Has("Host")) {
        HttpAnswerOutcome(response, HttpOutcome::kBadRequest);
        return 0;
    }
    if (request.headers.Has("Icy-MetaData")) {
        response.Headers().Set("icy-name", music.artist + " - " + music.name);
        response.Headers().Set("icy-br", std::to_string(play.BitRate()));
    }
    if (!addDlnaFields(request, response, file, convert))
        return 0;

    if (v.selection.outcome == HttpByteRange::Outcome::kPart || (dlnaTesting() && v.selection.asked)) {
        const SongStart start = play.StartAt(static_cast<uint32_t>(v.selection.first));
        VEK_INFO("SetContentRange() Skip %d Size %d Total %d", static_cast<int>(start.handedOn),
                 static_cast<int>(v.toSend), static_cast<int>(start.handedOn + v.toSend));
        response.SetStatus(206, "Partial Content");
        response.Headers().Set("Content-Range", v.selection.ContentRange());
    }
    response.Headers().Set("Content-Length", std::to_string(v.toSend));

    if (request.method == "HEAD") {
        if (dlnaTesting())
            play.WarmListedLink();
        return 0;
    }

    // The declared length holds: the body stops at N whatever the friend
    // sends; a conversion that ends short is filled up to it.
    auto budgeted = std::make_unique<PlatinumOutputStreamWrapper>(body, v.toSend);
    budgeted->SetFillToBudget(convert);
    std::unique_ptr<CacheOutputStream> wrapper = std::move(budgeted);
    // A part the player asked for (206) is no new play: only the answer of
    // the whole song announces it.
    if (!play.Deliver(wrapper, static_cast<uint32_t>(v.selection.first), response.GetStatus() == 200))
        HttpAnswerOutcome(response, HttpOutcome::kNotFound);
    return 0;
}

bool HttpServerBase::PhotoIsConverted(const XPhotoProfile& profile, const XFile& photo) {
    const std::vector<XFileType>& formats = profile.fileFormatsSupported;
    const bool accepted = std::find(formats.begin(), formats.end(), photo.fileType) != formats.end();
    const XPhoto* sizes = photo.Photo();
    return !(accepted && sizes && sizes->height <= profile.maxHeight && sizes->width <= profile.maxWidth);
}

int HttpServerBase::SendRemotePhotoFile(const HttpRequest& request, HttpResponse& response,
                                        const HttpRequestContext& /*context*/,
                                        const std::shared_ptr<HttpOutputStream>& body, uint32_t peerId,
                                        const Peer& peer, const XFile& file) {
    const HttpQuery query(request.url.query);
    const std::string imageSize = query.GetOr("imageSize");
    const std::string* agent = request.headers.Get("User-Agent");
    const XPhotoProfile& playerProfile =
        _clientCache.GetXPhotoProfile(agent ? agent->c_str() : nullptr, imageSize.c_str());
    XPhotoProfile custom(playerProfile);
    bool useCustom = false;
    if (imageSize == "customImage") {
        custom.maxWidth = decimalField(query, "width");
        custom.maxHeight = decimalField(query, "height");
        useCustom = custom.maxWidth != 0 && custom.maxHeight != 0;
    }
    const XPhotoProfile& profile = useCustom ? custom : playerProfile;

    const std::vector<XFileType>& formats = profile.fileFormatsSupported;
    const bool accepted = std::find(formats.begin(), formats.end(), file.fileType) != formats.end();
    if (accepted)
        SetContentTypeBasedOnExtension(response, file);
    else
        response.SetContentType("image/jpeg");
    SetCommonResponse(response, false);
    const bool convert = PhotoIsConverted(profile, file);
    auto wrapper = std::make_unique<PlatinumOutputStreamWrapper>(body, -1);
    sendsImageOfUnknownLength(request, response, *wrapper, profile.chunkingSupported);
    std::unique_ptr<CacheOutputStream> stream = std::move(wrapper);
    if (!_contentCache.AsyncWriteXFileToOutputStream(stream, peerId, peer, file, convert, profile, 0, 0))
        HttpAnswerOutcome(response, HttpOutcome::kNotFound);
    return 0;
}

int HttpServerBase::SendRemoteAlbumArtFile(const HttpRequest& request, HttpResponse& response,
                                           const HttpRequestContext& /*context*/,
                                           const std::shared_ptr<HttpOutputStream>& body, uint32_t peerId,
                                           const Peer& peer, const XFile& file) {
    VEK_ASSERT(file.id & kAlbumArtIdBit);
    const std::string* agent = request.headers.Get("User-Agent");
    const XMusicProfile& playerProfile = _clientCache.GetXMusicProfile(agent ? agent->c_str() : nullptr);
    const XMusic& music = *file.Music();
    if (playerProfile.maxAlbumArtSize == 0 || music.albumartsize == 0) {
        VEK_DEBUG("Album Art not found : Client Size(%d), Album Art Size(%d)",
                  static_cast<int>(playerProfile.maxAlbumArtSize), static_cast<int>(music.albumartsize));
        HttpAnswerOutcome(response, HttpOutcome::kNotFound);
        return 0;
    }
    response.SetContentType("image/jpeg");
    SetCommonResponse(response, false);
    auto wrapper = std::make_unique<PlatinumOutputStreamWrapper>(body, -1);
    sendsImageOfUnknownLength(request, response, *wrapper, false);
    std::unique_ptr<CacheOutputStream> stream = std::move(wrapper);
    XMusicProfile profile;
    profile.maxAlbumArtSize = playerProfile.maxAlbumArtSize;
    profile.albumArtOnly = true;
    if (!_contentCache.AsyncWriteXFileToOutputStream(stream, peerId, peer, file, true, profile, 0, 0))
        HttpAnswerOutcome(response, HttpOutcome::kNotFound);
    return 0;
}
