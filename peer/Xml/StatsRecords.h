#pragma once
// What the user's friends share and how much of it this computer already
// holds: counts per friend (PeerStats) and over all of them (Stats), and one
// friend entry of the local web API's friend list (PeerItem). The records
// live in memory; their element names match the friend lists the web API
// writes, so a document of these types reads like one of those.

#include <cstdint>
#include <string>
#include <vector>

#include "Peer.h"
#include "VekXmlBinding.h"

// Counts for one friend or a total.
class MediaStats : public VekXmlBound<MediaStats> {
public:
    static constexpr const char* kXmlTypeName = "MediaStats";
    template <class Table>
    static void XmlMembers(Table& t) {
        t.Member("mediaTypes", &MediaStats::mediaTypes);
        t.Member("musicFiles", &MediaStats::musicFiles);
        t.Member("musicCollectionFiles", &MediaStats::musicCollectionFiles);
        t.Member("photoFiles", &MediaStats::photoFiles);
        t.Member("photoCollectionFiles", &MediaStats::photoCollectionFiles);
        t.Member("videoFiles", &MediaStats::videoFiles);
        t.Member("videoCollectionFiles", &MediaStats::videoCollectionFiles);
    }

    // Totals are built by adding entries: the media kinds are united and the
    // counts summed (modulo 2^32, like every unsigned count of the records).
    MediaStats& operator+=(const MediaStats& other);

    uint32_t mediaTypes = 0;  // 1 music, 2 photo, 4 video
    uint32_t musicFiles = 0;
    uint32_t musicCollectionFiles = 0;  // entries of music lists (playlists)
    uint32_t photoFiles = 0;
    uint32_t photoCollectionFiles = 0;  // entries of photo lists (albums)
    uint32_t videoFiles = 0;
    uint32_t videoCollectionFiles = 0;
};

// One friend.
class PeerStats : public VekXmlBound<PeerStats> {
public:
    static constexpr const char* kXmlTypeName = "PeerStats";
    template <class Table>
    static void XmlMembers(Table& t) {
        t.Member("peer", &PeerStats::peer);
        t.Member("peerId", &PeerStats::peerId);
        t.Member("peerLoad", &PeerStats::peerLoad);
        t.Member("localStats", &PeerStats::localStats);
        t.Member("remoteStats", &PeerStats::remoteStats);
    }

    Peer peer;
    uint32_t peerId = 0;    // the friend's identifier in the friends' library cache
    int32_t peerLoad = 0;   // the load word the friend publishes
    MediaStats localStats;  // the friend's entries held in the local cache
    MediaStats remoteStats; // what the friend publishes
};

// The whole picture: one entry per online friend and the totals over them.
class Stats : public VekXmlBound<Stats, VekXml> {
public:
    static constexpr const char* kXmlTypeName = "Stats";
    template <class Table>
    static void XmlMembers(Table& t) {
        t.Member("localTotalStats", &Stats::localTotalStats);
        t.Member("remoteTotalStats", &Stats::remoteTotalStats);
        t.Member("peerStats", &Stats::peerStats);
    }

    Stats() : VekXmlBound("Stats") {}
    Stats(const Stats&) = default;
    // Takes the totals and a copy of the friend list; the record keeps its
    // own message name.
    Stats& operator=(const Stats& other);

    MediaStats localTotalStats;   // sum of every entry's localStats
    MediaStats remoteTotalStats;  // sum of every entry's remoteStats
    VekXmlOwnedPtr<std::vector<PeerStats>> peerStats;
};

// One friend entry of the local web API's friend list; an entry record
// without virtual operations.
struct PeerItem {
    static constexpr const char* kXmlTypeName = "PeerItem";
    template <class Table>
    static void XmlMembers(Table& t) {
        t.Member("Id", &PeerItem::Id);
        t.Member("ScreenName", &PeerItem::ScreenName);
        t.Member("Location", &PeerItem::Location);
        t.Member("SongCount", &PeerItem::SongCount);
        t.Member("PhotoCount", &PeerItem::PhotoCount);
        t.Member("VideoCount", &PeerItem::VideoCount);
        t.Member("Completion", &PeerItem::Completion);
    }

    uint32_t Id = 0;  // the friend's identifier in the friends' library cache
    std::string ScreenName;
    std::string Location;
    uint32_t SongCount = 0;
    uint32_t PhotoCount = 0;
    uint32_t VideoCount = 0;
    // Percentage of the friend's published files the local cache holds
    // (100 when the friend publishes none).
    uint8_t Completion = 0;
};

// Makes the statistics types known to the registry by name.
void VekXmlRegisterStatsRecords();
