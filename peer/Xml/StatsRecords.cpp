#include "StatsRecords.h"

MediaStats& MediaStats::operator+=(const MediaStats& other) {
    mediaTypes |= other.mediaTypes;
    musicFiles += other.musicFiles;
    musicCollectionFiles += other.musicCollectionFiles;
    photoFiles += other.photoFiles;
    photoCollectionFiles += other.photoCollectionFiles;
    videoFiles += other.videoFiles;
    videoCollectionFiles += other.videoCollectionFiles;
    return *this;
}

Stats& Stats::operator=(const Stats& other) {
    localTotalStats = other.localTotalStats;
    remoteTotalStats = other.remoteTotalStats;
    peerStats = other.peerStats;  // a deep copy; the list held before is deleted
    return *this;
}

void VekXmlRegisterStatsRecords() {
    // A record registers the types of its members with it (the friend list
    // of Stats, its items and their sequence forms).
    VekXmlRegisterType<MediaStats>();
    VekXmlRegisterType<PeerStats>();
    VekXmlRegisterType<Stats>();
    VekXmlRegisterType<PeerItem>();
}

namespace {

// Like the other record families, these join the registry when the program
// starts, so a look-up by name never depends on who called what first.
const bool kRegistered = (VekXmlRegisterStatsRecords(), true);

}  // namespace
