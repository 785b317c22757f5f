/*
 * Remembers the user's photo collection choices so that a change in them is reported once, and
 * holds the static helpers an importer needs for the library's paths, the age test, the photo type
 * and the database's owner. Only the change check keeps state between calls; the helpers read the
 * configuration or the owner afresh. A missing configuration counts as no change and an empty
 * library folder.
 */
#include "PhotoImporter.h"

#include "ConfigManager.h"
#include "FileDatabaseSql.h"
#include "FileTypeUtils.h"
#include "LocalFileDatabase.h"
#include "Processor.h"

namespace {

// The three selections a filter remembers, each with its getter.
using SelectionGetter = void (ConfigManager::*)(std::vector<VekFilePath>&) const;
constexpr SelectionGetter kSelectionGetters[] = {&ConfigManager::GetUserSelectedPhotoAlbums,
                                                 &ConfigManager::GetUserSelectedPhotoEvents,
                                                 &ConfigManager::GetUserSelectedPhotoFaces};

}  // namespace

PhotoImporter::PhotoImporter() = default;

PhotoImporter::~PhotoImporter() = default;

bool PhotoImporter::HasPlayListFilteringChanged() {
    if (TheConfig == nullptr)
        return false;
    // Same order as kSelectionGetters, because both are indexed by the same i.
    std::vector<VekFilePath>* const remembered[] = {&_rememberedAlbums, &_rememberedEvents, &_rememberedFaces};
    const bool filter = TheConfig->GetFilterByUserPhotoCollections();
    // A flip of the setting is a change by itself. The selections are stored here too, so the next
    // call compares against them and does not report the flip again.
    if (filter != _lastFilterSetting) {
        _lastFilterSetting = TheConfig->GetFilterByUserPhotoCollections();
        for (size_t i = 0; i < 3; ++i) {
            if (_lastFilterSetting)
                (TheConfig->*kSelectionGetters[i])(*remembered[i]);
            else
                remembered[i]->clear();
        }
        return true;
    }
    bool changed = false;
    for (size_t i = 0; i < 3; ++i) {
        if (!filter) {
            remembered[i]->clear();
            continue;
        }
        std::vector<VekFilePath> selection;
        (TheConfig->*kSelectionGetters[i])(selection);
        if (selection != *remembered[i]) {
            *remembered[i] = std::move(selection);
            // No early return: the other lists must be refreshed in this call as well, or one flip
            // would be reported over several calls.
            changed = true;
        }
    }
    return changed;
}

void PhotoImporter::FreeResults(Collections& collections) { collections.clear(); }

VekUtf8String PhotoImporter::LibraryFolder() {
    VekUtf8String folder;
    if (TheConfig != nullptr)
        TheConfig->GetIPhotoLibraryPath(folder);
    return folder;
}

VekFilePath PhotoImporter::LibraryFile(const char* name) {
    return VekFilePath(std::string(LibraryFolder().GetText()) + "/" + name);
}

bool PhotoImporter::IsNewerAndDue(int64_t modificationTime, int64_t lastSuccessfulTime) {
    // Both limits are strict: with a last import at 1000, a file of 1500 is due from 1901 on, not
    // at 1900.
    return modificationTime > lastSuccessfulTime &&
           int64_t{filedb::Now()} - lastSuccessfulTime > kMinimumReimportAgeSeconds;
}

XFileType PhotoImporter::PhotoFileType(const VekFilePath& path) {
    return FileTypeUtils::getFileTypeFromExtension(path, FileTypeUtils::MEDIA_CLASS_PHOTO, true);
}

PhotoCacheDatabase* PhotoImporter::PhotoCacheOf(const LocalFileDatabase& database) {
    // The cast yields null both for no owner and for an owner that lends no cache.
    auto* owner = dynamic_cast<PhotoCacheOwner*>(database.GetOwner());
    return owner == nullptr ? nullptr : owner->GetPhotoCacheDatabase();
}

bool PhotoImporter::MustShutdown(const LocalFileDatabase& database) {
    const Processor* owner = database.GetOwner();
    return owner != nullptr && owner->MustShutdown();
}

bool PhotoImporter::IsSelected(const std::vector<VekFilePath>& selection, const std::string& name) {
    for (const VekFilePath& selected : selection)
        if (selected.ToStdString() == name)
            return true;
    return false;
}
