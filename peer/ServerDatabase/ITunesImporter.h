#pragma once
// The music player's library file: a property list with a "Tracks"
// dictionary (one dictionary per track, by track id) and a "Playlists" array
// (one dictionary per playlist, its "Playlist Items" referring to track ids).
// The importer reads a temporary copy of it, never the player's own file,
// paced so that a large library does not take over a processor.

#include "AppleXmlParser.h"
#include "MusicImporter.h"
#include "Pacer.h"

#include <cstdint>
#include <string>
#include <vector>

class LocalFileDatabase;

// Where a leaf stands in the library document.
class ITunesLibraryHandler : public AppleXmlHandler {
public:
    // plist, dict, dict["Tracks"], dict[track id], leaf
    static bool IsInsideTrack(const std::vector<ParseNode>& stack);
    // plist, dict, array["Playlists"], dict, leaf
    static bool IsInsidePlaylist(const std::vector<ParseNode>& stack);
    // plist, dict, array["Playlists"], dict, array["Playlist Items"], dict, leaf
    static bool IsInsidePlaylistItem(const std::vector<ParseNode>& stack);

    // Appends the path a location's remainder stands for: with a leading
    // "/", and "%" with two hexadecimal digits decoded to their byte.
    static void UnescapeAndFixPathSeparator(const char* text, std::string& output);
};

// Collects the tracks that are readable local files (video excluded) and the
// playlists' items of those tracks.
class ITunesFilesAndPlaylistsHandler : public ITunesLibraryHandler {
public:
    ITunesFilesAndPlaylistsHandler(bool importPlaylists, LocalFileDatabase& database, MusicImporter::Files& files,
                                   MusicImporter::Playlists& playlists);

    // Throws ShutdownException when the file server must shut down.
    void HandleKeyValueLeaf(const std::string& key, const std::string& type, const std::string& value,
                            const std::vector<ParseNode>& stack) override;

private:
    struct LeafRule;
    void setTrackId(const std::string& value);
    void handleTrack(const std::string& location);
    void setPlaylistName(const std::string& value);
    void clearPlaylistName(const std::string& value);
    void handlePlaylistItem(const std::string& value);
    void raiseShare();

    const bool _importPlaylists;
    LocalFileDatabase& _database;
    Pacer _pacer{20, 50};
    uint64_t _leafCount = 0;
    // Neither is reset when a track or a playlist ends.
    int _currentTrackId = 0;
    std::string _currentPlaylistName;
    MusicImporter::Files& _files;
    MusicImporter::Playlists& _playlists;
};

class ITunesImporter : public MusicImporter, public AppleXmlParser {
public:
    // Made by the local media database when the music is shared through the
    // player's library (traced as a broken expectation otherwise).
    ITunesImporter(bool importPlaylists, LocalFileDatabase& database);
    ~ITunesImporter() override;

    bool Import(Files& files, Playlists& playlists) override;
    // True when the library file cannot be read (so that the import reports
    // it), when the playlist filter changed, or when the file is newer than
    // the last stored import and that import is more than 900 s old.
    bool HasChangesSinceLastSuccessfulImport() override;
    void MarkLastImportAsSuccessful() override;

    // Only for the Scan inside Import.
    AppleXmlHandler* CreateHandler() override;

    // A library that keeps changing is read again at most this long after
    // the version last stored.
    static constexpr int64_t kMinimumReimportAgeSeconds = 900;

private:
    LocalFileDatabase& _database;
    int64_t _lastSuccessfulModificationTime = 0;
    int64_t _pendingModificationTime = 0;
    Files* _filesArg = nullptr;
    Playlists* _playlistsArg = nullptr;
};
