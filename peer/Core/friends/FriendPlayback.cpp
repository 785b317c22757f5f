/*
 * Decides how a friend's song reaches a local player and starts its delivery. Opening a play warms
 * the link, then settles conversion, bit rate and told length in that order, since each depends on
 * the one before. The play keeps these decisions and turns a byte position into a start for the
 * content cache. Delivery passes back through the playback object, which hands over the stream and
 * announces a whole song once the cache has accepted it.
 */
#include "FriendPlayback.h"

#include "CacheOutputStream.h"
#include "ClientCache.h"
#include "ClientContentCache.h"
#include "FileTypeUtils.h"
#include "FriendSongMessages.h"
#include "MetricsUtils.h"
#include "PeerClientEvents.h"
#include "PeerMain.h"
#include "VekTrace.h"
#include "XFile.h"

#include <algorithm>

namespace {

// Fraction of a converted song a start position is given in.
constexpr double kScaledPositionUnits = 32767.0;

// Clamps before the cast, because converting a double outside the range of uint32_t is undefined.
uint32_t truncated(double value) { return static_cast<uint32_t>(std::min(std::max(value, 0.0), 4294967295.0)); }

uint32_t estimatedLength(const XFile& file, const XMusic& music, const XMusicProfile& profile, bool convert,
                         uint32_t bitRate) {
    // Kbit/s divided by 8 is bytes per millisecond, the unit of stoptime: 128 kbit/s over 200000
    // ms gives 3200000 bytes.
    uint32_t length = convert ? (bitRate / 8) * music.stoptime : file.size;
    // The stored file's type decides the direction, even for a converted song. With factor 5,
    // those 3200000 bytes become 3520000 for M4A or ALAC; other types lose one percent, 3168000,
    // whatever the factor's size.
    if (profile.transcodeFudgeFactor != 0) {
        if (file.fileType == FILETYPE_M4A || file.fileType == FILETYPE_ALAC)
            length += 2 * static_cast<uint32_t>(profile.transcodeFudgeFactor) * (length / 100);
        else
            length -= length / 100;
    }
    return length;
}

}  // namespace

const XMusic& SongPlay::Music() const { return *_song.Music(); }

// The stored size is used rather than _length, which the fudge factor may have moved away from the
// real number of bytes.
uint32_t SongPlay::RangeBase() const { return _converted ? _length : _song.size; }

std::string SongPlay::ContentType() const {
    return _converted ? "audio/mpeg" : FileTypeUtils::MapFileTypeToContentType(_song.fileType);
}

// With a told length of 3200000 and a song of 200000 ms, byte 1600000 is fraction 0.5: 100 seconds
// and 16383 units. A told length of 0 starts at the beginning.
SongStart SongPlay::StartAt(uint32_t first) const {
    SongStart start;
    if (!_converted) {
        start.handedOn = first;
        return start;
    }
    // A converted song is made as it is sent: a start within its told length
    // is a point in time of the song.
    const double fraction = _length == 0 ? 0.0 : static_cast<double>(first) / _length;
    start.seconds = truncated(fraction * Music().stoptime / 1000.0);
    start.handedOn = truncated(fraction * kScaledPositionUnits);
    return start;
}

bool SongPlay::Deliver(std::unique_ptr<CacheOutputStream>& body, uint32_t first, bool whole) const {
    return _playback.deliver(*this, body, StartAt(first), whole);
}

void SongPlay::WarmListedLink() const { _playback.warmListedLink(*this); }

bool FriendPlayback::WarmLink(const Peer& friendPeer) {
    if (!_contentCache.PreCreateClientProcessor(friendPeer)) {
        VEK_ERROR("PreCreateClientConnection: could not start client processor");
        return false;
    }
    return true;
}

SongPlay FriendPlayback::Open(uint32_t friendId, const Peer& friendPeer, const XFile& song,
                              const std::string* userAgent) {
    // The result is ignored on purpose of the flow: a song the cache holds can play without a
    // link.
    WarmLink(friendPeer);
    // The song must carry its music part, as the pointer is dereferenced unchecked.
    const XMusic& music = *song.Music();
    const char* agent = userAgent ? userAgent->c_str() : nullptr;
    SongPlay play(*this, friendId, friendPeer, song, _clientCache.GetXMusicProfile(agent));
    const XMusicProfile& profile = play._profile;
    bool isLocal = false;
    _clientCache.Transcode(song, friendId, profile, play._converted, isLocal);
    if (agent)
        VEK_INFO("HttpServerBase::SendRemoteFile: User Agent %s will %stranscode", agent,
                 play._converted ? "" : "not ");
    MetricsUtils::SetPlayer(profile.playerName.c_str());
    MetricsUtils::SetPlayerUserAgent(agent);
    MetricsUtils::SetLastPlayedTime();

    // Clearing isLocal makes an unconverted FLAC song take the capped bit rate below.
    if (song.fileType == FILETYPE_FLAC)
        isLocal = false;
    // For a song of 320 and a profile asking 128, an unconverted local one keeps 320 and the
    // others get 128; a song of 96 stays at 96.
    play._bitRate = !play._converted && isLocal ? music.bitrate
                                                : std::min<uint32_t>(music.bitrate, profile.requestedBitRate);
    play._length = estimatedLength(song, music, profile, play._converted, play._bitRate);
    return play;
}

void FriendPlayback::warmListedLink(const SongPlay& play) {
    Peer known;
    const bool found = _clientCache.GetPeerServerNameById(play._friendId, known);
    VEK_ASSERT(found && "_clientCache.GetPeerServerNameById(peerId, peer)");
    WarmLink(found ? known : play._friend);
}

bool FriendPlayback::deliver(const SongPlay& play, std::unique_ptr<CacheOutputStream>& body, const SongStart& start,
                             bool whole) {
    std::unique_ptr<XProfile> deliveryProfile;
    if (play._converted) {
        // The bit rate is set in a copy, because the play only refers to the catalogue cache's
        // profile, which other plays may use.
        auto copy = std::make_unique<XMusicProfile>(play._profile);
        copy->requestedBitRate = play._bitRate;
        deliveryProfile = std::move(copy);
    } else {
        deliveryProfile = std::make_unique<XProfile>();
    }
    if (!_contentCache.AsyncWriteXFileToOutputStream(body, play._friendId, play._friend, play._song, play._converted,
                                                     *deliveryProfile, start.seconds, start.handedOn))
        return false;
    // Reached only after the cache accepted the stream, so a refused or partial play is not
    // announced.
    if (whole)
        announce(play);
    return true;
}

void FriendPlayback::announce(const SongPlay& play) {
    PeerClientMusicEvent event;
    event.peerName = play._friend.screenName;
    event.music = play.Music();
    PeerSignals::_gSignals.PeerClientMusicEvent.Emit(event);
    // The account session, below the engine, gets the friend's message in
    // its chat form.
    FriendSongMessages().Emit({event.peerName, event.ToChatBody()});
}
