/*
 * Works out where the running program's folders are and which system version it reports.
 * MainBundleFolder reads the executable's path and hands it to BundleFolderOfExecutable, which
 * decides from the path text alone; ResourceFolderOfPlainFolder then serves the plain-folder case
 * and does look at the disk. ReadSystemVersion likewise loads the file and leaves the rules to
 * ParseOsRelease. No result is kept between calls, and failures come back as an errno value in
 * `error`.
 */
#include "ConfigPlatform.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace ConfigPlatform {

namespace {

constexpr size_t kMaxBundlePathBytes = 1024;

bool endsWith(const std::string& text, const std::string& tail) {
    // The size test must come first: the subtraction is unsigned and would wrap for a text shorter
    // than the tail.
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

std::string parentOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    // A path without a slash has no parent and gives an empty text, "/app" gives "/", and
    // "/opt/app" gives "/opt".
    if (slash == std::string::npos)
        return std::string();
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

bool isFolder(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Decimal digits at `pos` (at most 5), advancing past them.
bool readNumber(const std::string& text, size_t& pos, int& number) {
    const size_t start = pos;
    number = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && pos - start < 5)
        number = number * 10 + (text[pos++] - '0');
    // Fails on no digits and also on a sixth one: "123456" stops after 12345 with a digit still
    // waiting, so it is refused rather than cut short.
    return pos > start && !(pos < text.size() && text[pos] >= '0' && text[pos] <= '9');
}

std::string unquote(std::string value) {
    // Trailing blanks and a carriage return go first, as they would otherwise hide the closing
    // quote.
    while (!value.empty() && (value.back() == '\r' || value.back() == ' ' || value.back() == '\t'))
        value.pop_back();
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    return value;
}

}  // namespace

std::string BundleFolderOfExecutable(const std::string& executablePath, bool* inBundle) {
    const std::string folder = parentOf(executablePath);
    static const std::string kInsideApp = "/Contents/MacOS";
    static const std::string kInsideTree = "/Contents/bin";
    if (inBundle != nullptr)
        *inBundle = true;
    // "/opt/X.app/Contents/MacOS/X" gives "/opt/X.app"; without the ".app" ending the folder falls
    // through to the plain case.
    if (endsWith(folder, kInsideApp)) {
        const std::string bundle = folder.substr(0, folder.size() - kInsideApp.size());
        if (endsWith(bundle, ".app"))
            return bundle;
    }
    // The strict size test keeps "/Contents/bin" itself from giving an empty root.
    if (endsWith(folder, kInsideTree) && folder.size() > kInsideTree.size())
        return folder.substr(0, folder.size() - kInsideTree.size());
    if (inBundle != nullptr)
        *inBundle = false;
    return folder;
}

bool MainBundleFolder(std::string& folder, int& error, bool* inBundle) {
    char path[PATH_MAX + 1];
    // readlink writes no terminating zero, so the text is built from the returned length.
    const ssize_t length = readlink("/proc/self/exe", path, PATH_MAX);
    if (length <= 0) {
        error = length < 0 ? errno : ENOENT;
        return false;
    }
    const std::string bundle =
        BundleFolderOfExecutable(std::string(path, static_cast<size_t>(length)), inBundle);
    if (bundle.empty() || bundle.size() > kMaxBundlePathBytes) {
        error = bundle.empty() ? ENOENT : ENAMETOOLONG;
        return false;
    }
    folder = bundle;
    return true;
}

std::string ResourceFolderOfPlainFolder(const std::string& folder) {
    if (endsWith(folder, "/bin")) {
        const std::string prefix = parentOf(folder);
        // For "/bin" the prefix is "/", which is dropped so that the path starts with one slash.
        const std::string share =
            (prefix == "/" ? std::string() : prefix) + "/share/" + kInstalledResourceName;
        if (isFolder(share))
            return share;
    }
    return folder;
}

VersionPart ParseOsRelease(const std::string& text, SystemVersion& version, int& error) {
    version = SystemVersion();
    std::istringstream lines(text);
    std::string line;
    bool found = false;
    std::string value;
    // The loop runs to the end, so the last VERSION_ID line wins.
    while (std::getline(lines, line)) {
        static const std::string kKey = "VERSION_ID=";
        if (line.compare(0, kKey.size(), kKey) == 0) {
            value = unquote(line.substr(kKey.size()));
            found = true;
        }
    }
    if (!found) {
        error = ENOENT;
        return VersionPart::Major;
    }
    // Set ahead for the early returns below; only a full parse resets it to 0.
    error = EINVAL;
    size_t pos = 0;
    if (!readNumber(value, pos, version.major))
        return VersionPart::Major;
    if (pos < value.size() && value[pos] == '.') {
        ++pos;
        if (!readNumber(value, pos, version.minor))
            return VersionPart::Minor;
        if (pos < value.size() && value[pos] == '.') {
            ++pos;
            if (!readNumber(value, pos, version.maintenance))
                return VersionPart::Maintenance;
        }
    }
    error = 0;
    return VersionPart::None;
}

VersionPart ReadSystemVersion(SystemVersion& version, int& error) {
    // The first file that opens decides, even when its text does not parse.
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
        std::ifstream file(path);
        if (!file)
            continue;
        std::ostringstream text;
        text << file.rdbuf();
        return ParseOsRelease(text.str(), version, error);
    }
    version = SystemVersion();
    error = ENOENT;
    return VersionPart::Major;
}

}  // namespace ConfigPlatform
