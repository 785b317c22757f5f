/*
 * Wraps libarchive read and write handles in owning pointers, so early returns release them, and
 * turns a handle's last error into text.
 */
#pragma once
// libarchive handles owned by the update package's readers and writers.

#include <QString>

#include <archive.h>

#include <memory>

namespace UpdatePackage {

struct ArchiveReadFree {
    void operator()(archive* handle) const { archive_read_free(handle); }
};
struct ArchiveWriteFree {
    void operator()(archive* handle) const { archive_write_free(handle); }
};
using ArchiveReader = std::unique_ptr<archive, ArchiveReadFree>;
using ArchiveWriter = std::unique_ptr<archive, ArchiveWriteFree>;

// Copies the text, which belongs to the handle, so the result outlives it.
inline QString ArchiveError(archive* handle) {
    const char* text = archive_error_string(handle);
    return QString::fromUtf8(text != nullptr ? text : "archive error");
}

}  // namespace UpdatePackage
