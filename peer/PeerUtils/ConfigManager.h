#pragma once
// The one object through which every part of the process reads its settings.
// It owns the parts, each of one concern, and passes the names callers use on
// to them:
// - ConfigFolders: the folders and files the process works with;
// - ConfigPreferences: the user's preference keys over the preference store;
// - ConfigProxySettings: the network proxy settings and their keys;
// - ConfigMemoryState: the friend lists and the media-scan counter;
// - ConfigLogging: the log set-up and the trace level;
// - ConfigCommandLine: the command line;
// - ConfigVersions: the build and system versions.
// What stays here is the start-up sequence, the merged configuration file,
// the player-profile files, the media library locations and the account
// service's settings, which read several parts.
//
// The process holds one instance in TheConfig, created and initialised at
// start-up (Init) before anything reads a setting and deleted when the
// process ends. Everything Init sets is fixed afterwards and read without a
// lock; the friend lists, the scan counter and the proxy settings change
// while the process runs and have their own locks.

#include "AccountSettings.h"
#include "BuddyList.h"
#include "ConfigCommandLine.h"
#include "ConfigFolders.h"
#include "ConfigLogging.h"
#include "ConfigMemoryState.h"
#include "ConfigPreferenceTable.h"
#include "ConfigPreferences.h"
#include "ConfigProxySettings.h"
#include "ConfigValueTypes.h"
#include "ConfigVersions.h"
#include "ConfigXml.h"
#include "ProxyConfig.h"
#include "SharedConfiguration.h"
#include "UserPreferences.h"
#include "XFileEnums.h"
#include "VekFilePath.h"
#include "VekString.h"

#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class MusicClients;
class PhotoClients;

// It is also the account service's settings (AccountSettings.h); its folders
// and proxy parts are what the other shared components read
// (SharedConfiguration.h). The first one made installs TheConfig's parts as
// theirs, and NetworkProxy's proxy-aware calls as the socket utilities'
// calls.
class ConfigManager : public ConfigValueTypes, public AccountSettings {
public:
    static constexpr unsigned kBuildNumber = ConfigVersions::kBuildNumber;

    // Start-up steps that other components provide; an unset one is skipped.
    struct StartupHooks {
        // Makes the user's preference store, which the configuration owns.
        std::function<std::unique_ptr<UserPreferences>()> createPreferenceStore;
        // Configures the logging library, once the preference store, the log
        // folder and the log file names are set. Its result is ignored: the
        // start-up goes on without a log file.
        std::function<bool(ConfigManager&)> initLogging;
    };

    // The built-in configuration, empty folders, trace level 1, no
    // preference store and no proxy.
    ConfigManager();
    virtual ~ConfigManager();
    ConfigManager(const ConfigManager&) = delete;
    ConfigManager& operator=(const ConfigManager&) = delete;

    // Before Init.
    void SetStartupHooks(StartupHooks hooks);

    // The start-up sequence: program folders, user folder, resource folder,
    // preference store, log folder, command line, configuration file, trusted
    // CA file, database folder, system version. Runs once: a second call
    // returns true and changes nothing. False only when the program's own
    // path or folder cannot be determined. Ends the process for the command
    // line's "-v", "-h" and errors, and after "-w" has written the file.
    bool Init(int argc, const char* const* argv, bool ignoreUnexpectedArguments,
              const VekFilePath* userFolder = nullptr, bool processCommandLine = true);

    // ---- the parts ----
    ConfigFolders& Folders() { return _folders; }
    const ConfigFolders& Folders() const { return _folders; }
    ConfigPreferences& Preferences() { return _preferences; }
    const ConfigPreferences& Preferences() const { return _preferences; }
    ConfigProxySettings& Proxy() { return _proxy; }
    const ConfigProxySettings& Proxy() const { return _proxy; }
    ConfigMemoryState& MemoryState() { return _memoryState; }
    const ConfigMemoryState& MemoryState() const { return _memoryState; }
    ConfigLogging& Logging() { return _logging; }
    const ConfigLogging& Logging() const { return _logging; }
    ConfigVersions& Versions() { return _versions; }
    const ConfigVersions& Versions() const { return _versions; }

    // The merged configuration file; read-only once Init has returned.
    const ConfigXml& GetXmlDefaults() const { return _xmlDefaults; }
    const char* XmppDefaultDomain() const {
        return _xmlDefaults.CommonConfig.XmppServer.Domain.c_str();
    }
    // Loads the configuration file over the built-in values; with "-w",
    // writes it back and ends the process (status 0, or -1 when it cannot
    // be written).
    bool loadConfigXml();

    // The player profiles of the resource folder's "MusicClients.xml" and
    // "PhotoClients.xml", loaded into `clients`; 1. A file that is missing or
    // does not read ends the process with status -1 and says why.
    int GetMusicClients(MusicClients& clients) const;
    int GetPhotoClients(PhotoClients& clients) const;

    // ---- media library locations ----
    // Finds the music player's catalogue file (findITunesLibraryFile),
    // remembers it and stores it in "iTunes Library Path" (empty when none).
    bool setITunesLibraryFile();
    const VekUtf8String& GetITunesLibraryFile() const { return _iTunesLibraryFile; }
    // The photo library's root folder, with a leading "~" expanded; `path`
    // is left as it was when no root folder is set.
    void GetIPhotoLibraryPath(VekUtf8String& path) const;

    // Video sharing is off: nothing transcodes video, no folder is shared
    // (the list is left untouched) and the sharing type is always "none".
    bool GetCanTranscodeVideo() const { return _canTranscodeVideo; }
    void GetVideoServerSharedFolders(std::vector<VekFilePath>&) const {}
    FileSharingType GetVideoFileSharingType() const { return FileSharing_None; }

    // ---- the account service's settings (AccountSettings.h, ConfigAccount.cpp) ----
    XmppServiceSettings XmppService() const override;
    const char* XmppDomain() const override { return XmppDefaultDomain(); }
    unsigned AnnouncedBuildNumber() const override { return BuildNumber(); }
    VekFilePath TrustedAuthoritiesFile() const override { return GetTrustedCAsFile(); }
    void ComputerLocation(VekUtf8String& location) const override { GetLocation(location); }
    void PasswordResetMailPassword(VekUtf8String& password) const override {
        GetPasswordResetMailPassword(password);
    }
    void StoredAccount(VekUtf8String& screenName, VekUtf8String& password) const override;
    void StoreScreenName(const VekUtf8String& screenName) override { SetScreenName(screenName); }
    void StorePassword(const VekUtf8String& password) override { SetPassword(password); }
    void ForgetAccount() override;
    RosterUpgrade RosterUpgradeState() const override;
    void SetRosterUpgradeState(RosterUpgrade state) override;
    void StoreFriendList(const BuddyList& friends) override { SetBuddyList(friends); }
    void AvailableMediaFriends(BuddyList& friends) const override {
        GetAvailableMediaBuddyList(friends);
    }
    void StoreAvailableMediaFriends(const BuddyList& friends) override {
        SetAvailableMediaBuddyList(friends);
    }

    // ---- passed on to the parts, under the names callers use; the other
    // names of a part are reached through its accessor above ----
    // Build information (ConfigVersions).
    unsigned BuildNumber() const { return kBuildNumber; }
    time_t BuildTime() { return _versions.BuildTime(); }

    // Folders and files (ConfigFolders).
    const VekFilePath& GetExecutableFolder() const { return _folders.GetExecutableFolder(); }
    const VekFilePath& GetUserFolder() const { return _folders.GetUserFolder(); }
    const VekFilePath& GetResourceFolder() const { return _folders.GetResourceFolder(); }
    const VekFilePath& GetLogFolder() const { return _folders.GetLogFolder(); }
    const VekFilePath& GetTrustedCAsFile() const { return _folders.GetTrustedCAsFile(); }
    void setDatabaseFolder() { _folders.setDatabaseFolder(); }
    VekFilePath GetDatabaseFolder() const { return _folders.GetDatabaseFolder(); }
    void SetDatabaseFolder(const VekFilePath& folder) { _folders.SetDatabaseFolder(folder); }

    // Log set-up and trace level (ConfigLogging).
    bool initLogging() { return _logging.initLogging(); }
    void ChangeTraceLevel(unsigned level) { _logging.ChangeTraceLevel(level); }
    int GetTraceLevel() const { return _logging.GetTraceLevel(); }

    // Friend lists and the scan counter (ConfigMemoryState).
    bool SetBuddyList(const BuddyList& list) { return _memoryState.SetBuddyList(list); }
    void GetBuddyList(BuddyList& list) const { _memoryState.GetBuddyList(list); }
    bool SetAvailableMediaBuddyList(const BuddyList& list) {
        return _memoryState.SetAvailableMediaBuddyList(list);
    }
    void GetAvailableMediaBuddyList(BuddyList& list) const {
        _memoryState.GetAvailableMediaBuddyList(list);
    }
    void SetLastNumberOfFilesScanned(int count) { _memoryState.SetLastNumberOfFilesScanned(count); }
    int GetLastNumberOfFilesScanned() const { return _memoryState.GetLastNumberOfFilesScanned(); }

    // The network proxy settings (ConfigProxySettings).
    ProxyConfig GetProxyConfig() const { return _proxy.GetProxyConfig(); }
    bool SetProxyConfig(const ProxyConfig& config) { return _proxy.SetProxyConfig(config); }
    bool writeProxyConfig() { return _proxy.writeProxyConfig(); }
    bool readProxyConfig() { return _proxy.readProxyConfig(); }

    // The command line (ConfigCommandLine).
    bool processCommandLine(int argc, const char* const* argv, bool ignoreUnexpectedArguments) {
        return _commandLine.Process(argc, argv, ignoreUnexpectedArguments);
    }
    static bool validateScreenName(std::string& text, std::string& errorMessage) {
        return ConfigCommandLine::validateScreenName(text, errorMessage);
    }
    static bool validateLocation(const std::string& text, std::string& errorMessage) {
        return ConfigCommandLine::validateLocation(text, errorMessage);
    }
    static void stripAllSpaces(std::string& text) { ConfigCommandLine::stripAllSpaces(text); }

    // The preference keys (ConfigPreferences; ConfigPreferenceTable.h lists
    // the ordinary ones).
    void ForceCacheRefresh() { _preferences.ForceCacheRefresh(); }
#define CONFIG_PASS_ON_INTEGER(SET, GET, TYPE, KEY, ABSENT)     \
    bool SET(TYPE value) { return _preferences.SET(value); }    \
    TYPE GET() const { return _preferences.GET(); }
    CONFIG_INTEGER_PREFERENCES(CONFIG_PASS_ON_INTEGER)
#undef CONFIG_PASS_ON_INTEGER
#define CONFIG_PASS_ON_SWITCH(SET, GET, KEY, ...)               \
    bool SET(bool value) { return _preferences.SET(value); }    \
    bool GET() const { return _preferences.GET(); }
    CONFIG_FLAG_PREFERENCES(CONFIG_PASS_ON_SWITCH)
    CONFIG_BOOLEAN_PREFERENCES(CONFIG_PASS_ON_SWITCH)
#undef CONFIG_PASS_ON_SWITCH
#define CONFIG_PASS_ON_TEXT(SET, GET, KEY)                                      \
    bool SET(const VekUtf8String& value) { return _preferences.SET(value); }    \
    void GET(VekUtf8String& value) const { _preferences.GET(value); }
    CONFIG_TEXT_PREFERENCES(CONFIG_PASS_ON_TEXT)
    CONFIG_SECURE_PREFERENCES(CONFIG_PASS_ON_TEXT)
#undef CONFIG_PASS_ON_TEXT
#define CONFIG_PASS_ON_PATH_LIST(NAME, KEY)                                                  \
    bool Set##NAME(const std::vector<VekFilePath>& paths) {                                  \
        return _preferences.Set##NAME(paths);                                                \
    }                                                                                        \
    void Get##NAME(std::vector<VekFilePath>& paths) const { _preferences.Get##NAME(paths); }
    CONFIG_PATH_LIST_PREFERENCES(CONFIG_PASS_ON_PATH_LIST)
#undef CONFIG_PASS_ON_PATH_LIST
    bool SetVideoFileSharingType(FileSharingType type) {
        return _preferences.SetVideoFileSharingType(type);
    }
    bool SetVideoServerSharedFolders(const std::vector<VekFilePath>& folders) {
        return _preferences.SetVideoServerSharedFolders(folders);
    }
    bool SetAppInDock(bool inDock) { return _preferences.SetAppInDock(inDock); }
    bool IsAppInDock() const { return _preferences.IsAppInDock(); }
    bool GetAutomountWebDAV() const { return _preferences.GetAutomountWebDAV(); }
    bool SetHttpPort(int32_t port) { return _preferences.SetHttpPort(port); }
    int32_t GetHttpPort() { return _preferences.GetHttpPort(); }
    bool SetArpAddr(const char* address) { return _preferences.SetArpAddr(address); }
    bool GetArpAddr(std::string& address) const { return _preferences.GetArpAddr(address); }
    bool SetCollectionCountEstimate(XMediaType type, int32_t count) {
        return _preferences.SetCollectionCountEstimate(type, count);
    }
    int32_t GetCollectionCountEstimate(XMediaType type) const {
        return _preferences.GetCollectionCountEstimate(type);
    }
    bool SetFileCountEstimate(XMediaType type, int32_t count) {
        return _preferences.SetFileCountEstimate(type, count);
    }
    int32_t GetFileCountEstimate(XMediaType type) const {
        return _preferences.GetFileCountEstimate(type);
    }
    bool SetLastPlayedTime(int32_t time) { return _preferences.SetLastPlayedTime(time); }
    int32_t GetLastPlayedTime() { return _preferences.GetLastPlayedTime(); }
    bool SetLastServedTime(int32_t time) { return _preferences.SetLastServedTime(time); }
    int32_t GetLastServedTime() { return _preferences.GetLastServedTime(); }

private:
    void traceStartUp() const;

    ConfigXml _xmlDefaults;
    // Declared before the parts that keep their keys in it.
    ConfigPreferences _preferences;
    ConfigFolders _folders;
    ConfigProxySettings _proxy{_preferences};
    ConfigMemoryState _memoryState;
    ConfigLogging _logging{_folders, _preferences};
    ConfigCommandLine _commandLine{_folders, _preferences};
    ConfigVersions _versions;
    bool _canTranscodeVideo = false;
    bool _initialised = false;
    VekUtf8String _iTunesLibraryFile;
    StartupHooks _hooks;
};

// The music player's catalogue file: the first recent catalogue file that
// exists, else the latest of the known catalogue names in the custom or the
// default library folder; false (traced) when there is none.
bool findITunesLibraryFile(std::string& output);

// Created at start-up before any proxy-aware connection, probe or file copy,
// alive until the process cleans up.
extern ConfigManager* TheConfig;
