// Where the music player's catalogue file and the photo library's root folder
// are. Those applications keep their settings in preference domains that do
// not exist here: each domain is read from a property-list XML file of the
// same keys, "<domain>.plist" in the configuration folder, which a user with
// such a library provides. Aliases are symbolic links, and an alias record
// is the bytes of the path it stands for.

#include "ConfigManager.h"

#include "Base64.h"
#include "ConfigPlatform.h"
#include "VekTrace.h"
#include "VekXmlText.h"
#include "VekXmlReader.h"

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

constexpr std::array<const char*, 4> kCatalogueNames = {
    "iTunes Music Library.xml", "iTunes Library.xml", "iTunes Library.itl.xml", "iTunes.xml"};
constexpr size_t kMaxPath = 1024;
constexpr size_t kMaxStandInBytes = size_t{1} << 20;
constexpr size_t kMaxValueChars = 64 * 1024;

// One value of a stand-in domain; the type codes are those traced.
struct PListValue {
    enum Type { Other = 0, String = 1, Data = 2, Array = 3 };
    Type type = Other;
    std::string bytes;                // String and Data
    std::vector<PListValue> elements;  // Array
};

bool readValue(VekXmlReader& reader, const VekXmlStartTag& tag, PListValue& value, int depth) {
    const std::string name = tag.LocalName();
    if (name == "string" || name == "data") {
        if (tag.selfClosing)
            value.bytes.clear();
        else if (!reader.ReadText(tag, kMaxValueChars, value.bytes))
            return false;
        value.type = name == "string" ? PListValue::String : PListValue::Data;
        if (value.type == PListValue::Data) {
            std::string decoded;
            if (!Base64::Decode(value.bytes.data(), value.bytes.size(), decoded))
                value.type = PListValue::Other;
            value.bytes = decoded;
        }
        return true;
    }
    if (name == "array" && depth < 2) {
        value.type = PListValue::Array;
        if (tag.selfClosing)
            return true;
        for (;;) {
            const VekXmlReader::Next next = reader.SkipToContent();
            if (next == VekXmlReader::Next::EndTag)
                return reader.ReadEndTag(tag);
            VekXmlStartTag child;
            if (next != VekXmlReader::Next::StartTag || !reader.ReadStartTag(child))
                return false;
            value.elements.emplace_back();
            if (!readValue(reader, child, value.elements.back(), depth + 1))
                return false;
        }
    }
    value.type = PListValue::Other;
    return tag.selfClosing || reader.SkipContent(tag);
}

// The top-level keys of the domain's stand-in file; empty when there is none
// or it does not read as a property list.
std::map<std::string, PListValue> readDomain(const char* domain) {
    std::map<std::string, PListValue> values;
    std::string folder;
    int error = 0;
    if (!ConfigPlatform::UserConfigFolder(folder, error))
        return values;
    std::ifstream file(folder + "/HalvaneMedia/" + domain + ".plist", std::ios::binary);
    std::ostringstream content;
    if (!file || !(content << file.rdbuf()) || content.str().size() > kMaxStandInBytes)
        return values;
    const std::string text = content.str();
    VekXmlReader reader(text.data(), text.size(), kVekXmlUtf8Strings);
    VekXmlStartTag root, dict;
    if (!reader.ReadRootStartTag(root) || std::strcmp(root.LocalName(), "plist") != 0 ||
        reader.SkipToContent() != VekXmlReader::Next::StartTag || !reader.ReadStartTag(dict) ||
        std::strcmp(dict.LocalName(), "dict") != 0 || dict.selfClosing)
        return values;
    std::string key;
    for (;;) {
        VekXmlStartTag tag;
        if (reader.SkipToContent() != VekXmlReader::Next::StartTag || !reader.ReadStartTag(tag))
            break;
        if (std::strcmp(tag.LocalName(), "key") == 0) {
            if (!reader.ReadText(tag, kMaxValueChars, key))
                break;
            continue;
        }
        PListValue value;
        if (!readValue(reader, tag, value, 0))
            break;
        values[key] = std::move(value);
    }
    return values;
}

// A leading "~" or "~/" is the home folder the session runs with (HOME, as
// for the Music folder); "~name" is that user's home folder.
bool expandTilde(VekFilePath& path) {
    const std::string text = path.ToStdString();
    const char* home = getenv("HOME");
    if ((text == "~" || text.compare(0, 2, "~/") == 0) && home != nullptr && *home == '/') {
        path = VekFilePath(std::string(home) + text.substr(1));
        return path.IsValid();
    }
    return text.empty() || text[0] != '~' || VekPathUtils::ExpandTildeInPath(path);
}

bool lookUp(const char* domain, const char* key, PListValue& value) {
    auto values = readDomain(domain);
    const auto found = values.find(key);
    if (found == values.end())
        return false;
    value = std::move(found->second);
    return true;
}

// A folder or file that may be a symbolic link: its target, whether that is
// a folder and whether it was a link; errno when it cannot be resolved.
int resolveAlias(const std::string& path, std::string& resolved, bool& isFolder, bool& wasAlias) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return errno;
    wasAlias = S_ISLNK(st.st_mode);
    char buffer[PATH_MAX];
    if (realpath(path.c_str(), buffer) == nullptr || stat(buffer, &st) != 0)
        return errno;
    resolved = buffer;
    if (resolved.size() >= kMaxPath)
        return ENAMETOOLONG;
    isFolder = S_ISDIR(st.st_mode);
    return 0;
}

// The user's Music folder: XDG_MUSIC_DIR of user-dirs.dirs, else ~/Music;
// created when missing. errno when there is none.
int findMusicFolder(std::string& folder) {
    const char* home = getenv("HOME");
    if (home == nullptr || *home != '/')
        return ENOENT;
    folder = std::string(home) + "/Music";
    std::string config;
    int error = 0;
    if (ConfigPlatform::UserConfigFolder(config, error)) {
        std::ifstream dirs(config + "/user-dirs.dirs");
        const std::string prefix = "XDG_MUSIC_DIR=\"";
        for (std::string line; std::getline(dirs, line);) {
            if (line.compare(0, prefix.size(), prefix) != 0 || line.back() != '"')
                continue;
            std::string value = line.substr(prefix.size(), line.size() - prefix.size() - 1);
            if (value.compare(0, 6, "$HOME/") == 0)
                value = std::string(home) + value.substr(5);
            else if (value.empty() || value[0] != '/')
                continue;  // only the two forms the file is written in
            folder = value;
        }
    }
    struct stat st;
    if (lstat(folder.c_str(), &st) == 0)
        return 0;
    if (mkdir(folder.c_str(), 0700) != 0)
        return errno;
    return 0;
}

bool chooseCatalogueFile(const std::string& folder, std::string& output) {
    std::string chosen;
    time_t bestDate = 0;
    for (const char* name : kCatalogueNames) {
        const std::string candidate = folder + "/" + name;
        struct stat st;
        if (lstat(candidate.c_str(), &st) != 0)
            continue;
        std::string resolved;
        bool isFolder = false, wasAlias = false;
        if (const int error = resolveAlias(candidate, resolved, isFolder, wasAlias)) {
            VEK_ERROR("Fail to resolve iTunes Library File alias. Error: %d", error);
            continue;
        }
        if (stat(resolved.c_str(), &st) != 0) {
            VEK_ERROR("Fail to get iTunes Library File info. Error: %d", errno);
            if (chosen.empty())
                chosen = resolved;
            continue;
        }
        if (st.st_mtime > bestDate) {
            chosen = resolved;
            bestDate = st.st_mtime;
        }
    }
    if (chosen.empty()) {
        VEK_ERROR("Failed to locate iTunes Library file");
        return false;
    }
    output = chosen;
    VEK_INFO("iTunes library file: %s", output.c_str());
    return true;
}

bool fromRecentFiles(std::string& output) {
    PListValue recent;
    if (!lookUp("com.apple.iApps", "iTunesRecentDatabasePaths", recent))
        return false;
    VEK_INFO("iTunesRecentDatabasePaths is present");
    if (recent.type != PListValue::Array) {
        VEK_ERROR("Unexpected type of iTunesRecentDatabasePaths value: %d", recent.type);
        return false;
    }
    for (const PListValue& element : recent.elements) {
        if (element.type != PListValue::String || element.bytes.empty())
            continue;
        VekFilePath path(element.bytes);
        struct stat st;
        if (!path.IsValid() || !expandTilde(path) ||
            _Port_FileStat(path, &st) != 0) {
            VEK_ERROR("While looking at recent iTunes library files error calling stat() on file "
                      "%s. Skipping it",
                      element.bytes.c_str());
            continue;
        }
        output = path.ToStdString();
        VEK_INFO("Found valid path in iTunesRecentDatabasePaths: <%s>", output.c_str());
        return true;
    }
    return false;
}

// The custom library folder, when one is set and resolves.
bool customLibraryFolder(std::string& folder) {
    PListValue location;
    if (!lookUp("com.apple.iTunes", "alis:1:iTunes Library Location", location))
        return false;
    VEK_INFO("Custom iTunes Library Location is detected");
    if (location.type != PListValue::Data) {
        VEK_ERROR("Unexpected type of iTunes library value: %d", location.type);
        return false;
    }
    if (location.bytes.empty())
        return false;
    if (location.bytes.size() >= kMaxPath || location.bytes.find('\0') != std::string::npos) {
        VEK_ERROR("Failed to allocate handle for alias. Error: %d", EINVAL);
        return false;
    }
    bool isFolder = false, wasAlias = false;
    if (const int error = resolveAlias(location.bytes, folder, isFolder, wasAlias)) {
        VEK_ERROR("Failed to resolve iTunes library alias. Error: %d", error);
        return false;
    }
    if (wasAlias)
        VEK_INFO("iTunes library alias was updated");
    VEK_INFO("iTunes library folder: %s", folder.c_str());
    return true;
}

// The Music or the music player's folder, which may be a link; false (traced)
// when it does not resolve.
bool resolveFolder(const char* what, const std::string& path, std::string& folder) {
    bool isFolder = false, wasAlias = false;
    if (const int error = resolveAlias(path, folder, isFolder, wasAlias)) {
        VEK_ERROR("Failed to resolve %s folder alias. Error: %d", what, error);
        return false;
    }
    if (!isFolder)
        VEK_ERROR("%s folder is not a folder??", what);
    if (wasAlias)
        VEK_INFO("%s folder was aliased.", what);
    return true;
}

bool defaultLibraryFolder(std::string& folder) {
    std::string music;
    if (const int error = findMusicFolder(music)) {
        VEK_ERROR("Failed to find Music folder. Error: %d", error);
        return false;
    }
    if (!resolveFolder("Music", music, music))
        return false;
    const std::string child = music + "/iTunes";
    struct stat st;
    if (lstat(child.c_str(), &st) != 0) {
        // No library folder is the usual case here, not a failure.
        if (errno == ENOENT)
            VEK_INFO("No iTunes folder in %s", music.c_str());
        else
            VEK_ERROR("Failed to get iTunes folder. Error: %d", errno);
        return false;
    }
    return resolveFolder("iTunes", child, folder);
}

}  // namespace

bool findITunesLibraryFile(std::string& output) {
    if (fromRecentFiles(output))
        return true;
    std::string folder;
    if (!customLibraryFolder(folder) && !defaultLibraryFolder(folder))
        return false;
    return chooseCatalogueFile(folder, output);
}

bool ConfigManager::setITunesLibraryFile() {
    std::string found;
    if (!findITunesLibraryFile(found))
        found.clear();
    _iTunesLibraryFile = VekUtf8String(found);
    SetITunesLibraryPath(_iTunesLibraryFile);
    VEK_INFO("iTunes Library file %s", found.c_str());
    return true;
}

void ConfigManager::GetIPhotoLibraryPath(VekUtf8String& path) const {
    PListValue root;
    if (!lookUp("com.apple.iPhoto", "RootDirectory", root))
        return;
    VekFilePath folder(root.type == PListValue::String ? root.bytes : std::string());
    if (!expandTilde(folder))
        folder = VekFilePath(root.bytes);
    path = VekUtf8String(folder.ToStdString());
}
