/*
 * Makes the per-run secret that remote-control commands must present, and shares it with other
 * programs of the same user through a file in a private folder. Create draws random bytes, turns
 * them into hex text, checks the folder and puts the file in place; any failure yields null and no
 * token object. The object keeps the text and the path: Matches compares against the text, and the
 * destructor removes the file if it still holds this token.
 */
#include "HttpControlToken.h"

#include "VekTrace.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Each byte becomes two hex digits, so the token text is 64 characters long.
constexpr size_t kTokenBytes = 32;

bool randomBytes(unsigned char* data, size_t size) {
    size_t got = 0;
    while (got < size) {
        const ssize_t n = getrandom(data + got, size - got, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // getrandom may deliver fewer bytes than asked for, so the loop continues after those
        // already stored.
        got += static_cast<size_t>(n);
    }
    return true;
}

bool makePrivateFolder(const std::string& path) {
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat info {};
    // An existing folder passes mkdir, so its state is checked here. lstat does not follow a
    // symbolic link, which therefore fails as not a directory. Any group or other permission bit
    // also fails: 0700 & 077 is 0, but 0750 & 077 is 050.
    return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid() &&
           (info.st_mode & 077) == 0;
}

bool writeAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A write of zero bytes counts as failure, otherwise the loop could spin forever.
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

std::string readSmallFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return std::string();
    // Larger than the 64-character token, so a longer file still reads as different from it.
    char buffer[256];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

}  // namespace

std::string HttpControlToken::RuntimeFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime)
        return std::string(runtime) + "/HalvaneMedia";
    const char* temp = std::getenv("TMPDIR");
    // The user id in the name keeps the folders of different users apart in a shared temporary
    // directory.
    return std::string(temp && *temp ? temp : "/tmp") + "/HalvaneMedia-" + std::to_string(geteuid());
}

std::unique_ptr<HttpControlToken> HttpControlToken::Create() { return Create(RuntimeFolder()); }

std::unique_ptr<HttpControlToken> HttpControlToken::Create(const std::string& folder) {
    unsigned char bytes[kTokenBytes];
    if (!randomBytes(bytes, sizeof bytes)) {
        VEK_ERROR("HttpControlToken: no random bytes for the remote-control token (%s)", strerror(errno));
        return nullptr;
    }
    static const char kHex[] = "0123456789abcdef";
    std::string token;
    for (const unsigned char b : bytes) {
        // High half first: the byte 0xa7 becomes "a7".
        token += kHex[b >> 4];
        token += kHex[b & 15];
    }
    if (!makePrivateFolder(folder)) {
        VEK_ERROR("HttpControlToken: the runtime folder %s is not a private folder of this user", folder.c_str());
        return nullptr;
    }
    // Written beside its place and renamed over it, so that a reader sees
    // the old token or the new one, never a part.
    const std::string path = folder + "/" + kFileName;
    // A leftover from an interrupted run is removed first, because O_EXCL refuses to open an
    // existing file.
    const std::string temporary = path + ".new";
    ::unlink(temporary.c_str());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        VEK_ERROR("HttpControlToken: cannot create %s (%s)", temporary.c_str(), strerror(errno));
        return nullptr;
    }
    // The data is flushed before the rename, so the final name is not given to a file whose
    // content has yet to reach the disk.
    const bool written = writeAll(fd, token) && ::fsync(fd) == 0;
    ::close(fd);
    if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
        VEK_ERROR("HttpControlToken: cannot write %s (%s)", path.c_str(), strerror(errno));
        ::unlink(temporary.c_str());
        return nullptr;
    }
    VEK_INFO("HttpControlToken: remote-control token written to %s", path.c_str());
    return std::unique_ptr<HttpControlToken>(new HttpControlToken(std::move(token), path));
}

HttpControlToken::~HttpControlToken() {
    // A later run may have put its own token there.
    if (readSmallFile(_path) == _token)
        ::unlink(_path.c_str());
}

bool HttpControlToken::Matches(const std::string& presented) const {
    // A length mismatch sets a bit that the loop can never clear. The loop runs over the whole
    // stored token without stopping at the first difference, so its duration does not tell how
    // many leading characters were right.
    unsigned char difference = presented.size() == _token.size() ? 0 : 1;
    for (size_t i = 0; i < _token.size(); ++i)
        difference |= static_cast<unsigned char>(_token[i] ^ (i < presented.size() ? presented[i] : 0));
    return difference == 0;
}
