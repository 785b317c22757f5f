#include "TemporaryFileCopy.h"

#include "SharedConfiguration.h"
#include "VekString.h"
#include "VekTrace.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// "-XXXXXX" before the extension becomes the unique part of the name.
const char kUniqueMark[] = "-XXXXXX";
constexpr size_t kUniqueMarkLength = sizeof kUniqueMark - 1;
constexpr size_t kMaxNameLength = NAME_MAX;

// Cuts UTF-8 text to at most `length` bytes without splitting a character.
std::string utf8Prefix(const std::string& text, size_t length) {
    if (text.size() <= length)
        return text;
    while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80)
        --length;
    return text.substr(0, length);
}

// The NFC form of a path's text (unchanged when it cannot be normalised).
std::string composed(const std::string& text) {
    std::string nfc;
    ConvertToUTF8composed(nfc, text);
    return nfc.empty() ? text : nfc;
}

// The template of the copy's path: folder/stem-XXXXXX.ext, within the
// file-name limit. Empty when the source names no file. Built from NFC text,
// so that the path kept for the copy (normalised like every path) is the
// name the file is made under, even when the source's bytes are decomposed.
std::string copyTemplate(const std::string& folderText, const std::string& source, size_t& extLength) {
    const size_t slash = source.find_last_of('/');
    const std::string folder = composed(folderText);
    const std::string name = composed(slash == std::string::npos ? source : source.substr(slash + 1));
    if (name.empty() || name == "." || name == "..")
        return {};
    const size_t dot = name.find_last_of('.');
    std::string stem = name;
    std::string ext;
    if (dot != std::string::npos && dot > 0 && name.size() - dot + kUniqueMarkLength < kMaxNameLength) {
        stem = name.substr(0, dot);
        ext = name.substr(dot);
    }
    stem = utf8Prefix(stem, kMaxNameLength - kUniqueMarkLength - ext.size());
    extLength = ext.size();
    return folder + "/" + stem + kUniqueMark + ext;
}

bool writeAll(int fd, const char* bytes, size_t length) {
    while (length > 0) {
        const ssize_t written = write(fd, bytes, length);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes += written;
        length -= static_cast<size_t>(written);
    }
    return true;
}

// Copies the source into a new, uniquely named file of the folder; 0 with
// the new path, or an errno value (nothing left behind).
int makeCopy(const VekFilePath& source, const VekFilePath& folder, std::string& copyPath) {
    if (folder.IsEmpty())
        return ENOENT;
    size_t extLength = 0;
    std::string path = copyTemplate(folder.ToStdString(), source.ToStdString(), extLength);
    if (path.empty())
        return EINVAL;

    const int in = _Port_open(source, O_RDONLY | O_CLOEXEC, _Port_file_type_regular);
    if (in < 0)
        return errno;
    std::vector<char> name(path.begin(), path.end());
    name.push_back('\0');
    const int out = mkostemps(name.data(), static_cast<int>(extLength), O_CLOEXEC);
    if (out < 0) {
        const int error = errno;
        close(in);
        return error;
    }
    path.assign(name.data());

    int error = 0;
    std::vector<char> buffer(65536);
    for (;;) {
        const ssize_t got = read(in, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 || (got > 0 && !writeAll(out, buffer.data(), static_cast<size_t>(got)))) {
            error = errno;
            break;
        }
        if (got == 0)
            break;
    }
    close(in);
    if (close(out) != 0 && error == 0)
        error = errno;
    if (error != 0) {
        unlink(path.c_str());
        return error;
    }
    copyPath = path;
    return 0;
}

}  // namespace

TemporaryFileCopy::TemporaryFileCopy(const VekFilePath& source) {
    const ApplicationFolders* folders = SharedConfiguration::Get().folders;
    const VekFilePath folder = folders != nullptr ? folders->ApplicationDatabaseFolder() : VekFilePath();
    std::string copyPath;
    const int error = makeCopy(source, folder, copyPath);
    if (error != 0) {
        VEK_ERROR("TemporaryFileCopy::TemporaryFileCopy(): error %d when doing temporary copy of %s to %s",
                  error, source.GetText(), folder.GetText());
        return;
    }
    _copyPath = VekFilePath(copyPath);
    _copied = true;
}

TemporaryFileCopy::~TemporaryFileCopy() {
    if (_copied && unlink(_copyPath.GetText()) != 0)
        VEK_ERROR("TemporaryFileCopy::~TemporaryFileCopy(): error %d when deleting %s", errno,
                  _copyPath.GetText());
}

bool TemporaryFileCopy::GetFileCopyPath(VekFilePath& path) const {
    if (!_copied) {
        path = VekFilePath();
        return false;
    }
    path = _copyPath;
    return true;
}
