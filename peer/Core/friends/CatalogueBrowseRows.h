#pragma once
// The rows the catalogue cache's browse queries hand out: grouped music
// listings, map cells of photos, and lists with their entries.

#include "XFileSetDelta.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// One group of an artist, album or composer listing.
struct AlbumArtistCount {
    std::string album;   // album listing only
    std::string artist;  // the composer in the composer listing
    std::string genre;   // a genre of the group's files (artists, composers)
    int count = 0;       // files in the group
    int albumCount = 0;  // distinct albums in the group; 1 for an album
};

struct GenreCount {
    std::string genre;
    int count = 0;
};

// One grid cell of the map view; positions in millionths of a degree.
struct GeoCluster {
    int clusterLatitude = 0;   // the cell's key
    int clusterLongitude = 0;  // the cell's key
    int avgLatitude = 0;       // mean of the cell's photos, truncated
    int avgLongitude = 0;
    int count = 0;
    int oneRemoteId = 0;  // the cell's smallest remote id
};

// A list as clients see it: its list id (1 is the built-in list of every
// file, a stored list is its row id + 1), its entries at a revision and the
// entries added and removed between two revisions. An entry is (item id,
// file remote id); the built-in list's item ids are the remote ids + 100000.
struct XCollection {
    using Item = std::pair<uint32_t, uint32_t>;

    XCollection(uint32_t listId, std::string listName, XCollectionType type)
        : id(listId), name(std::move(listName)), collectionType(type) {}

    uint32_t id;
    std::string name;
    XCollectionType collectionType;
    std::vector<Item> items;
    std::vector<Item> addedItems;
    std::vector<Item> removedItems;
};
