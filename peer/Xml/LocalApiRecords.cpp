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
