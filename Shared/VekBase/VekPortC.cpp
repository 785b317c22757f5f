/*
 * Puts checks and fallbacks around POSIX calls for files, paths, user entries and addresses, and
 * reads time through the installed clock, so a test clock moves it too. Failures come back as -1,
 * a null pointer or false; a failed stat, including the one that ends _Port_Mkdir, also leaves an
 * error trace.
 */
#include "VekPortC.h"

#include "VekClock.h"
#include "VekTrace.h"

#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t kPathWorkArea = 1024;
constexpr size_t kMaxPasswdBuffer = 1u << 20;

}  // namespace

uint32_t _Port_GetMilliSeconds() { return TheClock().SteadyMilliSeconds(); }

int _Port_FileStat(const char* path, struct stat* st) {
    if (path && stat(path, st) == 0)
        return 0;
    VekTraceC(VekTrace::kError, __FILE__, __LINE__, "errno %d calling stat() on file %s", errno,
              path ? path : "");
    return -1;
}

FILE* _Port_fopen(const char* path, int mode, int fileType) {
    static const char* const kModes[6] = {"r", "w", "a", "r+", "w+", "a+"};
    if (!path || (fileType != _Port_file_type_regular && fileType != _Port_file_type_other)) {
        errno = ENOENT;
        return nullptr;
    }
    // The cast comes before the modulo, so a negative mode still gives an index from 0 to 5: 7
    // becomes 1 ("w"), and -1 becomes 4294967295 % 6 = 3 ("r+").
    unsigned index = static_cast<unsigned>(mode) % 6u;
    return fopen(path, kModes[index]);
}

int _Port_open(const char* path, _Port_open_flags flags, int fileType) {
    if (!path || (fileType != _Port_file_type_regular && fileType != _Port_file_type_other)) {
        errno = ENOENT;
        return -1;
    }
    // The mode only counts when the caller's flags create the file; without
    // it open would read an argument that was never passed.
    return open(path, flags, 0666);
}

int _Port_Mkdir(const char* path, bool recursive) {
    if (!path)
        path = "";
    if (!recursive) {
        std::string one = std::string(path) + "/";
        mkdir(one.c_str(), 0777);
    } else {
        // Every level is created from the root; failures of single levels
        // (already there, no permission) only show in the final check.
        std::string prefix = "/";
        const char* p = path;
        while (*p) {
            const char* slash = strchr(p, '/');
            size_t len = slash ? static_cast<size_t>(slash - p) : strlen(p);
            // Empty parts from leading or doubled slashes are skipped: "/a//b" creates "/a/" and
            // then "/a/b/".
            if (len > 0) {
                prefix.append(p, len);
                prefix += '/';
                mkdir(prefix.c_str(), 0777);
            }
            p += len;
            if (*p == '/')
                ++p;
        }
    }
    struct stat st;
    return _Port_FileStat(path, &st);
}

bool createPathByExpandingTildePath(const char* path, std::string& resolved) {
    // Cleared first, so each return of false leaves an empty result.
    resolved.clear();
    const char* text = path ? path : "";
    if (strlen(text) >= kPathWorkArea)
        return false;
    std::string expanded = text;
    if (text[0] == '~') {
        const char* slash = strchr(text + 1, '/');
        // "~/docs" gives an empty name, which means the current user, and the rest "docs";
        // "~user/docs" gives the name "user" and the same rest.
        std::string name = slash ? std::string(text + 1, slash) : std::string(text + 1);
        std::string rest = slash ? std::string(slash + 1) : std::string();

        // getpwnam/getpwuid share static storage: use the re-entrant forms,
        // with a larger buffer while the entry does not fit.
        long size = sysconf(_SC_GETPW_R_SIZE_MAX);
        std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384u);
        passwd entry{};
        passwd* found = nullptr;
        for (;;) {
            int rc = name.empty()
                         ? getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found)
                         : getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found);
            // ERANGE means the entry did not fit. The buffer doubles until it holds at least 1
            // MiB, and the try at that size is the last: from 16384 bytes that is six doublings.
            if (rc != ERANGE || buffer.size() >= kMaxPasswdBuffer)
                break;
            buffer.resize(buffer.size() * 2);
        }
        if (!found || !found->pw_dir || !found->pw_dir[0])
            return false;
        // pw_dir points into buffer, so the text is copied while buffer is still alive.
        expanded = std::string(found->pw_dir) + "/" + rest;
    }
    char real[PATH_MAX];
    // realpath resolves links and dot parts and needs the path to exist, so a missing file gives
    // false.
    if (!realpath(expanded.c_str(), real))
        return false;
    resolved = real;
    return true;
}

std::string vek_htoa(uint32_t addressH) {
    in_addr a{};
    a.s_addr = htonl(addressH);
    char text[INET_ADDRSTRLEN] = {0};
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}
