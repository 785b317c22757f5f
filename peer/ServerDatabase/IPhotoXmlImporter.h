#pragma once
// The photo library in its album-file form: "AlbumData.xml" in the library
// folder, a property list with a "List of Albums" and a "List of Rolls"
// (events), each entry listing its photos' library ids in "KeyList", and a
// "Master Image List" dictionary of the photos by id. The lists come before
// the photos in the file, so every photo finds its album and event when the
// parse reaches it. The importer reads a temporary copy of the file.

#include "AppleXmlParser.h"
#include "Pacer.h"
#include "PhotoImporter.h"

#include <cstdint>
#include <sys/stat.h>
#include <string>
#include <vector>

class LocalFileDatabase;

// Where a leaf stands in the album file; unlike the music library's, the
// positions hold for every deeper leaf of the same entry as well.
class IPhotoXmlLibraryHandler : public AppleXmlHandler {
public:
    // plist, dict, array["List of Albums"], dict, ...
    static bool IsInsideAlbumList(const std::vector<ParseNode>& stack);
    // plist, dict, array["List of Rolls"], dict, ...
    static bool IsInsideRollList(const std::vector<ParseNode>& stack);
    // plist, dict, dict["Master Image List"], dict[photo id], ...
    static bool IsInsideMasterImageList(const std::vector<ParseNode>& stack);
    // ..., array["KeyList"], string (an entry's photo id)
    static bool IsAlbumOrRollKeyListArray(const std::vector<ParseNode>& stack);
};

// Collects the albums and rolls and hands every photo to the database when
// the parse reaches it. The names of the collections met are stored for the
// user interface when the handler goes, whether the parse succeeded or not.
class IPhotoItemHandler : public IPhotoXmlLibraryHandler {
public:
    // `photoCount` counts the photos that reached their collections (with a
    // database id); it outlives the handler.
    IPhotoItemHandler(LocalFileDatabase& database, PhotoImporter::Collections* albumsDb,
                      PhotoImporter::Collections* eventsDb, int& photoCount);
    ~IPhotoItemHandler() override;

    // Throws ShutdownException when the file server must shut down.
    void HandleKeyValueLeaf(const std::string& key, const std::string& type, const std::string& value,
                            const std::vector<ParseNode>& stack) override;

    // Albums above this id are the library's own (smart albums, books...).
    static constexpr int kLastUserAlbumId = 998999;

private:
    using ByName = std::map<std::string, std::vector<int>>;
    struct LeafRule;
    void setCurrentId(const std::string& value);
    void setCurrentName(const std::string& value);
    void addToAlbum(const std::string& value);
    void addToRoll(const std::string& value);
    void setImageId(const std::string& value);
    void setImagePath(const std::string& value);
    void handleThumbPath(const std::string& value);
    void handlePhoto(int id, const std::string& caption, const std::string& imagePath,
                     const std::string& thumbPath);
    // The photo's path after following a link; false when it must be skipped.
    bool resolveLink(const std::string& imagePath, std::string& path, struct stat& status);
    void requestThumbnail(const std::string& path, XFileType fileType, const std::string& thumbPath,
                          uint32_t width, uint32_t height);
    void raiseShare();

    LocalFileDatabase& _database;
    Pacer _pacer{20, 50};
    uint64_t _leafCount = 0;
    int _currentId = 0;
    // Shared by album names, roll names and captions: an entry without a
    // caption takes the name set last.
    std::string _currentName;
    std::string _currentImagePath;
    // The photo entry whose key the current leaf stands under.
    std::string _currentEntryKey;
    ByName _albumsByName;
    ByName _rollsByName;
    const bool _filter;
    std::vector<VekFilePath> _selectedAlbums;
    std::vector<VekFilePath> _selectedEvents;
    PhotoImporter::Collections* _albumsDb;
    PhotoImporter::Collections* _eventsDb;
    int& _photoCount;
};

class IPhotoXmlImporter : public PhotoImporter, public AppleXmlParser {
public:
    // Made by the local media database when the photos are shared through
    // the library's album file (traced as a broken expectation otherwise).
    explicit IPhotoXmlImporter(LocalFileDatabase& database);
    ~IPhotoXmlImporter() override;

    // Whether the library folder holds a non-empty album file.
    static bool IsLibraryPresent();

    // Fills albums and events; faces stay empty. What was delivered before a
    // failure stays in the maps and the database.
    int Import(Collections& albums, Collections& faces, Collections& events) override;
    // True when the album file cannot be read, when the collection filter
    // changed, or when the file is newer than the last stored import and
    // that import is more than 900 s old.
    bool HasChangesSinceLastSuccessfulImport() override;
    void MarkLastImportAsSuccessful() override;

    // Only for the Scan inside Import.
    AppleXmlHandler* CreateHandler() override;

private:
    LocalFileDatabase& _database;
    const VekFilePath _albumFile;
    int64_t _lastSuccessfulModificationTime = 0;
    int64_t _pendingModificationTime = 0;
    Collections* _albumsDb = nullptr;
    Collections* _eventsDb = nullptr;
    int _photoCount = 0;
};
