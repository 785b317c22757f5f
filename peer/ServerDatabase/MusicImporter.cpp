/*
 * Tells a music importer whether the playlist filter changed between two calls, by comparing the
 * configuration with the setting and selection remembered from the call before.
 */
#include "MusicImporter.h"

#include "ConfigManager.h"

MusicImporter::MusicImporter(bool importPlaylists) : _importPlaylists(importPlaylists) {}

MusicImporter::~MusicImporter() = default;

bool MusicImporter::HasPlayListFilteringChanged() {
    if (TheConfig == nullptr)
        return false;
    const bool filter = TheConfig->GetFilterByUserPlaylists();
    if (filter == _lastFilterSetting) {
        if (!filter) {
            _rememberedSelection.clear();
            return false;
        }
        // The same playlists in another order also count as a change. With the filter off, the
        // selection is forgotten and cannot cause one.
        std::vector<VekFilePath> selection;
        TheConfig->GetUserSelectedPlaylists(selection);
        if (selection == _rememberedSelection)
            return false;
        _rememberedSelection = std::move(selection);
        return true;
    }
    _lastFilterSetting = TheConfig->GetFilterByUserPlaylists();
    if (_lastFilterSetting)
        TheConfig->GetUserSelectedPlaylists(_rememberedSelection);
    else
        _rememberedSelection.clear();
    return true;
}

void MusicImporter::FreeResults(Files& files, Playlists& playlists) {
    files.clear();
    playlists.clear();
}
