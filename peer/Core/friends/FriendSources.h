#pragma once
// The choice of a friend's source (FriendSource.h), made in one place: the
// demo friend's own source while the demo is on, the friend link for every
// other friend. Owned by the catalogue cache.
//
// Thread contract: MakeDemo runs once, while the catalogue cache initialises
// and before any other thread uses the cache; everything else from any
// thread, never while the catalogue cache's mutex is held.

#include "DemoFriendSource.h"
#include "FriendSource.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CatalogueUpdates;
class FriendLinkRequests;
class FriendList;

// A real friend: online as the friend list says, asked over its friend link,
// its files served from the content cache's stores or its link's answers.
class FriendLinkSource : public FriendSource {
public:
    FriendLinkSource(FriendLinkRequests& links, FriendList& friends) : _links(links), _friends(friends) {}

    bool IsOnline(uint32_t peerId) override;
    bool IsOnline(const Peer& peer) override;
    bool RequestCatalogue(const PeerWithState& peer, unsigned fromRevision, unsigned revisionAtFirstDelta) override;
    std::unique_ptr<CacheReadRequest> MakeReadRequest(uint32_t peerId, const XFile& file, bool transcode,
                                                      const XProfile& profile, uint32_t offsetInBytes) override;

private:
    FriendLinkRequests& _links;
    FriendList& _friends;
};

class FriendSources {
public:
    // The references are kept; the objects may still be under construction.
    FriendSources(FriendLinkRequests& links, FriendList& friends, CatalogueUpdates& updates);
    FriendSources(const FriendSources&) = delete;
    FriendSources& operator=(const FriendSources&) = delete;

    // Makes the demo friend for the user's screen name (once).
    void MakeDemo(const std::string& screenName);
    // The demo friend while the demo is on, else null.
    DemoFriendSource* Demo();

    FriendSource& Of(uint32_t peerId);
    FriendSource& Of(const Peer& peer);

private:
    CatalogueUpdates& _updates;
    FriendLinkSource _link;
    std::unique_ptr<DemoFriendSource> _demo;
};
