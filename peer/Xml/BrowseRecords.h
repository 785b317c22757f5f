#pragma once
// The browse lists of the local web API as schema records: the friends
// (Peers), the containers of one friend's library, and its artists, albums,
// genres and songs. The web API writes its own documents in this shape; the
// records keep their texts unchanged and leave empty attributes out.
//
// The entry records (ContainerItem ... SongItem) have no virtual operations:
// an entry element that carries xsi:type must name the entry's own type.

#include <cstdint>
#include <string>
#include <vector>

#include "StatsRecords.h"
#include "VekXmlBinding.h"

struct ContainerItem {
    static constexpr const char* kXmlTypeName = "ContainerItem";
    template <class Table>
    static void XmlMembers(Table& t) {
        t.Member("DisplayName", &ContainerItem::DisplayName);
        t.Member("Name", &ContainerItem::Name);
        t.Member("Count", &ContainerItem::Count);
        t.Member("ContainerType", &ContainerItem::ContainerType);
    }
    std::string DisplayName;
    std::string Name;
    uint32_t Count = 0;
    std::string ContainerType;
};

struct ArtistItem {
    static constexpr const char* kXmlTypeName = "ArtistItem";
    template <class Table>
    static void XmlMembers(Table& t) {
        t.Member("DisplayName", &ArtistItem::DisplayName);
        t.Member("Name", &ArtistItem::Name);
        t.Member("Count", &ArtistItem::Count);
    }
    std::string DisplayName;
    std::string Name;
    uint32_t Count = 0;
};

struct GenreItem {
    static constexpr const char* kXmlTypeName = "GenreItem";
    template <class Table>
    static void XmlMembers(Table& t) {
        t.Member("DisplayName", &GenreItem::DisplayName);
        t.Member("Name", &GenreItem::Name);
        t.Member("Count", &GenreItem::Count);
    }
    std::string DisplayName;
    std::string Name;
    uint32_t Count = 0;
};

struct AlbumItem {
    static constexpr const char* kXmlTypeName = "AlbumItem";
    template <class Table>
    static void XmlMembers(Table& t) {
        t.Member("DisplayArtist", &AlbumItem::DisplayArtist);
        t.Member("Artist", &AlbumItem::Artist);
        t.Member("DisplayTitle", &AlbumItem::DisplayTitle);
        t.Member("Title", &AlbumItem::Title);
        t.Member("Count", &AlbumItem::Count);
    }
    std::string DisplayArtist;
    std::string Artist;
    std::string DisplayTitle;
    std::string Title;
    uint32_t Count = 0;
};

struct SongItem {
    static constexpr const char* kXmlTypeName = "SongItem";
    template <class Table>
    static void XmlMembers(Table& t) {
        t.Member("DisplayTitle", &SongItem::DisplayTitle);
        t.Member("Title", &SongItem::Title);
        // Twelve letters, unlike AlbumItem's: the schema has always spelt it
        // so, and the "DisplayArtist" the web API writes is skipped on reading.
        t.Member("DisplayArtis", &SongItem::DisplayArtis);
        t.Member("Artist", &SongItem::Artist);
        t.Member("DisplayGenre", &SongItem::DisplayGenre);
        t.Member("Genre", &SongItem::Genre);
        t.Member("DisplayAlbum", &SongItem::DisplayAlbum);
        t.Member("Album", &SongItem::Album);
        t.Member("TrackNumber", &SongItem::TrackNumber);
        t.Member("Size", &SongItem::Size);
        t.Member("Id", &SongItem::Id);
    }
    std::string DisplayTitle;
    std::string Title;
    std::string DisplayArtis;
    std::string Artist;
    std::string DisplayGenre;
    std::string Genre;
    std::string DisplayAlbum;
    std::string Album;
    uint32_t TrackNumber = 0;
    uint32_t Size = 0;
    uint32_t Id = 0;
};

// The friends. Its list element is "Peer", so its list member is named so too.
class Peers : public VekXmlBound<Peers> {
public:
    static constexpr const char* kXmlTypeName = "Peers";
    template <class Table>
    static void XmlMembers(Table& t) {
        t.Member("Peer", &Peers::Peer);
    }
    VekXmlOwnedPtr<std::vector<PeerItem>> Peer;
};

// The friend whose library a browse list shows, as attributes of the list's
// start tag. Records set them Location first, and the start tag carries them
// the other way round.
struct BrowseListFriend {
    template <class Table>
    static void XmlAttributes(Table& t) {
        t.Attribute("PeerId", &BrowseListFriend::PeerId);
        t.Attribute("ScreenName", &BrowseListFriend::ScreenName);
        t.Attribute("Location", &BrowseListFriend::Location);
    }
    std::string Location;
    std::string ScreenName;
    std::string PeerId;  // the friend's number, as text
};

class Containers : public VekXmlBound<Containers>, public BrowseListFriend {
public:
    static constexpr const char* kXmlTypeName = "Containers";
    template <class Table>
    static void XmlMembers(Table& t) {
        XmlAttributes(t);
        t.Member("Container", &Containers::Container);
    }
    VekXmlOwnedPtr<std::vector<ContainerItem>> Container;
};

class Artists : public VekXmlBound<Artists>, public BrowseListFriend {
public:
    static constexpr const char* kXmlTypeName = "Artists";
    template <class Table>
    static void XmlMembers(Table& t) {
        XmlAttributes(t);
        t.Member("Artist", &Artists::Artist);
    }
    VekXmlOwnedPtr<std::vector<ArtistItem>> Artist;
};

class Albums : public VekXmlBound<Albums>, public BrowseListFriend {
public:
    static constexpr const char* kXmlTypeName = "Albums";
    template <class Table>
    static void XmlMembers(Table& t) {
        XmlAttributes(t);
        t.Member("Album", &Albums::Album);
    }
    VekXmlOwnedPtr<std::vector<AlbumItem>> Album;
};

class Genres : public VekXmlBound<Genres>, public BrowseListFriend {
public:
    static constexpr const char* kXmlTypeName = "Genres";
    template <class Table>
    static void XmlMembers(Table& t) {
        XmlAttributes(t);
        t.Member("Genre", &Genres::Genre);
    }
    VekXmlOwnedPtr<std::vector<GenreItem>> Genre;
};

// Songs also name what is listed (a container, artist, album or genre) and,
// for a search, the search term; these come first in the start tag.
class Songs : public VekXmlBound<Songs>, public BrowseListFriend {
public:
    static constexpr const char* kXmlTypeName = "Songs";
    template <class Table>
    static void XmlMembers(Table& t) {
        t.Attribute("SearchTerm", &Songs::SearchTerm);
        t.Attribute("Container", &Songs::Container);
        XmlAttributes(t);
        t.Member("Song", &Songs::Song);
    }
    std::string Container;
    std::string SearchTerm;
    VekXmlOwnedPtr<std::vector<SongItem>> Song;
};
