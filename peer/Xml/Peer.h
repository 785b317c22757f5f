#pragma once
// Who a peer is and what a sharing peer publishes about itself through the
// connection server. A peer is identified by the pair (screen name,
// location): one account may run several peers on different computers.

#include <cstdint>
#include <string>

#include "VekXmlBinding.h"

class Peer : public VekXmlBound<Peer> {
public:
    static constexpr const char* kXmlTypeName = "Peer";
    template <class Table>
    static void XmlMembers(Table& t) {
        t.Member("screenName", &Peer::screenName);
        t.Member("location", &Peer::location);
    }

    Peer() = default;
    // A null text counts as empty.
    Peer(const char* screenName, const char* location);

    // "screen name - location": the text shown to the user.
    void GetDisplayName(std::string& out) const;
    // The same text; peer identifiers are hashed from it, so it must never
    // change with how peers are shown.
    void GetNameToHash(std::string& out) const;

    std::string screenName;
    std::string location;  // the name of the computer as shown to friends
};

class PeerState : public VekXmlBound<PeerState> {
public:
    static constexpr const char* kXmlTypeName = "PeerState";
    template <class Table>
    static void XmlMembers(Table& t) {
        t.Member("databaseSignature", &PeerState::databaseSignature);
        t.Member("databaseRevision", &PeerState::databaseRevision);
        t.Member("peerLoad", &PeerState::peerLoad);
        t.Member("connectionServerIP", &PeerState::connectionServerIP);
        t.Member("connectionServerTCPPort", &PeerState::connectionServerTCPPort);
        t.Member("connectionServerUDPPort", &PeerState::connectionServerUDPPort);
        // A state without media types is one that shares music.
        t.Member("mediaTypes", &PeerState::mediaTypes, 1u);
        t.Member("musicFiles", &PeerState::musicFiles);
        t.Member("musicCollectionFiles", &PeerState::musicCollectionFiles);
        t.Member("photoFiles", &PeerState::photoFiles);
        t.Member("photoCollectionFiles", &PeerState::photoCollectionFiles);
        t.Member("videoFiles", &PeerState::videoFiles);
        t.Member("videoCollectionFiles", &PeerState::videoCollectionFiles);
    }

    // The load word: bits 0-6 the load (its low seven bits), bits 8-11 the
    // shift code s + 1 for a count shifted right by s, bits 12-23 the shifted
    // count. A reader gets the count back to twelve significant bits as
    // field << (code - 1); a peer with no count publishes the load alone
    // (code 0). Counts of 2^26 and more do not fit the shift code: an
    // assertion is traced and the code wraps.
    static uint32_t ComputePeerLoad(uint8_t load, uint32_t count);

    int32_t databaseSignature = 0;
    uint32_t databaseRevision = 0;
    uint32_t peerLoad = 0;
    // The connection server the peer is listed on, filled by that server, in
    // network byte order: kept as they come and never swapped here.
    int32_t connectionServerIP = 0;
    int32_t connectionServerTCPPort = 0;
    int32_t connectionServerUDPPort = 0;
    uint32_t mediaTypes = 1;  // 1 music, 2 photo
    uint32_t musicFiles = 0;
    uint32_t musicCollectionFiles = 0;
    uint32_t photoFiles = 0;
    uint32_t photoCollectionFiles = 0;
    uint32_t videoFiles = 0;
    uint32_t videoCollectionFiles = 0;
};

// One entry of the connection server's list of active peers.
class PeerWithState : public VekXmlBound<PeerWithState> {
public:
    static constexpr const char* kXmlTypeName = "PeerWithState";
    template <class Table>
    static void XmlMembers(Table& t) {
        t.Member("peer", &PeerWithState::peer);
        t.Member("peerState", &PeerWithState::peerState);
    }

    PeerWithState() = default;
    PeerWithState(const char* screenName, const char* location) : peer(screenName, location) {}

    Peer peer;
    PeerState peerState;
};
