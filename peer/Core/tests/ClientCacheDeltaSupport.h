/*
 * Builds catalogue records and deltas whose values follow from a few ids, so that a test can
 * predict every field without listing it. Records go into a DeltaParts, and MakeDelta turns that
 * into a delta with its server, signature and revision range. An empty part means that the delta
 * carries no such list at all. Two records can be compared through their XML text instead of field
 * by field.
 */
#pragma once
// Hand-made catalogue deltas for the catalogue cache's update and query
// tests: songs, photos and videos with the fields that decide what a player
// sees, and the delta that carries them.

#include "XFileSetDelta.h"

#include <memory>
#include <string>
#include <vector>

namespace clientcachetest {

// The id drives the varying fields: 7 gives song7.mp3 with 4000007 bytes, dates 1007 and 2007 and
// a time of 180007. Type, bit rate and transcoding are parameters because tests vary them
// independently of the id.
inline XFile Song(uint32_t id, XFileType type = FILETYPE_MP3, uint16_t bitRate = 128,
                  XFileTranscoding transcoding = XFILE_NO_TRANSCODING) {
    XFile file;
    file.id = id;
    file.displayName = "song" + std::to_string(id) + ".mp3";
    file.displayPath = {"Music", "Artist"};
    file.size = 4000000 + id;
    file.fileType = type;
    file.dateCreated = 1000 + id;
    file.dateModified = 2000 + id;
    // Must come before the lines below, which write through file.music.
    file.SetMediaType(XMEDIA_TYPE_MUSIC);
    file.music->name = "Song " + std::to_string(id);
    file.music->artist = "Artist";
    file.music->bitrate = bitRate;
    file.music->transcodingtype = transcoding;
    file.music->time = file.music->stoptime = 180000 + id;
    return file;
}

// Unlike a song, a photo leaves its creation and modification dates at the defaults of XFile. Its
// colour count, 1 << 24, agrees with the depth of 24 bits.
inline XFile Photo(uint32_t id, XFileType type = FILETYPE_JPEG) {
    XFile file;
    file.id = id;
    file.displayName = "photo" + std::to_string(id) + ".jpg";
    file.displayPath = {"Pictures"};
    file.size = 100000 + id;
    file.fileType = type;
    file.SetMediaType(XMEDIA_TYPE_PHOTO);
    file.photo->colors = 1 << 24;
    file.photo->depth = 24;
    file.photo->width = 640;
    file.photo->height = 480;
    file.photo->dateTaken = 1300000000 + id;
    return file;
}

// What a delta carries, by kind. Deleted records are named by id only, added ones are complete.
struct DeltaParts {
    std::vector<XFile> files;
    std::vector<uint32_t> deletedFiles;
    std::vector<XPlaylist> lists;
    std::vector<uint32_t> deletedLists;
    std::vector<XPlaylistItem> items;
    std::vector<uint32_t> deletedItems;
};

inline DeltaParts Adding(std::vector<XFile> files) {
    DeltaParts parts;
    parts.files = std::move(files);
    return parts;
}

inline DeltaParts Deleting(std::vector<uint32_t> ids) {
    DeltaParts parts;
    parts.deletedFiles = std::move(ids);
    return parts;
}

// A delta of `server`'s catalogue; absent lists stay absent.
inline std::unique_ptr<XFileSetDelta> MakeDelta(const Peer& server, int32_t signature, uint32_t from, uint32_t to,
                                                const DeltaParts& parts = DeltaParts(), uint32_t current = 0) {
    auto delta = std::make_unique<XFileSetDelta>();
    delta->server = server;
    delta->databaseSignature = signature;
    delta->fromRevision = from;
    delta->toRevision = to;
    // A current revision below the end of the range is raised to it. With to = 5, the default 0
    // gives 5 and no further delta, while 9 gives 9 and announces more.
    delta->currentRevision = current > to ? current : to;
    delta->hasMoreDelta = delta->currentRevision > to;
    // Filled only when there is something to carry, so a list that is present but empty cannot be
    // made this way.
    if (!parts.files.empty())
        delta->addedFiles.emplace() = parts.files;
    if (!parts.deletedFiles.empty())
        delta->deletedFileIds.emplace() = parts.deletedFiles;
    if (!parts.lists.empty())
        delta->addedPlaylists.emplace() = parts.lists;
    if (!parts.deletedLists.empty())
        delta->deletedPlaylistIds.emplace() = parts.deletedLists;
    if (!parts.items.empty())
        delta->addedPlaylistItems.emplace() = parts.items;
    if (!parts.deletedItems.empty())
        delta->deletedPlaylistItemIds.emplace() = parts.deletedItems;
    return delta;
}

// The record's document, to compare records field for field.
template <class Record>
std::string XmlSerializedText(const Record& record) {
    std::string document;
    // Works for any record type that names its XML element in kXmlTypeName.
    VekXmlWriteDocument(record, Record::kXmlTypeName, document, 0);
    return document;
}

inline XPlaylist List(uint32_t id, const char* name, int32_t collectionType = XCOLLECTION_TYPE_MUSIC_PLAYLIST) {
    XPlaylist list;
    list.id = id;
    list.name = name;
    list.collectionType = collectionType;
    return list;
}

// The three ids are taken as they are, so an entry can also point to a list or file that does not
// exist.
inline XPlaylistItem Item(uint32_t id, uint32_t listId, uint32_t fileId) {
    XPlaylistItem item;
    item.id = id;
    item.playlistId = listId;
    item.fileId = fileId;
    return item;
}

}  // namespace clientcachetest
