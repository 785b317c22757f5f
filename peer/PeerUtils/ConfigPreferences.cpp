// The configuration manager's preference keys over the preference store.
// Getters never fail: an absent key (or no store) gives the key's default;
// setters write through at once and answer whether the value was stored.

#include "ConfigManager.h"

namespace {

constexpr const char* kVideoSharing = "Video Files Sharing";
constexpr const char* kVideoFolders = "New Video Shared Folders";
constexpr const char* kRunInMenuBar = "Run in Menu Bar";
constexpr const char* kAutomountWebDav = "Automount WebDAV";
constexpr const char* kHttpPort = "HTTP Port";
constexpr const char* kArpAddress = "ARP Address";
constexpr const char* kMusicCollections = "Collection Status";
constexpr const char* kPhotoCollections = "Photo Collection Status";
constexpr const char* kMusicFiles = "Estimation Status";
constexpr const char* kPhotoFiles = "Photo Estimation Status";
constexpr const char* kLastPlayed = "Last Played Time";
constexpr const char* kLastServed = "Last Served Time";

constexpr int32_t kDefaultHttpPort = 8087;

// The music or photo key of a per-media figure; null for other media.
const char* mediaKey(XMediaType type, const char* music, const char* photo) {
    switch (type) {
    case XMEDIA_TYPE_MUSIC:
        return music;
    case XMEDIA_TYPE_PHOTO:
        return photo;
    default:
        return nullptr;
    }
}

}  // namespace

// ---- store access shared by every accessor ----

int32_t ConfigManager::prefInt(const char* key, int32_t absent) const {
    int32_t value = absent;
    if (_prefs)
        _prefs->GetInt(VekUtf8String(key), value);
    return value;
}

bool ConfigManager::setPrefInt(const char* key, int32_t value) {
    return _prefs && _prefs->SetInt(VekUtf8String(key), value);
}

bool ConfigManager::prefBool(const char* key) const {
    bool value = false;
    if (_prefs)
        _prefs->GetBool(VekUtf8String(key), value);
    return value;
}

bool ConfigManager::setPrefBool(const char* key, bool value) {
    return _prefs && _prefs->SetBool(VekUtf8String(key), value);
}

bool ConfigManager::prefText(const char* key, VekUtf8String& value) const {
    return _prefs && _prefs->GetString(VekUtf8String(key), value);
}

bool ConfigManager::setPrefText(const char* key, const VekUtf8String& value) {
    return _prefs && _prefs->SetString(VekUtf8String(key), value);
}

// ---- the ordinary keys, from the table ----

#define CONFIG_DEFINE_INTEGER(SET, GET, TYPE, KEY, ABSENT)                                     \
    bool ConfigManager::SET(TYPE value) { return setPrefInt(KEY, static_cast<int32_t>(value)); } \
    auto ConfigManager::GET() const->TYPE {                                                    \
        return static_cast<TYPE>(prefInt(KEY, static_cast<int32_t>(ABSENT)));                  \
    }
CONFIG_INTEGER_PREFERENCES(CONFIG_DEFINE_INTEGER)
#undef CONFIG_DEFINE_INTEGER

#define CONFIG_DEFINE_FLAG(SET, GET, KEY, ABSENT)                                              \
    bool ConfigManager::SET(bool value) { return setPrefInt(KEY, value ? 1 : 0); }             \
    bool ConfigManager::GET() const { return prefInt(KEY, (ABSENT) ? 1 : 0) != 0; }
CONFIG_FLAG_PREFERENCES(CONFIG_DEFINE_FLAG)
#undef CONFIG_DEFINE_FLAG

#define CONFIG_DEFINE_BOOLEAN(SET, GET, KEY)                                                   \
    bool ConfigManager::SET(bool value) { return setPrefBool(KEY, value); }                    \
    bool ConfigManager::GET() const { return prefBool(KEY); }
CONFIG_BOOLEAN_PREFERENCES(CONFIG_DEFINE_BOOLEAN)
#undef CONFIG_DEFINE_BOOLEAN

#define CONFIG_DEFINE_TEXT(SET, GET, KEY)                                                      \
    bool ConfigManager::SET(const VekUtf8String& value) { return setPrefText(KEY, value); }    \
    void ConfigManager::GET(VekUtf8String& value) const { prefText(KEY, value); }
CONFIG_TEXT_PREFERENCES(CONFIG_DEFINE_TEXT)
#undef CONFIG_DEFINE_TEXT

#define CONFIG_DEFINE_SECURE(SET, GET, KEY)                                                    \
    bool ConfigManager::SET(const VekUtf8String& value) {                                      \
        return _prefs && _prefs->SetSecureString(VekUtf8String(KEY), value);                  \
    }                                                                                          \
    void ConfigManager::GET(VekUtf8String& value) const {                                      \
        if (_prefs)                                                                            \
            _prefs->GetSecureString(VekUtf8String(KEY), value);                                \
    }
CONFIG_SECURE_PREFERENCES(CONFIG_DEFINE_SECURE)
#undef CONFIG_DEFINE_SECURE

#define CONFIG_DEFINE_PATH_LIST(NAME, KEY)                                                     \
    bool ConfigManager::Set##NAME(const std::vector<VekFilePath>& paths) {                     \
        return _prefs && _prefs->SetFilepaths(VekUtf8String(KEY), paths);                     \
    }                                                                                          \
    void ConfigManager::Get##NAME(std::vector<VekFilePath>& paths) const {                     \
        paths.clear();                                                                         \
        if (_prefs)                                                                            \
            _prefs->GetFilepaths(VekUtf8String(KEY), paths);                                   \
    }
CONFIG_PATH_LIST_PREFERENCES(CONFIG_DEFINE_PATH_LIST)
#undef CONFIG_DEFINE_PATH_LIST

// ---- keys with rules of their own ----

// Video sharing is off: its keys are written but never read back.
bool ConfigManager::SetVideoFileSharingType(FileSharingType type) {
    return setPrefInt(kVideoSharing, type);
}

bool ConfigManager::SetVideoServerSharedFolders(const std::vector<VekFilePath>& folders) {
    return _prefs && _prefs->SetFilepaths(VekUtf8String(kVideoFolders), folders);
}

// Stored as "run in the menu bar", the opposite of being in the dock.
bool ConfigManager::SetAppInDock(bool inDock) { return setPrefBool(kRunInMenuBar, !inDock); }

bool ConfigManager::IsAppInDock() const { return !prefBool(kRunInMenuBar); }

// Read only: nothing in the application changes it.
bool ConfigManager::GetAutomountWebDAV() const { return prefInt(kAutomountWebDav, 1) != 0; }

bool ConfigManager::SetHttpPort(int32_t port) { return setPrefInt(kHttpPort, port); }

// Every process starts on the default port: the first answer stores and
// gives it; the engine then stores the port it really obtained.
int32_t ConfigManager::GetHttpPort() {
    if (!_httpPortAsked.exchange(true)) {
        setPrefInt(kHttpPort, kDefaultHttpPort);
        return kDefaultHttpPort;
    }
    return prefInt(kHttpPort, 0);
}

// The gateway's hardware address as a text (the bytes must be UTF-8).
bool ConfigManager::SetArpAddr(const char* address) {
    return setPrefText(kArpAddress, VekUtf8String(address ? address : ""));
}

bool ConfigManager::GetArpAddr(std::string& address) const {
    VekUtf8String text;
    if (!prefText(kArpAddress, text))
        return false;
    address = text.ToStdString();
    return true;
}

bool ConfigManager::SetCollectionCountEstimate(XMediaType type, int32_t count) {
    const char* key = mediaKey(type, kMusicCollections, kPhotoCollections);
    return key && setPrefInt(key, count);
}

int32_t ConfigManager::GetCollectionCountEstimate(XMediaType type) const {
    const char* key = mediaKey(type, kMusicCollections, kPhotoCollections);
    return key ? prefInt(key, 0) : 0;
}

bool ConfigManager::SetFileCountEstimate(XMediaType type, int32_t count) {
    const char* key = mediaKey(type, kMusicFiles, kPhotoFiles);
    return key && setPrefInt(key, count);
}

int32_t ConfigManager::GetFileCountEstimate(XMediaType type) const {
    const char* key = mediaKey(type, kMusicFiles, kPhotoFiles);
    return key ? prefInt(key, 0) : 0;
}

// An absent time is stored as 0, so that the usage report finds the key.
int32_t ConfigManager::timeWrittenWhenAbsent(const char* key) {
    int32_t value = 0;
    if (_prefs && !_prefs->GetInt(VekUtf8String(key), value))
        setPrefInt(key, 0);
    return value;
}

bool ConfigManager::SetLastPlayedTime(int32_t time) { return setPrefInt(kLastPlayed, time); }

int32_t ConfigManager::GetLastPlayedTime() { return timeWrittenWhenAbsent(kLastPlayed); }

bool ConfigManager::SetLastServedTime(int32_t time) { return setPrefInt(kLastServed, time); }

int32_t ConfigManager::GetLastServedTime() { return timeWrittenWhenAbsent(kLastServed); }
