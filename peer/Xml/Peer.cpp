/*
 * Registers the peer types at program start, builds a peer's display and hash texts through one
 * helper, and packs load and count into one word.
 */
#include "Peer.h"

#include "VekTrace.h"

namespace {

const bool kRegistered = [] {
    VekXmlRegisterType<Peer>();
    VekXmlRegisterType<PeerState>();
    VekXmlRegisterType<PeerWithState>();
    return true;
}();

const char* orEmpty(const char* text) {
    return text != nullptr ? text : "";
}

void joinName(const Peer& peer, std::string& out) {
    out = peer.screenName;
    out += " - ";
    out += peer.location;
}

}  // namespace

Peer::Peer(const char* name, const char* place)
    : screenName(orEmpty(name)), location(orEmpty(place)) {}

void Peer::GetDisplayName(std::string& out) const {
    joinName(*this, out);
}

void Peer::GetNameToHash(std::string& out) const {
    joinName(*this, out);
}

uint32_t PeerState::ComputePeerLoad(uint8_t load, uint32_t count) {
    constexpr uint32_t kCountMask = 0xFFF;
    // Finds the smallest shift that fits the count into twelve bits: 5000 gives s = 1, code 2 and
    // field 2500; 5001 gives the same, its lowest bit lost.
    uint32_t s = 0;
    while ((count >> s) > kCountMask)
        ++s;
    VEK_ASSERT(s < 0xF);
    return (load & 0x7Fu) | (((s + 1) & 0xFu) << 8) | ((count >> s) << 12);
}
