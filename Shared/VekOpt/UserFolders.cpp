/*
 * Works out a per-user base folder from an environment variable or the home folder, creates it and
 * hands back its path. The four public functions differ only in the variable and fallback they
 * pass to baseFolder, which asks homeFolder when the variable is no use and ends with
 * CreatePrivateFolder. No state is kept, so each call reads the environment and touches the disk
 * again.
 */
#include "UserFolders.h"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace UserFolders {

namespace {

bool isFolder(const std::string& path) {
    struct stat st;
    // stat follows symbolic links, so a link to a folder counts as a folder.
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// $HOME when it is an absolute path, else the account's home folder.
bool homeFolder(std::string& home) {
    if (const char* text = getenv("HOME"); text != nullptr && text[0] == '/') {
        home = text;
        return true;
    }
    std::vector<char> buffer(4096);
    passwd entry;
    passwd* found = nullptr;
    // ERANGE means the buffer is too small for the entry's texts. They lie in this buffer, so
    // pw_dir must be copied before it goes.
    while (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE)
        buffer.resize(buffer.size() * 2);
    if (found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] != '/')
        return false;
    home = found->pw_dir;
    return true;
}

// An XDG base folder: the variable when it holds an absolute path (a relative
// one is invalid and ignored), else the home folder with `fallback`.
bool baseFolder(const char* variable, const char* fallback, std::string& folder, int& error) {
    if (const char* text = getenv(variable); text != nullptr && text[0] == '/') {
        folder = text;
    } else {
        std::string home;
        if (!homeFolder(home)) {
            error = ENOENT;
            return false;
        }
        folder = home + fallback;
    }
    // "/data//" becomes "/data", while "/" alone stays, so callers can append "/name".
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    error = CreatePrivateFolder(folder);
    return error == 0;
}

}  // namespace

bool UserDataFolder(std::string& folder, int& error) {
    return baseFolder("XDG_DATA_HOME", "/.local/share", folder, error);
}

bool UserStateFolder(std::string& folder, int& error) {
    return baseFolder("XDG_STATE_HOME", "/.local/state", folder, error);
}

bool UserConfigFolder(std::string& folder, int& error) {
    return baseFolder("XDG_CONFIG_HOME", "/.config", folder, error);
}

bool UserCacheFolder(std::string& folder, int& error) {
    return baseFolder("XDG_CACHE_HOME", "/.cache", folder, error);
}

int CreatePrivateFolder(const std::string& path) {
    if (path.empty() || path[0] != '/')
        return ENOENT;
    // For "/a//b" the levels are "/a" and "/a//b"; the empty part between the slashes is skipped.
    size_t pos = 1;
    while (pos <= path.size()) {
        size_t slash = path.find('/', pos);
        if (slash == std::string::npos)
            slash = path.size();
        if (slash > pos) {
            const std::string level = path.substr(0, slash);
            if (mkdir(level.c_str(), 0700) != 0) {
                // Saved first, because the stat in isFolder may overwrite errno. A folder that
                // already exists is accepted with the mode it has.
                const int error = errno;
                if (!isFolder(level))
                    return error;
            }
        }
        pos = slash + 1;
    }
    return isFolder(path) ? 0 : ENOTDIR;
}

}  // namespace UserFolders
