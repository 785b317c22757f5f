#include "HttpUPnPContainerTable.h"

#include "HttpUPnPListContainers.h"
#include "HttpUPnPMusicContainers.h"
#include "HttpUPnPPhotoContainers.h"

#include <type_traits>
#include <utility>
#include <variant>

namespace {

using ContainerMaker = std::unique_ptr<HttpUPnPExtension> (*)(HttpUPnPServer&, ClientCache&, uint32_t, std::string,
                                                           std::string, const std::atomic<int32_t>&);

template <class Container>
std::unique_ptr<HttpUPnPExtension> makeContainer(HttpUPnPServer& server, ClientCache& cache, uint32_t peerId,
                                                 std::string name, std::string upnpClass,
                                                 const std::atomic<int32_t>& updateId) {
    return std::make_unique<Container>(server, cache, peerId, std::move(name), std::move(upnpClass), updateId);
}

// A row's behaviour: a container kind of its own, or one of the shared
// kinds with what sets this row apart.
using ContainerKind =
    std::variant<ContainerMaker, HttpUPnPGroupList::Shape, HttpUPnPKeyedSongs::Shape, HttpUPnPSongs::Shape>;

using Songs = HttpUPnPSongs::Shape;
using Groups = HttpUPnPGroupList::Shape;
using Keyed = HttpUPnPKeyedSongs::Shape;

struct ContainerRow {
    const char* name;
    const char* upnpClass;
    ContainerKind kind;
};

// The containers in the order they are tried: the order decides which one
// answers an id or a class (two share the name "All Containers"; browsing
// reaches only the first). The comment of a row names the behaviour it
// stands for.
constexpr ContainerRow kContainers[] = {
    {"All Containers", "object.container", &makeContainer<HttpUPnPAllContainers>},
    {"Root", "*", &makeContainer<HttpUPnPRootContainer>},
    {"All Playlists", "object.container.playlistContainer", &makeContainer<HttpUPnPPlaylistContainer>},
    {"Music", "object.container", &makeContainer<HttpUPnPMusicContainer>},
    {"Pictures", "object.container", &makeContainer<HttpUPnPPhotoContainer>},
    // HttpUPnPArtistSong
    {"ArtistSong", "object.item.ArtistSong", Songs{Songs::kOwnGroup, "Artist/", &XMusic::artist}},
    // HttpUPnPAlbumSong
    {"AlbumSong", "object.item.AlbumSong", Songs{Songs::kOwnGroup, "Album/", &XMusic::album}},
    // HttpUPnPGenreSong
    {"GenreSong", "object.item.GenreSong", Songs{Songs::kOwnGroup, "Genre/", &XMusic::genre}},
    // HttpUPnPPlaylistSong
    {"PlaylistSong", "object.item.PlaylistSong", Songs{Songs::kPlaylist, nullptr, nullptr}},
    {"Playlist", "object.container.playlists", &makeContainer<HttpUPnPPlaylistItems>},
    // HttpUPnPArtistContainer
    {"Artists", "object.container.person.musicArtist",
     Groups{"Artist Container Browse (%s)", "upnp:class = object.container.person.musicArtist",
            "Artist Container Browse Metadata %s", "Artists", "6", false, true, nullptr, true,
            &HttpUPnPGroupList::Artists, &HttpUPnPGroupList::ArtistTotal}},
    // HttpUPnPAlbumContainer
    {"Albums", "object.container.album.musicAlbum",
     Groups{"Album Container Browse %s", "upnp:class = object.container.album.musicAlbum",
            "Album Container Browse Metadata %s", "Albums", "7", true, false, "Album Container Search (%s : %s)",
            true, &HttpUPnPGroupList::Albums, &HttpUPnPGroupList::AlbumTotal}},
    // HttpUPnPGenreContainer
    {"Genres", "object.container.genre.musicGenre",
     Groups{"Genre Container Search (%s)", "upnp:class = object.container.genre.musicGenre",
            "Genre Container Browse Metadata %s", "Genres", "5", false, false, "Genre Container Search (%s : %s)",
            true, &HttpUPnPGroupList::Genres, &HttpUPnPGroupList::GenreTotal}},
    // HttpUPnPComposersContainer
    {"Composers", "object.container.artist.musicArtist",
     Groups{"Composer Container Browse (%s)", "upnp:class = object.container.person.musicArtist",
            "Composer Container Browse Metadata %s", "Composers", "108", false, true, nullptr, false,
            &HttpUPnPGroupList::Composers, &HttpUPnPGroupList::ComposerTotal}},
    {"All Music", "object.item.audioItem", &makeContainer<HttpUPnPAllMusicContainer>},
    {"All Pictures", "object.item.imageItem", &makeContainer<HttpUPnPAllPhotosContainer>},
    {"All Folders", "object.container", &makeContainer<HttpUPnPAllPhotoFoldersContainer>},
    {"Folder", "object.container.storageFolder", &makeContainer<HttpUPnPPhotoFolderContainer>},
    {"Timelines", "object.container", &makeContainer<HttpUPnPTimelinesContainer>},
    {"Timeline", "object.item.imageItem", &makeContainer<HttpUPnPTimelinePhotosContainer>},
    {"Song", "object.item.audioItem", Songs{Songs::kItself, nullptr, nullptr}},
    {"Picture", "object.item.imageItem", &makeContainer<HttpUPnPPictures>},
    {"Video", "object.item.videoItem", &makeContainer<HttpUPnPVideos>},
    // HttpUPnPAlbumSongsContainer
    {"Album", "object.item.Album",
     Keyed{"MusicAlbum", "Album Container Browse %s", "Album Container Browse Meta Data %s", "AlbumSong", "7",
           "object.container.album.musicAlbum", true, Keyed::kUnexpected, nullptr}},
    // HttpUPnPArtistSongsContainer
    {"Artist", "object.container.person.musicArtist",
     Keyed{"MusicArtist", "Artist Container Browse %s", "Artist Container Browse Meta Data %s", "ArtistSong", "6",
           "object.container.person.musicArtist", false, Keyed::kArtists, "Artist Container Search %s"}},
    // HttpUPnPGenreSongsContainer
    {"Genre", "object.item.Genre",
     Keyed{"MusicGenre", "Genre Container Browse %s", "Genre Container Browse Meta Data %s", "GenreSong", "5",
           "object.container.genre.musicGenre", false, Keyed::kRefused, "Genre Song Container Search %s"}},
    // HttpUPnPAllMusicSong
    {"AllMusicSong", "object.item.AllMusicSong", Songs{Songs::kFixed, "4", nullptr}},
    {"All Containers", "upnp:class exists", &makeContainer<HttpUPnPAllEntries>},
    {"General Search", "object.nothing", &makeContainer<HttpUPnPGeneralSearch>},
};

}  // namespace

std::vector<std::unique_ptr<HttpUPnPExtension>> MakeUPnPContainers(HttpUPnPServer& server, ClientCache& cache,
                                                                   uint32_t peerId,
                                                                   const std::atomic<int32_t>& updateId) {
    std::vector<std::unique_ptr<HttpUPnPExtension>> containers;
    for (const ContainerRow& row : kContainers)
        containers.push_back(std::visit(
            [&](const auto& kind) -> std::unique_ptr<HttpUPnPExtension> {
                using Kind = std::decay_t<decltype(kind)>;
                if constexpr (std::is_same_v<Kind, ContainerMaker>) {
                    return kind(server, cache, peerId, row.name, row.upnpClass, updateId);
                } else {
                    // The shape lives in the table: the container keeps a
                    // reference to it.
                    using Container = std::conditional_t<
                        std::is_same_v<Kind, Groups>, HttpUPnPGroupList,
                        std::conditional_t<std::is_same_v<Kind, Keyed>, HttpUPnPKeyedSongs, HttpUPnPSongs>>;
                    return std::make_unique<Container>(server, cache, peerId, row.name, row.upnpClass, updateId,
                                                       kind);
                }
            },
            row.kind));
    return containers;
}
