/*
 * Turns a fixed table into the handlers for one peer's media containers. Each row holds a name, a
 * class and a variant that is either a pointer to a set of actions or the shape of a shared music
 * kind. MakeUPnPContainers walks the rows from top to bottom and lets std::visit pick the concrete
 * class for each. The table is constant, and what varies, such as the server and the peer, arrives
 * as arguments.
 */
#include "HttpUPnPContainerTable.h"

#include "HttpUPnPMusicContainers.h"
#include "HttpUPnPPhotoContainers.h"

#include <type_traits>
#include <utility>
#include <variant>

namespace {

// A row's behaviour: the actions of a container with nothing else of its
// own, or the shape of a row of one of the shared music kinds (their
// actions are the kind's).
using ContainerKind = std::variant<const HttpUPnPMusicRow::Actions*, const HttpUPnPPhotoRow::Actions*,
                                   UPnPGroupShape, UPnPKeyedShape, UPnPSongShape>;

using Songs = UPnPSongShape;
using Groups = UPnPGroupShape;
using Keyed = UPnPKeyedShape;
using Music = UPnPMusicRows;
using Photos = UPnPPhotoRows;

struct ContainerRow {
    // Becomes the handler's name. Some names are also spelled in ids made elsewhere:
    // ConvertSongsToDidl writes references such as "AllMusicSong/42", so renaming that row means
    // changing those ids too.
    const char* name;
    // HttpUPnPExtension::HandlesClass compares this as plain text, so the "*" of Root is no
    // wildcard there. Classes may repeat: object.item.imageItem stands in All Pictures, Timeline
    // and Picture, and All Pictures comes first.
    const char* upnpClass;
    // The type of the initializer selects the alternative: &Music::kRoot becomes a pointer to
    // music actions, Songs{...} a song shape. A pointer must not be null, since it is dereferenced
    // when the handler is made.
    ContainerKind kind;
};

// The containers in the order they are tried: the order decides which one
// answers an id or a class (two share the name "All Containers"; browsing
// reaches only the first). The comment of a row names the behaviour it
// stands for.
constexpr ContainerRow kContainers[] = {
    // HttpUPnPAllContainers
    {"All Containers", "object.container", &Music::kAllContainers},
    // HttpUPnPRootContainer
    {"Root", "*", &Music::kRoot},
    // HttpUPnPPlaylistContainer
    {"All Playlists", "object.container.playlistContainer", &Music::kPlaylists},
    // HttpUPnPMusicContainer
    {"Music", "object.container", &Music::kMusic},
    // HttpUPnPPhotoContainer
    {"Pictures", "object.container", &Photos::kPictures},
    // HttpUPnPArtistSong
    {"ArtistSong", "object.item.ArtistSong", Songs{Songs::kOwnGroup, "Artist/", &XMusic::artist}},
    // HttpUPnPAlbumSong
    {"AlbumSong", "object.item.AlbumSong", Songs{Songs::kOwnGroup, "Album/", &XMusic::album}},
    // HttpUPnPGenreSong
    {"GenreSong", "object.item.GenreSong", Songs{Songs::kOwnGroup, "Genre/", &XMusic::genre}},
    // HttpUPnPPlaylistSong
    {"PlaylistSong", "object.item.PlaylistSong", Songs{Songs::kPlaylist, nullptr, nullptr}},
    // HttpUPnPPlaylistItems
    {"Playlist", "object.container.playlists", &Music::kPlaylist},
    // HttpUPnPArtistContainer
    {"Artists", "object.container.person.musicArtist",
     Groups{"Artist Container Browse (%s)", "upnp:class = object.container.person.musicArtist",
            "Artist Container Browse Metadata %s", "Artists", "6", false, true, nullptr, true,
            &g_ArtistGroups}},
    // HttpUPnPAlbumContainer
    {"Albums", "object.container.album.musicAlbum",
     Groups{"Album Container Browse %s", "upnp:class = object.container.album.musicAlbum",
            "Album Container Browse Metadata %s", "Albums", "7", true, false, "Album Container Search (%s : %s)",
            true, &g_AlbumGroups}},
    // HttpUPnPGenreContainer
    {"Genres", "object.container.genre.musicGenre",
     Groups{"Genre Container Search (%s)", "upnp:class = object.container.genre.musicGenre",
            "Genre Container Browse Metadata %s", "Genres", "5", false, false, "Genre Container Search (%s : %s)",
            true, &g_GenreGroups}},
    // HttpUPnPComposersContainer
    {"Composers", "object.container.artist.musicArtist",
     Groups{"Composer Container Browse (%s)", "upnp:class = object.container.person.musicArtist",
            "Composer Container Browse Metadata %s", "Composers", "108", false, true, nullptr, false,
            &g_ComposerGroups}},
    // HttpUPnPAllMusicContainer
    {"All Music", "object.item.audioItem", &Music::kAllMusic},
    // HttpUPnPAllPhotosContainer
    {"All Pictures", "object.item.imageItem", &Photos::kAllPictures},
    // HttpUPnPAllPhotoFoldersContainer
    {"All Folders", "object.container", &Photos::kAllFolders},
    // HttpUPnPPhotoFolderContainer
    {"Folder", "object.container.storageFolder", &Photos::kFolder},
    // HttpUPnPTimelinesContainer
    {"Timelines", "object.container", &Photos::kTimelines},
    // HttpUPnPTimelinePhotosContainer
    {"Timeline", "object.item.imageItem", &Photos::kTimeline},
    // HttpUPnPSongs
    {"Song", "object.item.audioItem", Songs{Songs::kItself, nullptr, nullptr}},
    // HttpUPnPPictures
    {"Picture", "object.item.imageItem", &Photos::kPicture},
    // HttpUPnPVideos
    {"Video", "object.item.videoItem", &Music::kVideo},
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
    // HttpUPnPAllEntries
    {"All Containers", "upnp:class exists", &Music::kAllEntries},
    // HttpUPnPGeneralSearch
    {"General Search", "object.nothing", &Music::kGeneralSearch},
};

}  // namespace

// One call makes a complete set for the peer with this id, and the caller owns the handlers. They
// are all given the same server, cache and update counter.
std::vector<std::unique_ptr<HttpUPnPExtension>> MakeUPnPContainers(HttpUPnPServer& server, ClientCache& cache,
                                                                   uint32_t peerId,
                                                                   const std::atomic<int32_t>& updateId) {
    std::vector<std::unique_ptr<HttpUPnPExtension>> containers;
    // Appending in table order gives each handler the index of its row, which carries the order of
    // trying over to the result.
    for (const ContainerRow& row : kContainers)
        containers.push_back(std::visit(
            [&](const auto& kind) -> std::unique_ptr<HttpUPnPExtension> {
                using Kind = std::decay_t<decltype(kind)>;
                // decay_t strips the reference and const from the parameter; without it
                // is_pointer_v would be false for every kind. The test has to be if constexpr,
                // because a pointer has no kActions and the other branch would not compile for it.
                if constexpr (std::is_pointer_v<Kind>) {
                    using Row = typename std::remove_pointer_t<Kind>::Row;
                    // The action set names the class to build through its nested Row, so music and
                    // photo actions can lead to different classes without a case here. The lambda
                    // spells out the base pointer as its return type because std::visit needs the
                    // same one for every alternative.
                    return std::make_unique<Row>(server, cache, peerId, row.name, row.upnpClass, updateId, *kind);
                } else {
                    using Row = HttpUPnPRow<HttpUPnPMusicExtension, Kind>;
                    // Rows of one shape share a class and its kActions; the shape passed last
                    // tells them apart. Artists and Albums, for example, are both group rows with
                    // different texts and flags.
                    return std::make_unique<Row>(server, cache, peerId, row.name, row.upnpClass, updateId,
                                                 Kind::kActions, kind);
                }
            },
            row.kind));
    return containers;
}
