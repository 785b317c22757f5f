#pragma once
// What the local media database asks of a photo library: the photos, written
// by the importer itself inside the full update the database began, and the
// library's albums, faces and events as lists of the database's file ids;
// whether the library changed enough since the last import it stored to be
// read again. Two forms of the same library share it: the album file and
// the library databases.

#include "VekFilePath.h"
#include "VekString.h"
#include "XFileEnums.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class LocalFileDatabase;
class PhotoCacheDatabase;

// The file server lends its photo cache to the importers through this
// interface, which the owner of the local media database implements.
class PhotoCacheOwner {
public:
    virtual ~PhotoCacheOwner() = default;
    virtual PhotoCacheDatabase* GetPhotoCacheDatabase() = 0;
};

class PhotoImporter {
public:
    // By collection name: the database file ids of its photos, in the order
    // in which the photos were handled.
    using Collections = std::map<std::string, std::vector<int>>;

    PhotoImporter();
    virtual ~PhotoImporter();
    PhotoImporter(const PhotoImporter&) = delete;
    PhotoImporter& operator=(const PhotoImporter&) = delete;

    // Called between the database's BeginFullUpdate and its EndFullUpdate or
    // AbortFullUpdate: the number of photos that received a database id, or
    // -1, on which the caller aborts the update.
    virtual int Import(Collections& albums, Collections& faces, Collections& events) = 0;
    virtual bool HasChangesSinceLastSuccessfulImport() = 0;
    // The caller stored the results of the last Import completely.
    virtual void MarkLastImportAsSuccessful() = 0;

    // Whether the collection filter setting or, while it is on, one of the
    // selected albums, events or faces changed since the last call
    // (remembered for the next).
    bool HasPlayListFilteringChanged();

    static void FreeResults(Collections& collections);

    // A library that keeps changing is read again at most this long after
    // the version last stored.
    static constexpr int64_t kMinimumReimportAgeSeconds = 900;

    // What both forms and the album file's handler share.
    // The photo library's folder as the media-library locations find it.
    static VekUtf8String LibraryFolder();
    // `name` in the library folder.
    static VekFilePath LibraryFile(const char* name);
    // A file newer than the version last imported, once that import is old
    // enough (the database's clock).
    static bool IsNewerAndDue(int64_t modificationTime, int64_t lastSuccessfulTime);
    // The type of a photo path's extension among the enabled photo rows.
    static XFileType PhotoFileType(const VekFilePath& path);
    // The photo cache of the database's owner; null when it has none.
    static PhotoCacheDatabase* PhotoCacheOf(const LocalFileDatabase& database);
    static bool MustShutdown(const LocalFileDatabase& database);
    // Whether `name` is among `selection`, compared as exact text.
    static bool IsSelected(const std::vector<VekFilePath>& selection, const std::string& name);
    // The names of a collection map, in name order.
    template <class Map>
    static std::vector<VekFilePath> NamesOf(const Map& collections) {
        std::vector<VekFilePath> names;
        for (const auto& entry : collections)
            names.emplace_back(entry.first);
        return names;
    }

private:
    bool _lastFilterSetting = false;
    std::vector<VekFilePath> _rememberedAlbums;
    std::vector<VekFilePath> _rememberedEvents;
    std::vector<VekFilePath> _rememberedFaces;
};
