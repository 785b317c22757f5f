#include "LocalApiRecords.h"

namespace {

template <class... T>
void registerTypes() {
    (VekXmlRegisterType<T>(), ...);
}

}  // namespace

void VekXmlRegisterLocalApiRecords() {
    registerTypes<Peers, Containers, ContainerItem, Artists, ArtistItem, Albums, AlbumItem, Genres,
                  GenreItem, Songs, SongItem, HttpXmlPeerList, HttpXmlPeer, HttpXPlayLists,
                  HttpXPlayList, Favorites, FavoriteItem>();
}

namespace {

// Like the other record families, these join the registry when the program
// starts, so a look-up by name never depends on who called what first.
const bool kRegistered = (VekXmlRegisterLocalApiRecords(), true);

}  // namespace
