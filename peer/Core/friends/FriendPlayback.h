#pragma once
// Playing a friend's song to a local player, the engine's side of it: the
// player's profile decides whether the friend converts the song and at what
// bit rate, which gives the length the player is told; the play is recorded
// for the usage report, the friend's link is started, the delivery from the
// content cache begun, and a play of the whole song announced to the friend.
// A local server asks it once per song: the play it opens is the song's
// source, which tells the length and type and delivers the bytes from where
// the player's range starts. The server keeps to HTTP (the range, the
// probes, the header fields, writing the answer).

#include "XProfile.h"

#include <cstdint>
#include <memory>
#include <string>

class CacheOutputStream;
class ClientCache;
class ClientContentCache;
class FriendPlayback;
class Peer;
class XFile;
class XMusic;

// Where a delivery starts in what the friend sends.
struct SongStart {
    // For a converted song, the start as a time of the song; 0 otherwise.
    uint32_t seconds = 0;
    // A byte offset for a song sent as stored; for a converted song the
    // start as a fraction of the song in units of 1/32767 (the friend's
    // converter reads it so, and the content cache compares it with the
    // friend's answer as it is).
    uint32_t handedOn = 0;
};

// One play of a friend's song: what was decided for it and the source of its
// bytes. It refers to the request's friend and song, to the catalogue cache's
// profile and to the engine's playback: it lives no longer than the request
// that opened it.
class SongPlay {
public:
    const XFile& Song() const { return _song; }
    const XMusic& Music() const;
    // The player's profile, as the catalogue cache chose it by its name.
    const XMusicProfile& Profile() const { return _profile; }
    // Whether the friend converts the song (to MP3) rather than send it as stored.
    bool Converted() const { return _converted; }
    // The bit rate the song reaches the player at, kbit/s.
    uint32_t BitRate() const { return _bitRate; }
    // The length the player is told the song has: the stored file's size, or
    // for a converted song an estimate from its duration and bit rate; either
    // one corrected by the player's fudge factor.
    uint32_t Length() const { return _length; }
    // The bytes a player's range selects from: the told length of a converted
    // song (made as it is sent, cut off or filled up to exactly that), the
    // stored file's bytes otherwise.
    uint32_t RangeBase() const;
    // The media type of the bytes the player gets.
    std::string ContentType() const;
    // Where a delivery from byte `first` of the range base starts.
    SongStart StartAt(uint32_t first) const;

    // Delivers the song into `body` from byte `first` of the range base.
    // True: the content cache took `body` and closes it when the delivery
    // ends; a play of the whole song (`whole`: not a part the player asked
    // for) is then announced to the friend. False: nothing started (the
    // friend is offline and the cache does not hold the song, or the link
    // refused the request) and the caller keeps `body`.
    bool Deliver(std::unique_ptr<CacheOutputStream>& body, uint32_t first, bool whole) const;

    // Warms the link of the friend the catalogue lists under the play's id
    // (the play's friend when it lists none), as a DLNA test run wants for a
    // request that only asks what it would get.
    void WarmListedLink() const;

private:
    friend class FriendPlayback;
    SongPlay(FriendPlayback& playback, uint32_t friendId, const Peer& friendPeer, const XFile& song,
             const XMusicProfile& profile)
        : _playback(playback), _friendId(friendId), _friend(friendPeer), _song(song), _profile(profile) {}

    FriendPlayback& _playback;
    uint32_t _friendId;
    const Peer& _friend;
    const XFile& _song;
    const XMusicProfile& _profile;
    bool _converted = false;
    uint32_t _bitRate = 0;
    uint32_t _length = 0;
};

class FriendPlayback {
public:
    // Both caches are the engine's; the catalogue cache owns the content cache.
    FriendPlayback(ClientCache& clientCache, ClientContentCache& contentCache)
        : _clientCache(clientCache), _contentCache(contentCache) {}

    // Has the friend's link built while the player still browses; false
    // (and traced) when it cannot be started.
    bool WarmLink(const Peer& friendPeer);

    // Opens a play of the song (its record with the music part) of the friend
    // under `friendId` for the player named `userAgent` (none without one):
    // warms the friend's link, decides conversion, bit rate and length, and
    // records the player and the time of the play for the usage report. The
    // play is the song's source for the request.
    SongPlay Open(uint32_t friendId, const Peer& friendPeer, const XFile& song, const std::string* userAgent);

private:
    friend class SongPlay;
    bool deliver(const SongPlay& play, std::unique_ptr<CacheOutputStream>& body, const SongStart& start, bool whole);
    void warmListedLink(const SongPlay& play);
    void announce(const SongPlay& play);

    ClientCache& _clientCache;
    ClientContentCache& _contentCache;
};
