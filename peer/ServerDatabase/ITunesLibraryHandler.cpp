/*
 * Turns the leaves of the player's library document into a map of track files and lists of track
 * ids per playlist. Each leaf is placed by its stack of open elements, then looked up in a rule
 * table that names the member function to run. These functions share the current track id and
 * playlist name, so the order of leaves matters: an id must precede its location, a name its
 * items, and the tracks the playlists. Pacing is applied along the way, and a shutdown request
 * ends the parse with an exception.
 */
#include "ITunesImporter.h"

#include "LibraryImportPacing.h"
#include "LocalFileDatabase.h"
#include "Processor.h"
#include "ShutdownException.h"
#include "VekString.h"
#include "VekTrace.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <unistd.h>

namespace {

// One open element a position requires; a null key accepts any key.
struct Step {
    const char* element;
    const char* key;
};

// The last key is null because it is the track's id, which differs for every track.
constexpr Step kTrackSteps[] = {{"plist", ""}, {"dict", ""}, {"dict", "Tracks"}, {"dict", nullptr}};
constexpr Step kPlaylistSteps[] = {{"plist", ""}, {"dict", ""}, {"array", "Playlists"}, {"dict", ""}};
constexpr Step kPlaylistItemSteps[] = {{"plist", ""},          {"dict", ""},
                                       {"array", "Playlists"}, {"dict", ""},
                                       {"array", "Playlist Items"}, {"dict", ""}};

// Whether the stack is exactly these steps and one leaf below them.
template <size_t N>
bool stackIs(const std::vector<AppleXmlHandler::ParseNode>& stack, const Step (&steps)[N]) {
    // The exact depth matters: a track or playlist leaf needs five nodes and a playlist item leaf
    // seven, so a leaf nested deeper matches none of the shorter positions.
    if (stack.size() != N + 1)
        return false;
    for (size_t i = 0; i < N; ++i)
        if (stack[i].elementName != steps[i].element || (steps[i].key != nullptr && stack[i].key != steps[i].key))
            return false;
    return true;
}

using libraryimport::decimal;

const char kLocalFilePrefix[] = "file://localhost/";
// Leaves out the terminating NUL: the array has 18 bytes, the prefix 17 characters.
constexpr size_t kLocalFilePrefixLength = sizeof kLocalFilePrefix - 1;

}  // namespace

bool ITunesLibraryHandler::IsInsideTrack(const std::vector<ParseNode>& stack) { return stackIs(stack, kTrackSteps); }

bool ITunesLibraryHandler::IsInsidePlaylist(const std::vector<ParseNode>& stack) {
    return stackIs(stack, kPlaylistSteps);
}

bool ITunesLibraryHandler::IsInsidePlaylistItem(const std::vector<ParseNode>& stack) {
    return stackIs(stack, kPlaylistItemSteps);
}

// "Music/a%20b.mp3" becomes "/Music/a b.mp3". The result is appended, so the caller passes an
// empty string to get just the path.
void ITunesLibraryHandler::UnescapeAndFixPathSeparator(const char* text, std::string& output) {
    if (text[0] != '/')
        output += '/';
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c == '%') {
            const int high = hexDigitValue(static_cast<unsigned char>(c[1]));
            // The second digit is read only if the first is valid. For a "%" at the very end, c[1]
            // is the terminator, and reading c[2] would go past the text.
            const int low = high < 0 ? -1 : hexDigitValue(static_cast<unsigned char>(c[2]));
            if (low >= 0) {
                output += static_cast<char>(high * 16 + low);
                // Skips the two digits; the loop's own step then passes the "%".
                c += 2;
                continue;
            }
        }
        // A "%" without two hexadecimal digits is kept as it is, so "100%" stays unchanged.
        output += *c;
    }
}

// What a leaf at a position, under a key and of a type, does.
struct ITunesFilesAndPlaylistsHandler::LeafRule {
    enum Position { Elsewhere, Track, Playlist, PlaylistItem };
    Position position;
    const char* key;
    const char* type;
    void (ITunesFilesAndPlaylistsHandler::*action)(const std::string& value);
};

ITunesFilesAndPlaylistsHandler::ITunesFilesAndPlaylistsHandler(bool importPlaylists, LocalFileDatabase& database,
                                                               MusicImporter::Files& files,
                                                               MusicImporter::Playlists& playlists)
    : _importPlaylists(importPlaylists), _database(database), _files(files), _playlists(playlists) {}

void ITunesFilesAndPlaylistsHandler::HandleKeyValueLeaf(const std::string& key, const std::string& type,
                                                        const std::string& value,
                                                        const std::vector<ParseNode>& stack) {
    using H = ITunesFilesAndPlaylistsHandler;
    // Position, key and type must all match, and the first match ends the search. For the three
    // flags the type is the element itself, "true" or "false", so a Visible flag that is true does
    // nothing.
    static const LeafRule kRules[] = {
        {LeafRule::Track, "Track ID", APPLE_XML_TYPE_INTEGER, &H::setTrackId},
        {LeafRule::Track, "Location", APPLE_XML_TYPE_STRING, &H::handleTrack},
        {LeafRule::Playlist, "Name", APPLE_XML_TYPE_STRING, &H::setPlaylistName},
        {LeafRule::Playlist, "Master", "true", &H::clearPlaylistName},
        {LeafRule::Playlist, "Music", "true", &H::clearPlaylistName},
        {LeafRule::Playlist, "Visible", "false", &H::clearPlaylistName},
        {LeafRule::PlaylistItem, "Track ID", APPLE_XML_TYPE_INTEGER, &H::handlePlaylistItem},
    };

    // Checked on every leaf, even those without a key, so that a long parse stops soon after
    // shutdown is requested.
    const Processor* owner = _database.GetOwner();
    if (owner != nullptr && owner->MustShutdown())
        throw ShutdownException();
    // Leaves without a key match no rule and are not counted for pacing.
    if (key.empty())
        return;
    // Paces on every tenth counted leaf: the 10th, the 20th and so on.
    if (++_leafCount % 10 == 0)
        _pacer.PaceMe();

    // A leaf matches at most one position, tested in this order.
    const LeafRule::Position position = IsInsideTrack(stack)          ? LeafRule::Track
                                        : IsInsidePlaylist(stack)     ? LeafRule::Playlist
                                        : IsInsidePlaylistItem(stack) ? LeafRule::PlaylistItem
                                                                      : LeafRule::Elsewhere;
    for (const LeafRule& rule : kRules) {
        if (rule.position == position && key == rule.key && type == rule.type) {
            (this->*rule.action)(value);
            break;
        }
    }
    raiseShare();
}

void ITunesFilesAndPlaylistsHandler::raiseShare() { libraryimport::raiseShare(_pacer, _leafCount, libraryimport::kLeafShareSteps); }

void ITunesFilesAndPlaylistsHandler::setTrackId(const std::string& value) { _currentTrackId = decimal(value); }

void ITunesFilesAndPlaylistsHandler::setPlaylistName(const std::string& value) { _currentPlaylistName = value; }

// An empty name makes handlePlaylistItem ignore the items that follow. The flag must come after
// the Name leaf, since a later name would switch the playlist on again.
void ITunesFilesAndPlaylistsHandler::clearPlaylistName(const std::string&) { _currentPlaylistName.clear(); }

void ITunesFilesAndPlaylistsHandler::handleTrack(const std::string& location) {
    // Zero means that no usable track id has been seen yet.
    if (_currentTrackId == 0)
        return;
    // Another scheme or another host: not a local file.
    if (location.size() < kLocalFilePrefixLength || location.compare(0, kLocalFilePrefixLength, kLocalFilePrefix) != 0)
        return;
    // The extension is examined in the still escaped text, as the four characters from the last
    // dot. A location with no dot at all is skipped as well.
    const size_t dot = location.find_last_of('.');
    if (dot == std::string::npos || location.compare(dot, 4, ".mp4") == 0 || location.compare(dot, 4, ".m4v") == 0) {
        VEK_INFO("ItunesImporter skipped video file <%s>", location.c_str());
        return;
    }
    std::string path;
    // The prefix includes the slash before the path, so the remainder normally starts without one
    // and the call puts it back.
    UnescapeAndFixPathSeparator(location.c_str() + kLocalFilePrefixLength, path);
    // An escaped NUL would make the path checked here differ from the one
    // stored: such a path names no file.
    if (path.find('\0') != std::string::npos || access(path.c_str(), R_OK) != 0) {
        VEK_INFO("ItunesImporter skipped unreadable file <%s>", path.c_str());
        return;
    }
    // Only tracks that reach this point are known to handlePlaylistItem. A repeated id replaces
    // the earlier path.
    _files[_currentTrackId] = std::make_pair(path, std::string());
}

void ITunesFilesAndPlaylistsHandler::handlePlaylistItem(const std::string& value) {
    static const std::string kLibrary = "Library";
    // The name is compared as a whole and without regard to case: "LIBRARY" is skipped, while
    // "Library 2" has another length and is imported.
    if (_currentPlaylistName.empty() || !_importPlaylists ||
        (_currentPlaylistName.size() == kLibrary.size() &&
         strncasecmp(_currentPlaylistName.data(), kLibrary.data(), kLibrary.size()) == 0))
        return;
    const int trackId = decimal(value);
    // Drops items whose track was left out, such as videos and unreadable files, so each id stored
    // in a playlist has an entry in the file map.
    if (_files.find(trackId) == _files.end()) {
        VEK_INFO("Playlist '%s': skipping trackId %d (not a file URL)", _currentPlaylistName.c_str(), trackId);
        return;
    }
    // Keeps the order of the playlist, and a track listed twice is stored twice. A playlist gets
    // its entry with its first accepted item, so one without any does not appear.
    _playlists[_currentPlaylistName].push_back(trackId);
}
