/*
 * Estimates how many items a sharing choice holds, from a library file or a folder walk. Both XML
 * libraries take the same path: the file is checked and opened, countEntries streams through it
 * with a test for each entry, and finish turns the reader's final state into the count or -1.
 * Folder walks recurse through scanDirectory, which adds to the shared `_total`; GetFolderTotal
 * resets it first, so one object must not run two counts at once.
 */
#include "QuickFileCounter.h"

#include "ConfigManager.h"
#include "HttpUrl.h"
#include "IPhotoSqlImporter.h"
#include "VekTrace.h"

#include <QFile>
#include <QXmlStreamReader>

#include <cerrno>
#include <cstring>
#include <string>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Below this size a file cannot be a real picture or song.
constexpr off_t kMinimumFileSize = 128;
// Photo folders may hold the chat program's buddy pictures; they are not photos.
const char* const kChatIconsFolder = "iChat Icons";

bool isReadable(const VekFilePath& path) {
    return access(path.c_str(), R_OK) == 0;
}

QString pathText(const VekUtf8String& path) {
    return QString::fromUtf8(path.GetText(), path.GetLength());
}

// Reads the library to its end (or first error) and counts the "string"
// elements that stand `advance` tokens after a "key" element whose text is
// `key` and whose text, as UTF-8, `counts` accepts.
template <typename Counts>
int countEntries(QXmlStreamReader& reader, QStringView key, int advance, Counts counts) {
    // readElementText stops on the closing "key" tag. In <key>Location</key><string>x</string> one
    // step reaches the string element; with white space between the two, the first step lands on
    // the white space and the second on the string. atEnd() is also true after an error, so a
    // broken file ends the loop and the caller judges the partial total.
    int total = 0;
    while (!reader.atEnd()) {
        reader.readNext();
        if (!reader.isStartElement() || reader.name() != u"key" || reader.readElementText() != key)
            continue;
        for (int i = 0; i < advance; ++i)
            reader.readNext();
        if (!reader.hasError() && !reader.atEnd() && reader.isStartElement() && reader.name() == u"string" &&
            counts(reader.readElementText().toUtf8()))
            ++total;
    }
    return total;
}

XMediaType mediaTypeOf(FileTypeUtils::MediaClass mediaClass) {
    switch (mediaClass) {
    case FileTypeUtils::MEDIA_CLASS_PHOTO:
        return XMEDIA_TYPE_PHOTO;
    case FileTypeUtils::MEDIA_CLASS_VIDEO:
        return XMEDIA_TYPE_VIDEO;
    default:
        return XMEDIA_TYPE_MUSIC;
    }
}

}  // namespace

int QuickFileCounter::GetITunesTotal() {
    _total = 0;
    VEK_ASSERT(TheConfig);
    VekUtf8String path;
    if (TheConfig)
        TheConfig->GetITunesLibraryPath(path);
    struct stat status;
    if (stat(path.c_str(), &status) != 0) {
        VEK_ERROR("iTunes file not found: <%s>", path.c_str());
        return -1;
    }
    QFile file(pathText(path));
    if (!file.open(QIODevice::ReadOnly)) {
        VEK_ERROR("iTunes file not be open: <%s>", path.c_str());
        return -1;
    }
    // In this file a track's "Location" key is directly followed by its
    // string: anything between them means it is not a track location.
    QXmlStreamReader reader(&file);
    _total = countEntries(reader, u"Location", 1,
                          [this](const QByteArray& location) { return testITunesFileLocation(location.constData()); });
    return finish(reader, "iTunes", path.c_str());
}

int QuickFileCounter::GetIPhotoXmlTotal() {
    _total = 0;
    VEK_ASSERT(TheConfig);
    VekUtf8String folder;
    if (TheConfig)
        TheConfig->GetIPhotoLibraryPath(folder);
    const std::string path = folder.ToStdString() + "/AlbumData.xml";
    struct stat status;
    if (access(path.c_str(), R_OK) != 0) {
        VEK_ERROR("iPhoto file not found (access): <%s>", path.c_str());
        return -1;
    }
    if (stat(path.c_str(), &status) != 0) {
        VEK_ERROR("iPhoto file not found: <%s>", path.c_str());
        return -1;
    }
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) {
        VEK_ERROR("iPhoto file could not be open: <%s>", path.c_str());
        return -1;
    }
    // The catalogue writes white space between "ImagePath" and its string.
    QXmlStreamReader reader(&file);
    // The entries are plain paths, so they need no URL decoding, and unlike songs they are not
    // tested for a supported type.
    _total = countEntries(reader, u"ImagePath", 2,
                          [](const QByteArray& image) { return access(image.constData(), R_OK) == 0; });
    return finish(reader, "iPhoto", path.c_str());
}

// If the file simply stops after 40 counted entries the answer is 40; if a mismatched tag follows
// them it is -1.
int QuickFileCounter::finish(const QXmlStreamReader& reader, const char* what, const char* path) const {
    if (!reader.hasError())
        return _total;
    if (reader.error() == QXmlStreamReader::PrematureEndOfDocumentError) {
        VEK_ERROR("Error processing %s file: <%s>, PrematureEndOfDocumentError!", what, path);
        return _total;
    }
    VEK_ERROR("Error processing %s file: <%s>", what, path);
    return -1;
}

// The importer supplies the figure directly; `_total` is neither used nor reset.
int QuickFileCounter::GetIPhotoSqlTotal() {
    return IPhotoSqlImporter::EstimateMediaCount();
}

bool QuickFileCounter::testITunesFileLocation(const char* location) {
    static const char* const requiredPrefix = "file://localhost/";
    static const size_t requiredPrefixSize = strlen(requiredPrefix);
    if (location == nullptr || strncmp(location, requiredPrefix, requiredPrefixSize) != 0)
        return false;
    std::string bytes = HttpUrlCoding::PercentDecode(location + requiredPrefixSize);
    if (bytes.empty() || bytes[0] != '/')
        bytes.insert(0, 1, '/');
    const VekUtf8String text(bytes);  // traces invalid UTF-8
    // Percent decoding can yield arbitrary bytes, so the text can be checked only after it.
    if (!text.IsValid())
        return false;
    const VekFilePath path(text);
    return path.IsValid() && isReadable(path) &&
           FileTypeUtils::getFileTypeFromExtension(path, FileTypeUtils::MEDIA_CLASS_MUSIC, true) !=
               FILETYPE_UNKNOWN;
}

// With 30 files in one folder, a second that cannot be opened and 12 in a third, the result is 42.
// Nothing here detects overlap: a folder passed together with its parent is counted twice, which
// the selector's list prevents by refusing nested folders.
int QuickFileCounter::GetFolderTotal(const std::vector<VekFilePath>& folders,
                                     FileTypeUtils::MediaClass mediaClass) {
    _total = 0;
    for (const VekFilePath& folder : folders)
        scanDirectory(folder, mediaClass);  // a failure ends only that folder's scan
    VEK_ASSERT(TheConfig);
    if (TheConfig)
        TheConfig->SetFileCountEstimate(mediaTypeOf(mediaClass), _total);
    return _total;
}

// Adds to `_total` without resetting it. When a folder below cannot be opened, false travels up
// through each level and the remaining entries there are passed over, but files already counted
// stay in the total.
bool QuickFileCounter::scanDirectory(const VekFilePath& folder, FileTypeUtils::MediaClass mediaClass) {
    DIR* directory = opendir(folder.c_str());
    if (directory == nullptr) {
        VEK_WARNING("Failed to open directory <%s>. Error %d", folder.c_str(), errno);
        VEK_INFO("A fatal error occurred while scanning directory <%s>. Scanning stopped.", folder.c_str());
        return false;
    }
    for (;;) {
        // readdir returns null both at the end and on an error, and only errno tells them apart;
        // the calls made for the previous entry may have set it. A read error ends this folder but
        // still returns true, so the parent's scan goes on.
        errno = 0;
        const dirent* entry = readdir(directory);
        if (entry == nullptr) {
            if (errno != 0)
                VEK_WARNING("Failed to get directory entry. Directory: <%s>. Error %d", folder.c_str(), errno);
            closedir(directory);
            return true;
        }
        if (entry->d_name[0] == '.')
            continue;  // hidden, and "." and ".."
        const VekFilePath name(entry->d_name);
        if (!name.IsValid() || name.IsEmpty()) {
            VEK_WARNING("In directory: <%s>, file <%s> skipped due to conversion errors", folder.c_str(),
                        entry->d_name);
            continue;
        }
        // Compared before the entry's kind is known, at each depth, and only for photo counts.
        if (mediaClass == FileTypeUtils::MEDIA_CLASS_PHOTO && strcmp(entry->d_name, kChatIconsFolder) == 0) {
            VEK_DEBUG("In directory: <%s>, file <%s> will be ignored", folder.c_str(), name.c_str());
            continue;
        }
        VekFilePath path = folder;
        VekPathUtils::AppendToPath(path, name);
        struct stat status;
        // lstat describes a link itself, so links end in the last branch, uncounted and not
        // entered; a link back to a parent folder therefore cannot cause an endless walk. A
        // failure here skips just this entry.
        if (lstat(path.c_str(), &status) != 0) {
            VEK_ERROR("errno %d calling lstat() on file %s", errno, path.c_str());
            continue;
        }
        if (S_ISREG(status.st_mode)) {
            // A file of 127 bytes is passed over, one of 128 goes on to the type test.
            if (status.st_size < kMinimumFileSize)
                continue;
            if (FileTypeUtils::getFileTypeFromExtension(path, mediaClass, true) != FILETYPE_UNKNOWN)
                ++_total;
            else
                VEK_INFO("Skipping file %s of unsupported type", path.c_str());
        } else if (S_ISDIR(status.st_mode)) {
            // This folder stays open during the recursion, so each level of depth holds one
            // directory handle, and this early return has to close its own.
            if (!scanDirectory(path, mediaClass)) {
                closedir(directory);
                VEK_INFO("A fatal error occurred while scanning directory <%s>. Scanning stopped.",
                         folder.c_str());
                return false;
            }
        } else {
            VEK_INFO("Skipping %s - not a regular file. d_type = %d st_mode = %x st_size = %d", path.c_str(),
                     static_cast<int>(entry->d_type), static_cast<unsigned>(status.st_mode),
                     static_cast<int>(status.st_size));
        }
    }
}
