#pragma once
// The rest of the local web API's schema: a peer list, a playlist list and a
// favourites list. No document of the web API has these shapes today; the
// types belong to the schema and the registry knows them with the browse
// lists (BrowseRecords.h).

#include <cstdint>
#include <string>
#include <vector>

#include "BrowseRecords.h"
#include "Peer.h"
#include "VekXmlBinding.h"

// A peer with the friend's identifier; written with xsi:type "HttpXmlPeer".
class HttpXmlPeer : public VekXmlBound<HttpXmlPeer, Peer> {
public:
    static constexpr const char* kXmlTypeName = "HttpXmlPeer";
    template <class Table>
    static void XmlMembers(Table& t) {
        Peer::XmlMembers(t);
        t.Member("id", &HttpXmlPeer::id);
    }
    uint32_t id = 0;
};

class HttpXmlPeerList : public VekXmlBound<HttpXmlPeerList, VekXml> {
public:
    static constexpr const char* kXmlTypeName = "HttpXmlPeerList";
    template <class Table>
    static void XmlMembers(Table& t) {
        t.Member("peers", &HttpXmlPeerList::peers);
    }
    HttpXmlPeerList() : VekXmlBound("HttpXmlPeerList") {}

    VekXmlOwnedPtr<std::vector<HttpXmlPeer>> peers;
};

// Its message name, the root tag of its documents, is "HttpXPlaylist": the
// type name with a lower-case l.
class HttpXPlayList : public VekXmlBound<HttpXPlayList, VekXml> {
public:
    static constexpr const char* kXmlTypeName = "HttpXPlayList";
    template <class Table>
    static void XmlMembers(Table& t) {
        t.Member("id", &HttpXPlayList::id);
        t.Member("name", &HttpXPlayList::name);
    }
    HttpXPlayList() : VekXmlBound("HttpXPlaylist") {}

    uint32_t id = 0;
    std::string name;
};

// Its message name is "HttpPlayLists", without the X of the type name.
class HttpXPlayLists : public VekXmlBound<HttpXPlayLists, VekXml> {
public:
    static constexpr const char* kXmlTypeName = "HttpXPlayLists";
    template <class Table>
    static void XmlMembers(Table& t) {
        t.Member("playlists", &HttpXPlayLists::playlists);
    }
    HttpXPlayLists() : VekXmlBound("HttpPlayLists") {}

    VekXmlOwnedPtr<std::vector<HttpXPlayList>> playlists;
};

class FavoriteItem : public VekXmlBound<FavoriteItem> {
public:
    static constexpr const char* kXmlTypeName = "FavoriteItem";
    template <class Table>
    static void XmlMembers(Table& t) {
        t.Member("peer", &FavoriteItem::peer);
        t.Member("displayPath", &FavoriteItem::displayPath);
        t.Member("displayName", &FavoriteItem::displayName);
        t.Member("title", &FavoriteItem::title);
        t.Member("author", &FavoriteItem::author);
    }

    Peer peer;
    std::vector<std::string> displayPath;  // zero or more path entries
    std::string displayName;
    std::string title;
    std::string author;
};

class Favorites : public VekXmlBound<Favorites> {
public:
    static constexpr const char* kXmlTypeName = "Favorites";
    template <class Table>
    static void XmlMembers(Table& t) {
        t.Member("items", &Favorites::items);
    }
    std::vector<FavoriteItem> items;
};

// Makes the seventeen schema types of the local web API (browse lists, their
// entries, the peer, playlist and favourites lists) known to the registry.
void VekXmlRegisterLocalApiRecords();
