/*
 * Turns the leaves of a parsed library property list into photo records and named collections. The
 * stack of open elements tells which list a leaf belongs to, and a rule table then picks the one
 * small method that stores or uses its value. Album and roll members gather in maps by name, while
 * the fields of an image entry gather in the handler until the photo can be imported. A photo is
 * found only in collections read before it, so the album and roll lists have to come ahead of the
 * image list.
 */
#include "IPhotoXmlImporter.h"

#include "ConfigManager.h"
#include "LibraryImportPacing.h"
#include "LocalFileDatabase.h"
#include "MediaFileParser.h"
#include "PhotoCacheDatabase.h"
#include "ShutdownException.h"
#include "VekTrace.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

namespace {

// One open element a position requires; a null key accepts any key, an
// empty one only an empty key.
struct Step {
    const char* element;
    const char* key;
};

constexpr Step kAlbumListSteps[] = {{"plist", ""}, {"dict", ""}, {"array", "List of Albums"}, {"dict", ""}};
constexpr Step kRollListSteps[] = {{"plist", ""}, {"dict", ""}, {"array", "List of Rolls"}, {"dict", ""}};
// The last step accepts any key because each image entry is a dict keyed by its own photo id.
constexpr Step kMasterImageSteps[] = {{"plist", ""}, {"dict", ""}, {"dict", "Master Image List"}, {"dict", nullptr}};

// Whether the stack begins with these steps and goes at least `depth` deep.
template <size_t N>
bool stackBeginsWith(const std::vector<AppleXmlHandler::ParseNode>& stack, const Step (&steps)[N], size_t depth) {
    // The loop below indexes the stack without another check, so `depth` must be at least N.
    if (stack.size() < depth)
        return false;
    for (size_t i = 0; i < N; ++i)
        if (stack[i].elementName != steps[i].element || (steps[i].key != nullptr && stack[i].key != steps[i].key))
            return false;
    return true;
}

using libraryimport::decimal;

// The first collection, in name order, that lists the photo; "" for none.
std::string firstCollectionOf(const std::map<std::string, std::vector<int>>& byName, int id) {
    for (const auto& entry : byName)
        if (std::find(entry.second.begin(), entry.second.end(), id) != entry.second.end())
            return entry.first;
    return std::string();
}

const char kHandlePhoto[] = "IPhotoItemHandler::handlePhoto()";

}  // namespace

bool IPhotoXmlLibraryHandler::IsInsideAlbumList(const std::vector<ParseNode>& stack) {
    return stackBeginsWith(stack, kAlbumListSteps, 4);
}

bool IPhotoXmlLibraryHandler::IsInsideRollList(const std::vector<ParseNode>& stack) {
    return stackBeginsWith(stack, kRollListSteps, 4);
}

bool IPhotoXmlLibraryHandler::IsInsideMasterImageList(const std::vector<ParseNode>& stack) {
    // The stack includes the leaf itself, so a depth of five means a leaf directly or further
    // inside one entry's dict. The key at index 3 is then the photo id, which may not be empty.
    return stackBeginsWith(stack, kMasterImageSteps, 5) && !stack[3].key.empty();
}

bool IPhotoXmlLibraryHandler::IsAlbumOrRollKeyListArray(const std::vector<ParseNode>& stack) {
    // Tests only the levels from index 4 on. The caller has already matched the list above them,
    // since the rule's position is compared before this is asked.
    return stack.size() >= 6 && stack[4].elementName == "array" && stack[4].key == "KeyList" &&
           stack[5].elementName == "string" && stack[5].key.empty();
}

// What a leaf at a position, under a key and of a type, does.
struct IPhotoItemHandler::LeafRule {
    enum Position { AlbumList, RollList, MasterImageList };
    Position position;
    const char* key;  // null: a "KeyList" entry
    const char* type;
    bool needsUserAlbumOrPhoto;  // album rows: a user album; photo rows: an image
    void (IPhotoItemHandler::*action)(const std::string& value);
};

IPhotoItemHandler::IPhotoItemHandler(LocalFileDatabase& database, PhotoImporter::Collections* albumsDb,
                                     PhotoImporter::Collections* eventsDb, int& photoCount)
    : _database(database),
      _filter(TheConfig->GetFilterByUserPhotoCollections()),
      _albumsDb(albumsDb),
      _eventsDb(eventsDb),
      _photoCount(photoCount) {
    // Both maps are written through these pointers while photos are handled, so they must stay
    // alive for the whole parse.
    VEK_ASSERT(_albumsDb && _eventsDb);
    VEK_DEBUG("IPhotoItemHandler::IPhotoItemHandler(): filter=%d", _filter ? 1 : 0);
    // The selections are fetched once here and serve every photo of the parse.
    TheConfig->GetUserSelectedPhotoAlbums(_selectedAlbums);
    TheConfig->GetUserSelectedPhotoEvents(_selectedEvents);
}

IPhotoItemHandler::~IPhotoItemHandler() {
    // Also after a failed parse: the user chooses among what was met.
    TheConfig->SetAllParsedPhotoAlbums(PhotoImporter::NamesOf(_albumsByName));
    TheConfig->SetAllParsedPhotoEvents(PhotoImporter::NamesOf(_rollsByName));
}

void IPhotoItemHandler::HandleKeyValueLeaf(const std::string& key, const std::string& type, const std::string& value,
                                           const std::vector<ParseNode>& stack) {
    using H = IPhotoItemHandler;
    using R = LeafRule;
    // The rows without a key are recognized by the stack alone, as members of a KeyList have no
    // key of their own. A roll takes its id and its name under either of two keys. MediaType
    // carries no condition because it is the leaf that sets the photo id the other image rows
    // depend on.
    static const LeafRule kRules[] = {
        {R::AlbumList, "AlbumId", APPLE_XML_TYPE_INTEGER, false, &H::setCurrentId},
        {R::AlbumList, "AlbumName", APPLE_XML_TYPE_STRING, true, &H::setCurrentName},
        {R::AlbumList, nullptr, nullptr, true, &H::addToAlbum},
        {R::RollList, "AlbumId", APPLE_XML_TYPE_INTEGER, false, &H::setCurrentId},
        {R::RollList, "RollID", APPLE_XML_TYPE_INTEGER, false, &H::setCurrentId},
        {R::RollList, "AlbumName", APPLE_XML_TYPE_STRING, false, &H::setCurrentName},
        {R::RollList, "RollName", APPLE_XML_TYPE_STRING, false, &H::setCurrentName},
        {R::RollList, nullptr, nullptr, false, &H::addToRoll},
        {R::MasterImageList, "MediaType", APPLE_XML_TYPE_STRING, false, &H::setImageId},
        {R::MasterImageList, "Caption", APPLE_XML_TYPE_STRING, true, &H::setCurrentName},
        {R::MasterImageList, "ImagePath", APPLE_XML_TYPE_STRING, true, &H::setImagePath},
        {R::MasterImageList, "ThumbPath", APPLE_XML_TYPE_STRING, true, &H::handleThumbPath},
    };

    // This method returns nothing, so a shutdown has to leave it as an exception.
    if (PhotoImporter::MustShutdown(_database))
        throw ShutdownException();
    if (++_leafCount % 10 == 0)
        // The full update's open transaction must not hold the write lock
        // through the sleep.
        _pacer.PaceMe([this]() { _database.CommitFullUpdateBatch(); });

    // The three tests exclude one another, as the element or key at index 2 differs. The value -1
    // equals no rule's position, so a leaf elsewhere in the file is counted and paced but starts
    // no action.
    const R::Position position = IsInsideAlbumList(stack)         ? R::AlbumList
                                 : IsInsideRollList(stack)        ? R::RollList
                                 : IsInsideMasterImageList(stack) ? R::MasterImageList
                                                                  : static_cast<R::Position>(-1);
    // Kept for setImageId, which is given only the leaf's value and not the stack.
    if (position == R::MasterImageList)
        _currentEntryKey = stack[3].key;
    for (const LeafRule& rule : kRules) {
        if (rule.position != position)
            continue;
        // Relies on the order inside an entry: AlbumId must precede AlbumName and KeyList, and
        // MediaType must precede the other image fields, because the id tested here is the one set
        // last. An album id above kLastUserAlbumId drops that album's name and members.
        if (rule.needsUserAlbumOrPhoto &&
            (position == R::AlbumList ? _currentId > kLastUserAlbumId : _currentId == 0))
            continue;
        const bool matches = rule.key == nullptr ? IsAlbumOrRollKeyListArray(stack)
                                                 : key == rule.key && type == rule.type;
        if (matches) {
            (this->*rule.action)(value);
            // The first match ends the search, so one leaf runs at most one action.
            break;
        }
    }
    raiseShare();
}

void IPhotoItemHandler::raiseShare() { libraryimport::raiseShare(_pacer, _leafCount, libraryimport::kLeafShareSteps); }

// The same id field serves albums, rolls and photos in turn. Which kind it holds depends on the
// list being read.
void IPhotoItemHandler::setCurrentId(const std::string& value) { _currentId = decimal(value); }

void IPhotoItemHandler::setCurrentName(const std::string& value) { _currentName = value; }

// Members are gathered by name and not by id, so two albums with the same name merge into one
// list. An album without any KeyList entry gets no place in the map.
void IPhotoItemHandler::addToAlbum(const std::string& value) { _albumsByName[_currentName].push_back(decimal(value)); }

void IPhotoItemHandler::addToRoll(const std::string& value) { _rollsByName[_currentName].push_back(decimal(value)); }

void IPhotoItemHandler::setImageId(const std::string& value) {
    // An entry of another media type gets the id 0, which makes the rule table pass over its
    // caption, image path and thumbnail path.
    _currentId = value == "Image" ? decimal(_currentEntryKey) : 0;
}

void IPhotoItemHandler::setImagePath(const std::string& value) { _currentImagePath = value; }

// This leaf triggers the import with the id, caption and image path gathered so far, so those must
// stand before it in the entry. An entry without a ThumbPath leaf is not imported.
void IPhotoItemHandler::handleThumbPath(const std::string& value) {
    handlePhoto(_currentId, _currentName, _currentImagePath, value);
}

// On entry `status` describes the link itself. On success both `path` and `status` describe the
// target, so the caller's handle, size and dates all belong to the same file. After a false return
// neither may be used.
bool IPhotoItemHandler::resolveLink(const std::string& imagePath, std::string& path, struct stat& status) {
    // An alias is a symbolic link here; any other empty file is no photo.
    const bool isLink = S_ISLNK(status.st_mode);
    bool isFolder = false;
    int error = 0;
    if (isLink) {
        // Given a null buffer, realpath allocates the result itself, so it must be released with
        // free.
        std::unique_ptr<char, decltype(&free)> target(realpath(imagePath.c_str(), nullptr), &free);
        if (target == nullptr) {
            error = errno;
        } else {
            struct stat targetStatus {};
            // A link to a folder also resolves without an error, so it has to be told apart here.
            isFolder = stat(target.get(), &targetStatus) == 0 && S_ISDIR(targetStatus.st_mode);
            path = target.get();
        }
    }
    if (!isLink || error != 0 || isFolder) {
        VEK_ERROR("%s: error %ld resolving alias for file %s (dir=%s, alias=%s). Skipping it", kHandlePhoto,
                  static_cast<long>(error), imagePath.c_str(), isFolder ? "true" : "false", isLink ? "true" : "false");
        return false;
    }
    if (_Port_FileStat(VekFilePath(path), &status) != 0) {
        VEK_ERROR("%s: error calling stat() on RESOLVED alias file %s. Skipping it", kHandlePhoto, imagePath.c_str());
        return false;
    }
    return true;
}

// Each failed check skips this one photo and lets the parse go on. The database id can come from
// two places: the query for a known file is given the address of fileId, and InsertFile returns it
// for a new one. If it is still 0 after both, the photo joins no collection and is not counted.
void IPhotoItemHandler::handlePhoto(int id, const std::string& caption, const std::string& imagePath,
                                    const std::string& thumbPath) {
    // Just one album and one event are kept per photo. A photo listed in both "Beach" and "Alps"
    // is stored under "Alps", the first by name.
    const std::string album = firstCollectionOf(_albumsByName, id);
    const std::string event = firstCollectionOf(_rollsByName, id);
    // With the filter on, a selected album or a selected event is enough; the photo is dropped
    // only when neither is selected.
    if (_filter && !PhotoImporter::IsSelected(_selectedAlbums, album) &&
        !PhotoImporter::IsSelected(_selectedEvents, event))
        return;
    if (imagePath.empty()) {
        VEK_ERROR("%s: path empty for iPhoto id %d", kHandlePhoto, id);
        return;
    }
    const XFileType fileType = PhotoImporter::PhotoFileType(VekFilePath(imagePath));
    if (fileType == FILETYPE_UNKNOWN) {
        VEK_ERROR("%s: unrecognize file extension for file %s", kHandlePhoto, imagePath.c_str());
        return;
    }
    // The entry itself first: a link is followed below, like an alias.
    struct stat status {};
    if (lstat(imagePath.c_str(), &status) != 0) {
        VEK_ERROR("%s: error calling stat() on file %s. Skipping it", kHandlePhoto, imagePath.c_str());
        return;
    }
    std::string path = imagePath;
    if ((S_ISLNK(status.st_mode) || status.st_size == 0) && !resolveLink(imagePath, path, status))
        return;

    unsigned long long fileId = 0;
    const VekFilePath handle(path);
    // The size is tested again because a link may lead to an empty file. The id then stays 0 and
    // the photo ends at the warning below.
    if (status.st_size != 0 &&
        _database.IsFileToBeScannedAndInserted(0, false, handle, status.st_mtime,
                                               static_cast<unsigned long>(status.st_size), false, &fileId)) {
        VekFilePath fileName;
        VekPathUtils::SplitPath(handle, nullptr, &fileName);
        auto record = std::make_unique<XFile>(std::vector<std::string>(), fileName.ToStdString(),
                                              static_cast<int32_t>(status.st_ctime),
                                              static_cast<int32_t>(status.st_mtime),
                                              static_cast<uint32_t>(status.st_size), false);
        record->fileType = fileType;
        // The record is still owned here, so leaving early also frees it.
        if (!MediaFileParser::ParsePhoto(*record, handle, true))
            return;
        // The library's caption takes precedence over a title found in the file; an empty caption
        // leaves that title alone.
        if (!caption.empty())
            record->Photo()->title = caption;
        // Copied before release() gives the record away, since it must not be read after
        // InsertFile.
        const uint32_t width = record->Photo()->width;
        const uint32_t height = record->Photo()->height;
        fileId = _database.InsertFile(0, handle, record.release());
        // Only a newly inserted photo asks for a thumbnail; one the database already knew does
        // not.
        if (fileId != 0) {
            VEK_DEBUG("%s: File <%s> was added.", kHandlePhoto, path.c_str());
            requestThumbnail(path, fileType, thumbPath, width, height);
        }
    }
    if (fileId == 0) {
        VEK_WARNING("%s: File <%s> could not be added to the DB, maybe a dup?", kHandlePhoto, path.c_str());
        return;
    }
    // Known photos arrive here as well as new ones, so the collections also list files that have
    // not changed.
    if (!album.empty())
        (*_albumsDb)[album].push_back(static_cast<int>(fileId));
    if (!event.empty())
        (*_eventsDb)[event].push_back(static_cast<int>(fileId));
    ++_photoCount;
}

void IPhotoItemHandler::requestThumbnail(const std::string& path, XFileType fileType, const std::string& thumbPath,
                                         uint32_t width, uint32_t height) {
    PhotoCacheDatabase* db = PhotoImporter::PhotoCacheOf(_database);
    VEK_ASSERT(db);
    if (db == nullptr)
        return;
    const uint32_t longer = std::max(width, height);
    // The library's thumbnail is used only for a photo at least as long as the large size. This
    // also keeps `longer` above zero for the divisions below.
    if (!thumbPath.empty() && longer >= PhotoCacheDatabase::kLargeThumbnail) {
        const XFileType thumbType = PhotoImporter::PhotoFileType(VekFilePath(thumbPath));
        if (thumbType != FILETYPE_UNKNOWN) {
            // The library's thumbnail has the photo's shape, 360 on its longer side.
            const uint64_t scale = PhotoCacheDatabase::kLargeThumbnail;
            // A photo of 4000 by 3000 gives 360 by 270, from 3000 * 360 / 4000, rounded down. The
            // 64-bit scale keeps the product from overflowing.
            const uint32_t thumbWidth = static_cast<uint32_t>(width == longer ? scale : width * scale / longer);
            const uint32_t thumbHeight = static_cast<uint32_t>(height == longer ? scale : height * scale / longer);
            db->QueueThumbnailCreation(VekFilePath(path), VekFilePath(thumbPath), thumbType, thumbWidth,
                                       thumbHeight);
            return;
        }
        VEK_ASSERT(false);
    }
    // The photo file itself is the source when it is small, has no thumbnail path, or has a
    // thumbnail of unknown type.
    db->QueueThumbnailCreation(VekFilePath(path), fileType, width, height);
}
