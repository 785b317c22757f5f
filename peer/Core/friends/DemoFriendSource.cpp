/*
 * Answers the FriendSource calls from one TestBuddy object. The constructor publishes that object
 * as TheTestBuddy, a catalogue request writes its file set into the catalogue cache through
 * CatalogueUpdates, and a read request becomes a TestBuddyCacheReadRequest whose callback streams
 * from the same object. The friend-list helpers compare only names and locations.
 */
#include "DemoFriendSource.h"

#include "CacheReadRequest.h"
#include "CatalogueUpdates.h"
#include "ConfigManager.h"
#include "TestBuddy.h"
#include "XFile.h"
#include "XProfile.h"

namespace {

// The track variant a player of that profile is sent: the demo friend keeps
// its tracks at three bit rates and never converts.
XRequestType DemoRequestType(const XProfile& profile) {
    // Must come before the cast below, which holds only for a music profile.
    if (profile.GetProfileType() != XPROFILE_TYPE_MUSIC)
        return XREQUEST_TYPE_TEST_BUDDY_128K;
    const uint32_t bitRate = static_cast<const XMusicProfile&>(profile).requestedBitRate;
    // Both bounds are inclusive: 32 gets the 32K variant, 33 to 64 the 64K one, 65 and above the
    // 128K one.
    if (bitRate <= 32)
        return XREQUEST_TYPE_TEST_BUDDY_32K;
    return bitRate <= 64 ? XREQUEST_TYPE_TEST_BUDDY_64K : XREQUEST_TYPE_TEST_BUDDY_128K;
}

}  // namespace

DemoFriendSource::DemoFriendSource(const std::string& screenName, CatalogueUpdates& updates)
    : _buddy(std::make_unique<TestBuddy>(screenName.c_str(), TestBuddy::kLocation)), _updates(updates) {
    TheTestBuddy = _buddy.get();
}

DemoFriendSource::~DemoFriendSource() {
    // Clears the global only while it still points here, so another demo friend published since
    // stays in place.
    if (TheTestBuddy == _buddy.get())
        TheTestBuddy = nullptr;
}

bool DemoFriendSource::IsOn() { return TheConfig && TheConfig->GetHalvaneDemoEnabled(); }

uint32_t DemoFriendSource::PeerId() const { return _buddy->GetPeerId(); }

bool DemoFriendSource::Is(const Peer& peer) const {
    return peer.screenName == _buddy->peer.screenName && peer.location == _buddy->peer.location;
}

bool DemoFriendSource::IsOnline(uint32_t) { return true; }

bool DemoFriendSource::IsOnline(const Peer&) { return true; }

bool DemoFriendSource::RequestCatalogue(const PeerWithState&, unsigned, unsigned) { return WriteCatalogue(); }

bool DemoFriendSource::WriteCatalogue() {
    const uint32_t demoId = _buddy->GetPeerId();
    // Goes before the write, because a different catalogue under this id is dropped here; if it
    // fails, nothing is written.
    if (!_updates.verifyOrChangeDatabaseSignature(demoId, _buddy->peerState.databaseSignature))
        return false;
    const XFileSetDelta* demo = _buddy->GetXFileSetDelta();
    return demo && _updates.writeXFileSetDelta(demoId, demo->server, *demo);
}

std::unique_ptr<CacheReadRequest> DemoFriendSource::MakeReadRequest(uint32_t peerId, const XFile& file, bool,
                                                                    const XProfile& profile, uint32_t offsetInBytes) {
    TestBuddy& buddy = *_buddy;
    // The callback keeps a reference to the TestBuddy, not a share of it, so this source must
    // outlive the streaming of its requests.
    return std::make_unique<TestBuddyCacheReadRequest>(
        peerId, file.id, file.size, offsetInBytes, DemoRequestType(profile),
        [&buddy](const TestBuddyCacheReadRequest& request, CacheOutputStream& stream) {
            return buddy.StreamFile(request._remoteId, request._offset, request._requestType, stream);
        });
}

const PeerWithState& DemoFriendSource::Listing() const { return *_buddy; }

bool DemoFriendSource::TakesItsPlace(const Peer& peer, const std::string& localScreenName) {
    return peer.location == TestBuddy::kLocation && peer.screenName != localScreenName;
}

bool DemoFriendSource::IsDemoRow(const Peer& peer) { return peer.location == TestBuddy::kLocation; }
