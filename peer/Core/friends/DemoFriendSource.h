#pragma once
// The built-in demo friend as the source of its catalogue and files: always
// online while the demo is on, its catalogue the built-in one written into
// the catalogue cache, its tracks downloaded from the demo content host into
// the player's stream (TestBuddy). It also says how the demo friend shows in
// the friend list: it joins the connection server's list, no other user may
// appear at its location, and its rows are hidden while the demo is off.
//
// Thread contract: any thread, never while the catalogue cache's mutex is
// held; the list helpers read only this object's constant state.

#include "FriendSource.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CatalogueUpdates;
class TestBuddy;

class DemoFriendSource : public FriendSource {
public:
    // Makes the demo friend of that screen name, which becomes the
    // process-wide TheTestBuddy until this source is destroyed.
    DemoFriendSource(const std::string& screenName, CatalogueUpdates& updates);
    ~DemoFriendSource() override;

    // The configuration's choice ("Halvane Demo" in the friend list or not).
    static bool IsOn();
    uint32_t PeerId() const;
    // True for the demo friend's own name and location.
    bool Is(const Peer& peer) const;

    bool IsOnline(uint32_t peerId) override;
    bool IsOnline(const Peer& peer) override;
    // Writes the built-in catalogue when the cached one is not it.
    bool RequestCatalogue(const PeerWithState& peer, unsigned fromRevision, unsigned revisionAtFirstDelta) override;
    std::unique_ptr<CacheReadRequest> MakeReadRequest(uint32_t peerId, const XFile& file, bool transcode,
                                                      const XProfile& profile, uint32_t offsetInBytes) override;

    // The built-in catalogue into the catalogue cache (after a signature
    // check that drops another catalogue cached for the demo friend).
    bool WriteCatalogue();

    // ---- the friend list ----
    // The demo friend's entry as the connection server would list it.
    const PeerWithState& Listing() const;
    // A listed peer at the demo location that is not the user's own: it
    // cannot be merged while the demo is on.
    static bool TakesItsPlace(const Peer& peer, const std::string& localScreenName);
    // A stored row at the demo location: hidden while the demo is off.
    static bool IsDemoRow(const Peer& peer);

private:
    std::unique_ptr<TestBuddy> _buddy;
    CatalogueUpdates& _updates;
};
