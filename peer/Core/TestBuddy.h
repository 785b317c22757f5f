#pragma once
// The built-in demo friend: a friend's computer at the location
// "Halvane Demo" for the user's own screen name, with a catalogue signature
// of its own, so that a new user can try the friends' library without any
// real friend. The friends' catalogue cache creates the one instance,
// TheTestBuddy, when it is initialised.
//
// The demo catalogue and its downloads are not part of this program yet:
// there is no catalogue, no file and nothing to stream.

#include "Peer.h"
#include "XFile.h"
#include "XFileSetDelta.h"
#include "XRequests.h"

#include <cstdint>

class CacheOutputStream;

class TestBuddy : public PeerWithState {
public:
    static constexpr const char* kLocation = "Halvane Demo";
    static constexpr int32_t kDatabaseSignature = 1234567890;
    static constexpr uint32_t kDatabaseRevision = 2;

    TestBuddy(const char* screenName, const char* location);

    // The friend id, as the catalogue cache gives any friend.
    uint32_t GetPeerId() const { return _peerId; }

    // The demo catalogue, kept by this object; null when there is none.
    const XFileSetDelta* GetXFileSetDelta();
    // The catalogue's file of that id; null when there is none.
    const XFile* GetXFile(uint32_t fileId);
    // Writes the demo track variant of `requestType` from `offset` into
    // `stream`, blocking until done; false when nothing could be delivered.
    bool StreamFile(uint32_t fileId, uint64_t offset, XRequestType requestType, CacheOutputStream& stream);

private:
    uint32_t _peerId;
};

// The process-wide demo friend; null until the catalogue cache is initialised.
extern TestBuddy* TheTestBuddy;
