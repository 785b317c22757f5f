/*
 * Routes each question about a friend to the object that can answer it: the Of overloads pick the
 * demo source when the demo is on and the friend matches it, otherwise the friend link source. The
 * link source takes presence from the friend list, passes catalogue requests to the links and
 * builds the read request that fits the player's profile. Until MakeDemo has run, every friend
 * gets the link source.
 */
#include "FriendSources.h"

#include "CacheReadRequest.h"
#include "FriendLinkRequests.h"
#include "FriendList.h"
#include "XFile.h"
#include "XProfile.h"

bool FriendLinkSource::IsOnline(uint32_t peerId) { return _friends.IsListedOnline(peerId); }

bool FriendLinkSource::IsOnline(const Peer& peer) { return _friends.IsListedOnline(peer); }

bool FriendLinkSource::RequestCatalogue(const PeerWithState& peer, unsigned fromRevision,
                                        unsigned revisionAtFirstDelta) {
    return _links.RequestFileDatabaseUpdate(peer, fromRevision, revisionAtFirstDelta);
}

std::unique_ptr<CacheReadRequest> FriendLinkSource::MakeReadRequest(uint32_t peerId, const XFile& file, bool transcode,
                                                                    const XProfile& profile, uint32_t offsetInBytes) {
    switch (profile.GetProfileType()) {
    case XPROFILE_TYPE_MUSIC:
        if (transcode)
            return std::make_unique<TranscodedMusicCacheReadRequest>(peerId, file.id, file.size, offsetInBytes);
        // Music that needs no conversion leaves the switch and shares the raw request below with
        // the other profile types.
        break;
    case XPROFILE_TYPE_PHOTO:
        // The transcode flag plays no part for photos; the request gets the whole profile instead.
        return std::make_unique<PhotoCacheReadRequest>(peerId, file.id, file.size, offsetInBytes, profile);
    default:
        break;
    }
    return std::make_unique<RawMusicCacheReadRequest>(peerId, file.id, file.size, offsetInBytes);
}

FriendSources::FriendSources(FriendLinkRequests& links, FriendList& friends, CatalogueUpdates& updates)
    : _updates(updates), _link(links, friends) {}

void FriendSources::MakeDemo(const std::string& screenName) {
    // A second call keeps the first source, so what Demo and Of handed out stays valid; its screen
    // name is ignored.
    if (!_demo)
        _demo = std::make_unique<DemoFriendSource>(screenName, _updates);
}

DemoFriendSource* FriendSources::Demo() { return _demo && DemoFriendSource::IsOn() ? _demo.get() : nullptr; }

FriendSource& FriendSources::Of(uint32_t peerId) {
    DemoFriendSource* demo = Demo();
    if (demo && demo->PeerId() == peerId)
        return *demo;
    return _link;
}

FriendSource& FriendSources::Of(const Peer& peer) {
    DemoFriendSource* demo = Demo();
    if (demo && demo->Is(peer))
        return *demo;
    return _link;
}
