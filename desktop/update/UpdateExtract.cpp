// Extraction of a verified payload into the staging folder. Every entry is
// judged by its name in the archive before libarchive sees it: the name is
// then rewritten to an absolute path inside the staging folder, and
// libarchive is told to refuse writing through any symbolic link on the way.

#include "UpdatePackage.h"

#include "UpdateArchive.h"

#include <QFile>

#include <archive_entry.h>

#include <string>
#include <vector>

namespace UpdatePackage {

namespace {

using Components = std::vector<std::string>;

// The components of a relative name ("." and empty ones dropped).
Components split(const char* name) {
    Components parts;
    std::string part;
    for (const char* c = name;; ++c) {
        if (*c == '/' || *c == '\0') {
            if (!part.empty() && part != ".")
                parts.push_back(part);
            part.clear();
            if (*c == '\0')
                break;
        } else {
            part += *c;
        }
    }
    return parts;
}

// The components below "Contents" of an archive name; false for an absolute
// name, any ".." and anything outside the Contents folder.
bool underContents(const char* name, Components& rest) {
    if (name == nullptr || *name == '\0' || *name == '/')
        return false;
    const Components parts = split(name);
    if (parts.empty() || parts.front() != "Contents")
        return false;
    for (const std::string& part : parts)
        if (part == "..")
            return false;
    rest.assign(parts.begin() + 1, parts.end());
    return true;
}

// A symbolic link's target stays inside when it is relative and climbs, with
// leading ".." only, no higher than the staging folder from the link's own
// folder. A ".." after a named component is refused: that component may
// itself be a link, which would make a textual check meaningless.
bool linkStaysInside(const Components& link, const char* target) {
    if (target == nullptr || *target == '\0' || *target == '/')
        return false;
    const Components parts = split(target);
    size_t up = 0;
    while (up < parts.size() && parts[up] == "..")
        ++up;
    for (size_t i = up; i < parts.size(); ++i)
        if (parts[i] == "..")
            return false;
    return up + 1 <= link.size();
}

std::string join(const std::string& root, const Components& rest) {
    std::string path = root;
    for (const std::string& part : rest)
        path += '/' + part;
    return path;
}

// Judges the entry and points it into the staging folder; false with
// `error` set when it must not be written.
bool placeEntry(archive_entry* entry, const std::string& root, QString& error) {
    const char* name = archive_entry_pathname(entry);
    const QString shown = QString::fromUtf8(name != nullptr ? name : "");
    Components rest;
    if (!underContents(name, rest)) {
        error = QStringLiteral("entry outside the Contents folder: %1").arg(shown);
        return false;
    }
    if (const char* hardlink = archive_entry_hardlink(entry)) {
        Components target;
        if (rest.empty() || !underContents(hardlink, target) || target.empty()) {
            error = QStringLiteral("link leading outside: %1").arg(shown);
            return false;
        }
        archive_entry_set_hardlink(entry, join(root, target).c_str());
    } else {
        switch (archive_entry_filetype(entry)) {
        case AE_IFDIR:
            break;
        case AE_IFREG:
            if (rest.empty()) {
                error = QStringLiteral("the Contents folder is not a folder");
                return false;
            }
            break;
        case AE_IFLNK:
            if (rest.empty() || !linkStaysInside(rest, archive_entry_symlink(entry))) {
                error = QStringLiteral("link leading outside: %1").arg(shown);
                return false;
            }
            break;
        default:
            error = QStringLiteral("special file refused: %1").arg(shown);
            return false;
        }
    }
    // No set-id bits and nothing writable by others; folders stay usable.
    mode_t permissions = archive_entry_perm(entry) & 0755;
    if (archive_entry_filetype(entry) == AE_IFDIR)
        permissions |= 0700;
    archive_entry_set_perm(entry, permissions);
    archive_entry_set_pathname(entry, join(root, rest).c_str());
    return true;
}

bool copyData(archive* reader, archive* disk, QString& error) {
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    for (;;) {
        const int result = archive_read_data_block(reader, &block, &size, &offset);
        if (result == ARCHIVE_EOF)
            return true;
        if (result != ARCHIVE_OK) {
            error = ArchiveError(reader);
            return false;
        }
        if (archive_write_data_block(disk, block, size, offset) != ARCHIVE_OK) {
            error = ArchiveError(disk);
            return false;
        }
    }
}

}  // namespace

bool Extract(const unsigned char* data, size_t size, const QString& staging, QString& error) {
    ArchiveReader reader(archive_read_new());
    archive_read_support_format_tar(reader.get());
    archive_read_support_filter_gzip(reader.get());
    if (archive_read_open_memory(reader.get(), data, size) != ARCHIVE_OK) {
        error = ArchiveError(reader.get());
        return false;
    }
    ArchiveWriter disk(archive_write_disk_new());
    archive_write_disk_set_options(
        disk.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                        ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_NO_OVERWRITE);
    const std::string root = QFile::encodeName(staging).toStdString();
    archive_entry* entry = nullptr;
    int result;
    while ((result = archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK) {
        if (!placeEntry(entry, root, error))
            return false;
        if (archive_write_header(disk.get(), entry) != ARCHIVE_OK) {
            error = ArchiveError(disk.get());
            return false;
        }
        if (archive_entry_size(entry) > 0 && !copyData(reader.get(), disk.get(), error))
            return false;
        if (archive_write_finish_entry(disk.get()) != ARCHIVE_OK) {
            error = ArchiveError(disk.get());
            return false;
        }
    }
    if (result != ARCHIVE_EOF) {
        error = ArchiveError(reader.get());
        return false;
    }
    // Folder permissions and times are set here, last.
    if (archive_write_close(disk.get()) != ARCHIVE_OK) {
        error = ArchiveError(disk.get());
        return false;
    }
    return true;
}

}  // namespace UpdatePackage
