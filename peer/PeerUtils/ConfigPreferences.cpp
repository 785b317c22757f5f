// The user's preference keys over the preference store.

#include "ConfigPreferences.h"

namespace {

// These texts are the names under which values lie in the store, so changing one leaves the values
// saved under the old name unread.
constexpr const char* kVideoSharing = "Video Files Sharing";
constexpr const char* kVideoFolders = "New Video Shared Folders";
constexpr const char* kRunInMenuBar = "Run in Menu Bar";
constexpr const char* kAutomountWebDav = "Automount WebDAV";
constexpr const char* kHttpPort = "HTTP Port";
constexpr const char* kArpAddress = "ARP Address";
// The music and photo figures have separate keys, and the collection and file counts do too;
// mediaKey picks one of a pair.
constexpr const char* kMusicCollections = "Collection Status";
constexpr const char* kPhotoCollections = "Photo Collection Status";
constexpr const char* kMusicFiles = "Estimation Status";
constexpr const char* kPhotoFiles = "Photo Estimation Status";
constexpr const char* kLastPlayed = "Last Played Time";
constexpr const char* kLastServed = "Last Served Time";

constexpr int32_t kDefaultHttpPort = 8087;

// The music or photo key of a per-media figure; null for other media.
const char* mediaKey(XMediaType type, const char* music, const char* photo) {
    // The null answer is what makes the estimate setters return false and the getters 0 without
    // touching the store.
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

// `_store` starts out null, which is why each accessor below tests it before use.
ConfigPreferences::ConfigPreferences() = default;

ConfigPreferences::~ConfigPreferences() = default;

// Takes ownership and destroys a store set earlier. The pointer is swapped without a lock, so no
// other thread may be inside an accessor at that moment.
void ConfigPreferences::SetStore(std::unique_ptr<UserPreferences> store) {
    _store = std::move(store);
}

void ConfigPreferences::ForceCacheRefresh() {
    if (_store)
        _store->ForceCacheRefresh();
}

// ---- store access shared by every accessor ----

int32_t ConfigPreferences::Int(const char* key, int32_t absent) const {
    // The default goes in first and GetInt's own answer is ignored, so this relies on a failed
    // read leaving `value` alone.
    int32_t value = absent;
    if (_store)
        _store->GetInt(VekUtf8String(key), value);
    return value;
}

bool ConfigPreferences::SetInt(const char* key, int32_t value) {
    // The test of `_store` short-circuits, so without a store the answer is false and nothing is
    // called.
    return _store && _store->SetInt(VekUtf8String(key), value);
}

// There is no default to pass, so an absent key reads as false. A switch that must be on when
// absent needs the integer form, or an inverted key as IsAppInDock uses.
bool ConfigPreferences::Bool(const char* key) const {
    bool value = false;
    if (_store)
        _store->GetBool(VekUtf8String(key), value);
    return value;
}

bool ConfigPreferences::SetBool(const char* key, bool value) {
    return _store && _store->SetBool(VekUtf8String(key), value);
}

// Passes on whether the key was found, so a caller such as GetArpAddr can tell an absent text from
// an empty one; the getters made from the table drop that answer.
bool ConfigPreferences::Text(const char* key, VekUtf8String& value) const {
    return _store && _store->GetString(VekUtf8String(key), value);
}

bool ConfigPreferences::SetText(const char* key, const VekUtf8String& value) {
    return _store && _store->SetString(VekUtf8String(key), value);
}

// ---- the ordinary keys, from the table ----

#define CONFIG_DEFINE_INTEGER(SET, GET, TYPE, KEY, ABSENT)                                     \
    bool ConfigPreferences::SET(TYPE value) { return SetInt(KEY, static_cast<int32_t>(value)); } \
    auto ConfigPreferences::GET() const->TYPE {                                                    \
        return static_cast<TYPE>(Int(KEY, static_cast<int32_t>(ABSENT)));                  \
    }
// Each row becomes a setter and a getter; the rescan interval row, for example, reads 30 when its
// key is absent. Values pass through int32_t in both directions, so an address with its top bit
// set is stored as a negative number and comes back with the same bits: 0xC0A80001 is stored as
// -1062731775.
CONFIG_INTEGER_PREFERENCES(CONFIG_DEFINE_INTEGER)
#undef CONFIG_DEFINE_INTEGER

#define CONFIG_DEFINE_FLAG(SET, GET, KEY, ABSENT)                                              \
    bool ConfigPreferences::SET(bool value) { return SetInt(KEY, value ? 1 : 0); }             \
    bool ConfigPreferences::GET() const { return Int(KEY, (ABSENT) ? 1 : 0) != 0; }
CONFIG_FLAG_PREFERENCES(CONFIG_DEFINE_FLAG)
#undef CONFIG_DEFINE_FLAG

#define CONFIG_DEFINE_BOOLEAN(SET, GET, KEY)                                                   \
    bool ConfigPreferences::SET(bool value) { return SetBool(KEY, value); }                    \
    bool ConfigPreferences::GET() const { return Bool(KEY); }
CONFIG_BOOLEAN_PREFERENCES(CONFIG_DEFINE_BOOLEAN)
#undef CONFIG_DEFINE_BOOLEAN

#define CONFIG_DEFINE_TEXT(SET, GET, KEY)                                                      \
    bool ConfigPreferences::SET(const VekUtf8String& value) { return SetText(KEY, value); }    \
    void ConfigPreferences::GET(VekUtf8String& value) const { Text(KEY, value); }
CONFIG_TEXT_PREFERENCES(CONFIG_DEFINE_TEXT)
#undef CONFIG_DEFINE_TEXT

#define CONFIG_DEFINE_SECURE(SET, GET, KEY)                                                    \
    bool ConfigPreferences::SET(const VekUtf8String& value) {                                      \
        return _store && _store->SetSecureString(VekUtf8String(KEY), value);                  \
    }                                                                                          \
    void ConfigPreferences::GET(VekUtf8String& value) const {                                      \
        if (_store)                                                                            \
            _store->GetSecureString(VekUtf8String(KEY), value);                                \
    }
CONFIG_SECURE_PREFERENCES(CONFIG_DEFINE_SECURE)
#undef CONFIG_DEFINE_SECURE

#define CONFIG_DEFINE_PATH_LIST(NAME, KEY)                                                     \
    bool ConfigPreferences::Set##NAME(const std::vector<VekFilePath>& paths) {                     \
        return _store && _store->SetFilepaths(VekUtf8String(KEY), paths);                     \
    }                                                                                          \
    void ConfigPreferences::Get##NAME(std::vector<VekFilePath>& paths) const {                     \
        paths.clear();                                                                         \
        if (_store)                                                                            \
            _store->GetFilepaths(VekUtf8String(KEY), paths);                                   \
    }
CONFIG_PATH_LIST_PREFERENCES(CONFIG_DEFINE_PATH_LIST)
#undef CONFIG_DEFINE_PATH_LIST

// ---- keys with rules of their own ----

// Video sharing is off: its keys are written but never read back.
bool ConfigPreferences::SetVideoFileSharingType(FileSharingType type) {
    // The enumeration converts to int32_t implicitly here, where the table's setters cast.
    return SetInt(kVideoSharing, type);
}

bool ConfigPreferences::SetVideoServerSharedFolders(const std::vector<VekFilePath>& folders) {
    return _store && _store->SetFilepaths(VekUtf8String(kVideoFolders), folders);
}

// Stored as "run in the menu bar", the opposite of being in the dock.
bool ConfigPreferences::SetAppInDock(bool inDock) { return SetBool(kRunInMenuBar, !inDock); }

// An absent key reads as false and the negation turns that into true, so the program is in the
// dock until the opposite is stored.
bool ConfigPreferences::IsAppInDock() const { return !Bool(kRunInMenuBar); }

// Read only: nothing in the application changes it.
bool ConfigPreferences::GetAutomountWebDAV() const { return Int(kAutomountWebDav, 1) != 0; }

bool ConfigPreferences::SetHttpPort(int32_t port) { return SetInt(kHttpPort, port); }

// Every process starts on the default port: the first answer stores and
// gives it; the engine then stores the port it really obtained.
int32_t ConfigPreferences::GetHttpPort() {
    // The exchange sets the flag and tells its old value in one step, so exactly one caller gets
    // the first answer even when several threads ask together. SetHttpPort does not touch the
    // flag: a port stored before the first call here is replaced by the default.
    if (!_httpPortAsked.exchange(true)) {
        // The store's answer is not checked, so the first caller gets 8087 even if it could not be
        // saved. If 8090 is stored afterwards, later calls give 8090.
        SetInt(kHttpPort, kDefaultHttpPort);
        return kDefaultHttpPort;
    }
    return Int(kHttpPort, 0);
}

// The gateway's hardware address as a text (the bytes must be UTF-8).
bool ConfigPreferences::SetArpAddr(const char* address) {
    // A null address is stored as an empty text; the key is not removed.
    return SetText(kArpAddress, VekUtf8String(address ? address : ""));
}

bool ConfigPreferences::GetArpAddr(std::string& address) const {
    VekUtf8String text;
    // Reads into a local text first, so the caller's `address` is changed only when the key was
    // found.
    if (!Text(kArpAddress, text))
        return false;
    address = text.ToStdString();
    return true;
}

bool ConfigPreferences::SetCollectionCountEstimate(XMediaType type, int32_t count) {
    const char* key = mediaKey(type, kMusicCollections, kPhotoCollections);
    // A null key ends the expression before SetInt, so nothing is written for other media.
    return key && SetInt(key, count);
}

int32_t ConfigPreferences::GetCollectionCountEstimate(XMediaType type) const {
    const char* key = mediaKey(type, kMusicCollections, kPhotoCollections);
    // A result of 0 can mean another media type, an absent key or a stored 0; callers cannot tell
    // these apart.
    return key ? Int(key, 0) : 0;
}

bool ConfigPreferences::SetFileCountEstimate(XMediaType type, int32_t count) {
    const char* key = mediaKey(type, kMusicFiles, kPhotoFiles);
    // Same rule as for the collection estimate, on the pair of file keys.
    return key && SetInt(key, count);
}

int32_t ConfigPreferences::GetFileCountEstimate(XMediaType type) const {
    const char* key = mediaKey(type, kMusicFiles, kPhotoFiles);
    return key ? Int(key, 0) : 0;
}

// An absent time is stored as 0, so that the usage report finds the key.
int32_t ConfigPreferences::timeWrittenWhenAbsent(const char* key) {
    int32_t value = 0;
    // Unlike Int, this uses GetInt's answer: only a failed read leads to the write, so a time
    // already stored is not replaced. Without a store nothing is written and the result is 0.
    if (_store && !_store->GetInt(VekUtf8String(key), value))
        SetInt(key, 0);
    return value;
}

bool ConfigPreferences::SetLastPlayedTime(int32_t time) { return SetInt(kLastPlayed, time); }

// Not const, as reading may store the missing key; the same holds for GetLastServedTime.
int32_t ConfigPreferences::GetLastPlayedTime() { return timeWrittenWhenAbsent(kLastPlayed); }

bool ConfigPreferences::SetLastServedTime(int32_t time) { return SetInt(kLastServed, time); }

int32_t ConfigPreferences::GetLastServedTime() { return timeWrittenWhenAbsent(kLastServed); }
