#pragma once
// What the local media database asks of a music player's library: the
// tracks that are readable local files and the user's playlists, and whether
// the library changed enough since the last import it stored to be read
// again.

#include "VekFilePath.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

class MusicImporter {
public:
    // By the library's track id: the file's absolute path (UTF-8, unescaped)
    // and an empty text.
    using Files = std::map<int, std::pair<std::string, std::string>>;
    // By playlist name: track ids in document order, duplicates kept; every
    // id is a key of Files.
    using Playlists = std::map<std::string, std::vector<int>>;

    explicit MusicImporter(bool importPlaylists);
    virtual ~MusicImporter();
    MusicImporter(const MusicImporter&) = delete;
    MusicImporter& operator=(const MusicImporter&) = delete;

    // Fills both maps, which must be empty; true when the library was read
    // completely. On false both maps are empty.
    virtual bool Import(Files& files, Playlists& playlists) = 0;
    // Whether an import is due.
    virtual bool HasChangesSinceLastSuccessfulImport() = 0;
    // The caller has stored the results of the last Import completely.
    virtual void MarkLastImportAsSuccessful() = 0;

    // Whether the playlist filter setting or, while it is on, the selected
    // playlists changed since the last call (remembered for the next).
    bool HasPlayListFilteringChanged();

    // Empties both maps.
    static void FreeResults(Files& files, Playlists& playlists);

protected:
    const bool _importPlaylists;

private:
    bool _lastFilterSetting = false;
    std::vector<VekFilePath> _rememberedSelection;
};
