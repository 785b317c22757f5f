#pragma once
// A friend's catalogue arrives as deltas between numbered revisions of the
// owner's library: the files, lists and list entries added in a run of
// revisions, the ids of those removed, and where the run ends. Also the
// whole-catalogue record the binding knows, and the page window of a browse
// query.

#include <cstdint>
#include <vector>

#include "Peer.h"
#include "VekXmlBinding.h"
#include "XFile.h"

// The kinds of list that travel in XPlaylist::collectionType: the media type
// times 256 plus the kind within that media type.
enum XCollectionType : int32_t {
    // Every file of one media type: the built-in list of a friend's catalogue.
    XCOLLECTION_TYPE_ALL_MUSIC = 256,
    XCOLLECTION_TYPE_ALL_PHOTOS = 512,
    XCOLLECTION_TYPE_ALL_VIDEOS = 1024,
    XCOLLECTION_TYPE_MUSIC_PLAYLIST = 257,
    XCOLLECTION_TYPE_PHOTO_ALBUM = 513,
    XCOLLECTION_TYPE_PHOTO_FACES = 514,
    XCOLLECTION_TYPE_PHOTO_EVENT = 515,
};

// A playlist of songs or a collection of photos.
class XPlaylist : public VekXmlBound<XPlaylist, VekXml> {
public:
    static constexpr const char* kXmlTypeName = "XPlaylist";
    template <class Table>
    static void XmlMembers(Table& t) {
        t.Member("id", &XPlaylist::id);
        t.Member("name", &XPlaylist::name);
        t.Member("collectionType", &XPlaylist::collectionType, XCOLLECTION_TYPE_MUSIC_PLAYLIST);
    }

    XPlaylist() : VekXmlBound("XPlaylist") {}

    // The list's media type (XMediaType): the upper bits of collectionType.
    int32_t MediaType() const { return collectionType / 256; }

    uint32_t id = 0;
    std::string name;
    int32_t collectionType = XCOLLECTION_TYPE_MUSIC_PLAYLIST;
};

// One entry of a list: which file of which list.
class XPlaylistItem : public VekXmlBound<XPlaylistItem, VekXml> {
public:
    static constexpr const char* kXmlTypeName = "XPlaylistItem";
    template <class Table>
    static void XmlMembers(Table& t) {
        t.Member("id", &XPlaylistItem::id);
        t.Member("playlistId", &XPlaylistItem::playlistId);
        t.Member("fileId", &XPlaylistItem::fileId);
    }

    XPlaylistItem() : VekXmlBound("XPlaylistItem") {}

    uint32_t id = 0;
    uint32_t playlistId = 0;  // XPlaylist::id
    uint32_t fileId = 0;      // XFile::id
};

// The changes after fromRevision up to toRevision. The owner keeps
// fromRevision <= toRevision <= currentRevision, with hasMoreDelta set exactly
// when toRevision < currentRevision; an absent list means nothing of that kind.
class XFileSetDelta : public VekXmlBound<XFileSetDelta, VekXml> {
public:
    static constexpr const char* kXmlTypeName = "XFileSetDelta";
    template <class Table>
    static void XmlMembers(Table& t) {
        t.Member("server", &XFileSetDelta::server);
        t.Member("databaseSignature", &XFileSetDelta::databaseSignature);
        t.Member("fromRevision", &XFileSetDelta::fromRevision);
        t.Member("toRevision", &XFileSetDelta::toRevision);
        t.Member("hasMoreDelta", &XFileSetDelta::hasMoreDelta);
        t.Member("currentRevision", &XFileSetDelta::currentRevision);
        t.Member("addedFiles", &XFileSetDelta::addedFiles);
        t.Member("deletedFileIds", &XFileSetDelta::deletedFileIds);
        t.Member("addedPlaylists", &XFileSetDelta::addedPlaylists);
        t.Member("deletedPlaylistIds", &XFileSetDelta::deletedPlaylistIds);
        t.Member("addedPlaylistItems", &XFileSetDelta::addedPlaylistItems);
        t.Member("deletedPlaylistItemIds", &XFileSetDelta::deletedPlaylistItemIds);
    }

    XFileSetDelta() : VekXmlBound("XFileSetDelta") {}
    // A copy names itself "XFileSetDelta"; an assigned delta takes the
    // source's name. Both copy every list item by item.
    XFileSetDelta(const XFileSetDelta& other) : XFileSetDelta() {
        *this = other;
        xmlMessageName = kXmlTypeName;
    }
    XFileSetDelta& operator=(const XFileSetDelta&) = default;

    Peer server;                    // the catalogue's owner
    int32_t databaseSignature = 0;  // another value: the owner's library was rebuilt
    uint32_t fromRevision = 0;
    uint32_t toRevision = 0;
    bool hasMoreDelta = false;
    uint32_t currentRevision = 0;
    VekXmlOwnedPtr<std::vector<XFile>> addedFiles;
    VekXmlOwnedPtr<std::vector<uint32_t>> deletedFileIds;
    VekXmlOwnedPtr<std::vector<XPlaylist>> addedPlaylists;
    VekXmlOwnedPtr<std::vector<uint32_t>> deletedPlaylistIds;
    VekXmlOwnedPtr<std::vector<XPlaylistItem>> addedPlaylistItems;
    VekXmlOwnedPtr<std::vector<uint32_t>> deletedPlaylistItemIds;
};

// A whole catalogue at one revision. Nothing in the system sends one; it is
// known to the binding and copies and serialises like any record.
class XFileSet : public VekXmlBound<XFileSet, VekXml> {
public:
    static constexpr const char* kXmlTypeName = "XFileSet";
    template <class Table>
    static void XmlMembers(Table& t) {
        t.Member("server", &XFileSet::server);
        t.Member("revision", &XFileSet::revision);
        t.Member("files", &XFileSet::files);
    }

    XFileSet() : VekXmlBound("XFileSet") {}

    Peer server;
    uint32_t revision = 0;
    VekXmlOwnedPtr<std::vector<XFile>> files;
};

// The page window of a browse or search query. Its element carries nothing:
// neither member is written, and reading skips whatever the element holds.
class XPageRequest : public VekXmlBound<XPageRequest> {
public:
    static constexpr const char* kXmlTypeName = "XPageRequest";
    template <class Table>
    static void XmlMembers(Table& t) {
        t.Internal(&XPageRequest::_max);
        t.Internal(&XPageRequest::_offset);
    }

    // Every row.
    XPageRequest() = default;
    XPageRequest(int max, int offset) : _max(max), _offset(offset) {}

    // At most this many rows when 1 or more.
    int Max() const { return _max; }
    // Rows skipped first when 1 or more, counted from 0.
    int Offset() const { return _offset; }

private:
    int32_t _max = -1;
    int32_t _offset = 0;
};
