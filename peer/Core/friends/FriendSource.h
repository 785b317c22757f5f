#pragma once
// The source of one friend's catalogue and files, as the friends' caches use
// it: a real friend is reached over its friend link; the built-in demo friend
// answers from its own catalogue and its content host. The catalogue cache
// chooses a friend's source once, by the friend's id or name
// (FriendSources::Of); the caches ask that source instead of asking at each
// step whether the friend is the demo friend.
//
// Thread contract: any thread, never while the catalogue cache's mutex is
// held.

#include "Peer.h"

#include <cstdint>
#include <memory>

class CacheReadRequest;
class XFile;
class XProfile;

class FriendSource {
public:
    FriendSource() = default;
    virtual ~FriendSource() = default;
    FriendSource(const FriendSource&) = delete;
    FriendSource& operator=(const FriendSource&) = delete;

    // Whether the friend can be asked now.
    virtual bool IsOnline(uint32_t peerId) = 0;
    virtual bool IsOnline(const Peer& peer) = 0;
    // Asks for the friend's catalogue changes after `fromRevision` (the
    // media types of the friend's state); the delta reaches the catalogue
    // cache's updates, from a link when the friend answers, from the demo
    // friend at once. False when nothing could be asked.
    virtual bool RequestCatalogue(const PeerWithState& peer, unsigned fromRevision, unsigned revisionAtFirstDelta) = 0;
    // The pending delivery of the friend's `file` to a local player of that
    // profile, starting at `offsetInBytes`. Its bytes come from the content
    // cache's stores and the friend's answers, or, for a request without a
    // store, from the request itself (CacheReadRequest::StreamWithoutStore).
    virtual std::unique_ptr<CacheReadRequest> MakeReadRequest(uint32_t peerId, const XFile& file, bool transcode,
                                                              const XProfile& profile, uint32_t offsetInBytes) = 0;
};
