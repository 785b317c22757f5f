#pragma once
// The user's preference keys over the preference store: an accessor pair per
// key of ConfigPreferenceTable.h, the keys with rules of their own, and the
// plain key access that the proxy settings and the log set-up store their
// own keys with. Getters never fail: an absent key (or no store) gives the
// key's default; setters write through at once and answer whether the value
// was stored.
//
// Thread contract: the store serialises its calls with its own lock; the
// store itself is set once, during start-up, before other threads read.

#include "ConfigPreferenceTable.h"
#include "ConfigValueTypes.h"
#include "UserPreferences.h"
#include "XFileEnums.h"
#include "VekFilePath.h"
#include "VekString.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class ConfigPreferences : public ConfigValueTypes {
public:
    ConfigPreferences();
    ~ConfigPreferences();
    ConfigPreferences(const ConfigPreferences&) = delete;
    ConfigPreferences& operator=(const ConfigPreferences&) = delete;

    // Takes the store (none: every getter answers its default, every setter
    // false).
    void SetStore(std::unique_ptr<UserPreferences> store);
    // Makes the store synchronise with its storage now.
    void ForceCacheRefresh();

    // Plain key access, for the parts that keep keys of their own.
    int32_t Int(const char* key, int32_t absent) const;
    bool SetInt(const char* key, int32_t value);
    bool Bool(const char* key) const;
    bool SetBool(const char* key, bool value);
    // False when the key is absent; `value` is then left as it was.
    bool Text(const char* key, VekUtf8String& value) const;
    bool SetText(const char* key, const VekUtf8String& value);

    // ---- the ordinary keys (ConfigPreferenceTable.h) ----
#define CONFIG_DECLARE_INTEGER(SET, GET, TYPE, KEY, ABSENT) \
    bool SET(TYPE value);                                   \
    TYPE GET() const;
    CONFIG_INTEGER_PREFERENCES(CONFIG_DECLARE_INTEGER)
#undef CONFIG_DECLARE_INTEGER
#define CONFIG_DECLARE_SWITCH(SET, GET, KEY, ...) \
    bool SET(bool value);                         \
    bool GET() const;
    CONFIG_FLAG_PREFERENCES(CONFIG_DECLARE_SWITCH)
    CONFIG_BOOLEAN_PREFERENCES(CONFIG_DECLARE_SWITCH)
#undef CONFIG_DECLARE_SWITCH
#define CONFIG_DECLARE_TEXT(SET, GET, KEY)    \
    bool SET(const VekUtf8String& value);     \
    void GET(VekUtf8String& value) const;
    CONFIG_TEXT_PREFERENCES(CONFIG_DECLARE_TEXT)
    CONFIG_SECURE_PREFERENCES(CONFIG_DECLARE_TEXT)
#undef CONFIG_DECLARE_TEXT
#define CONFIG_DECLARE_PATH_LIST(NAME, KEY)                       \
    bool Set##NAME(const std::vector<VekFilePath>& paths);        \
    void Get##NAME(std::vector<VekFilePath>& paths) const;
    CONFIG_PATH_LIST_PREFERENCES(CONFIG_DECLARE_PATH_LIST)
#undef CONFIG_DECLARE_PATH_LIST

    // ---- keys with rules of their own ----
    // Written only: video sharing is off.
    bool SetVideoFileSharingType(FileSharingType type);
    bool SetVideoServerSharedFolders(const std::vector<VekFilePath>& folders);
    // Preference "Run in Menu Bar", stored inverted; in the dock when absent.
    bool SetAppInDock(bool inDock);
    bool IsAppInDock() const;
    // Preference "Automount WebDAV" (true when absent); nothing sets it.
    bool GetAutomountWebDAV() const;
    // Preference "HTTP Port": the first call of a process stores and answers
    // 8087 whatever was stored; later calls answer the stored port (0 when
    // absent). The engine stores the port its web server really obtained.
    bool SetHttpPort(int32_t port);
    int32_t GetHttpPort();
    // Preference "ARP Address": the gateway's hardware address as a text.
    bool SetArpAddr(const char* address);
    bool GetArpAddr(std::string& address) const;
    // Music (XMEDIA_TYPE_MUSIC) and photo figures only: another media type
    // stores nothing (false) and reads 0.
    bool SetCollectionCountEstimate(XMediaType type, int32_t count);
    int32_t GetCollectionCountEstimate(XMediaType type) const;
    bool SetFileCountEstimate(XMediaType type, int32_t count);
    int32_t GetFileCountEstimate(XMediaType type) const;
    // The usage report's times; an absent one is stored as 0 when read.
    bool SetLastPlayedTime(int32_t time);
    int32_t GetLastPlayedTime();
    bool SetLastServedTime(int32_t time);
    int32_t GetLastServedTime();

private:
    int32_t timeWrittenWhenAbsent(const char* key);

    std::unique_ptr<UserPreferences> _store;
    std::atomic<bool> _httpPortAsked{false};
};
