#pragma once
// The one object through which every part of the process reads its settings:
// the folders and files it works with, the configuration file merged over the
// built-in values, the user's preference store, the network proxy settings,
// the build and system versions, and two in-memory friend lists and the
// media-scan counter.
//
// The process holds one instance in TheConfig, created and initialised at
// start-up (Init) before anything reads a setting and deleted when the
// process ends. Everything Init sets is fixed afterwards and read without a
// lock; the friend lists, the scan counter and the proxy settings change
// while the process runs and have their own locks.

#include "AccountSettings.h"
#include "BuddyList.h"
#include "ConfigPreferenceTable.h"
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

// It is also what the shared components read of the configuration
// (SharedConfiguration.h, AccountSettings.h): the first one made installs
// TheConfig as theirs, and NetworkProxy's proxy-aware calls as the socket
// utilities' calls.
class ConfigManager : public ProxySettings, public ApplicationFolders, public AccountSettings {
public:
    // What one media kind shares (stored as a preference integer).
    enum FileSharingType : int32_t {
        FileSharing_NotConfigured = -1,
        FileSharing_DefaultFolder = 0,
        iTunesLibrary = 1,
        FileSharing_Winamp = 2,
        FileSharing_MusicFolders = 3,
        FileSharing_None = 4,
        FileSharing_PhotoFolders = 5,
        FileSharing_WindowsMediaPlayer = 6,
        FileSharing_VideoFolders = 7,
        iPhotoXmlLibrary = 8,
        iPhotoSqlLibrary = 9,
    };
    // How the user signs in (preference "Account Autologon").
    enum LoginStyle : int32_t {
        LoginStyle_NotChosen = 0,
        LoginStyle_Automatic = 1,
        LoginStyle_Manual = 2,
    };
    // How far the media scan got (preference "File Scan Status").
    enum FileScanStatus : int32_t {
        FileScan_None = 0,
        FileScan_serverStarted = 2,
        FileScan_NoFileFound = 3,
        FileScan_FilesFound = 4,
        FileScan_initialScanStarted = 5,
        FileScan_readingLibraryFile = 6,
        FileScan_importingLibraryFiles = 7,
        FileScan_updatingPlaylists = 8,
        FileScan_scanStartedWithoutMonitoring = 9,
    };
    // The network scan's outcome (preference "NAT Scan Status").
    enum NatScanStatus : int32_t {
        NatScan_None = 0,
        NatScan_Succeeded = 1,
        NatScan_NoInterfaceReachedServer = 2,
        NatScan_NatTestsFailed = 3,
    };
    // The one-time upgrade of the roster's share groups: 2 asks the user to
    // review the sharing settings, 1 after the review.
    enum RosterUpgradeStatus : int32_t {
        RosterUpgrade_NotRun = 0,
        RosterUpgrade_Reviewed = 1,
        RosterUpgrade_ReviewNeeded = 2,
    };

    static constexpr unsigned kBuildNumber = 1810;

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

    // Build and system information.
    unsigned BuildNumber() const { return kBuildNumber; }
    // The day of the build (local midnight), or 0 when the compiler's date
    // does not read as one; a 0 is not kept, a day is.
    time_t BuildTime();
    // BuildTime from a build-date text in the compiler's form ("Mar  2 2010").
    time_t BuildTimeFromDate(const char* dateText);
    // Major × 100 + minor (12 gives 1200); 0 when the system does not say.
    int GetOsVersion() const { return _osVersion; }
    // Tests of rules that depend on the system version.
    void SetOsVersionForTest(int version) { _osVersion = version; }
    int GetOsMaintenanceVersion() const { return _osMaintenanceVersion; }
    const VekUtf8String& GetOsExtVersion() const { return _osExtVersion; }
    // The newest build announced by the software-update check (memory only).
    unsigned GetLatestBuildNumber() const { return _latestBuildNumber; }
    void SetLatestBuildNumber(unsigned buildNumber) { _latestBuildNumber = buildNumber; }

    // The merged configuration file; read-only once Init has returned.
    const ConfigXml& GetXmlDefaults() const { return _xmlDefaults; }
    const char* XmppDefaultDomain() const {
        return _xmlDefaults.CommonConfig.XmppServer.Domain.c_str();
    }

    // Folders and files, fixed by Init.
    const VekFilePath& GetExecutableFolder() const { return _executableFolder; }
    const VekFilePath& GetExecutableName() const { return _executableName; }
    const VekFilePath& GetUserFolder() const { return _userFolder; }
    const VekFilePath& GetResourceFolder() const { return _resourceFolder; }
    const VekFilePath& GetLogFolder() const { return _logFolder; }
    const VekFilePath& GetLogFile() const { return _logFile; }
    const VekFilePath& GetLogFilePattern() const { return _logFilePattern; }
    const VekFilePath& GetConfigFile() const { return _configFile; }
    const VekFilePath& GetTrustedCAsFile() const { return _trustedCAsFile; }
    const VekFilePath& GetMusicClientsFile() const { return _musicClientsFile; }
    const VekFilePath& GetPhotoClientsFile() const { return _photoClientsFile; }
    // 0 debug, 1 info, 2 warning, 3 error.
    int GetTraceLevel() const { return _traceLevel; }

    // The usual logging set-up, for the start-up hook: the trace level from
    // the preference "Trace Level" (its first three letters; an unknown text
    // is rewritten as "ERROR"), then "config.log" in the user folder as a
    // log4cxx property file when there is one, else the rolling log file
    // (5 MiB, two older copies "<name>.1.log" and "<name>.2.log").
    bool initLogging();
    // Sets, stores and applies a level 0..3; any other level changes nothing.
    void ChangeTraceLevel(unsigned level);

    // Friend lists: the account layer caches the roster and the buddies'
    // available media; readers get copies.
    bool SetBuddyList(const BuddyList& list);
    void GetBuddyList(BuddyList& list) const;
    bool SetAvailableMediaBuddyList(const BuddyList& list);
    void GetAvailableMediaBuddyList(BuddyList& list) const;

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

    // Number of media files scanned so far in the running scan.
    void SetLastNumberOfFilesScanned(int count);
    int GetLastNumberOfFilesScanned() const;

    // The player profiles of the resource folder's "MusicClients.xml" and
    // "PhotoClients.xml", loaded into `clients`; 1. A file that is missing or
    // does not read ends the process with status -1 and says why.
    int GetMusicClients(MusicClients& clients) const;
    int GetPhotoClients(PhotoClients& clients) const;

    // Video sharing is off: nothing transcodes video, no folder is shared
    // (the list is left untouched) and the sharing type is always "none".
    bool GetCanTranscodeVideo() const { return _canTranscodeVideo; }
    void GetVideoServerSharedFolders(std::vector<VekFilePath>&) const {}
    FileSharingType GetVideoFileSharingType() const { return FileSharing_None; }

    // Makes the preference store synchronise with its storage now.
    void ForceCacheRefresh();

    // ---- preference keys (ConfigPreferenceTable.h lists the ordinary ones) ----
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

    // Written only: video sharing is off (the getters above answer "none").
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

    // ---- network proxy settings ----
    // A copy, so that a reader never sees an entry half written.
    ProxyConfig GetProxyConfig() const;
    // An incomplete record is refused (false, nothing changes); a complete
    // one becomes the current one and is written (writeProxyConfig).
    bool SetProxyConfig(const ProxyConfig& config);
    // Writes the current record's keys; a key that cannot be written stores
    // the type as "no proxy" and answers false.
    bool writeProxyConfig();
    // Reads the keys into the current record: an incomplete stored proxy is
    // dropped (false); no proxy or an unknown type reads as none (true).
    bool readProxyConfig();
    // The same settings as the shared components' proxy calls read them.
    bool IsNetworkProxyOn() const override { return GetNetworkProxyEnabled(); }
    ProxyConfig CurrentNetworkProxy() const override { return GetProxyConfig(); }
    void NetworkProxyCredentials(VekUtf8String& username, VekUtf8String& password) const override;

    // ---- media library locations ----
    // Finds the music player's catalogue file (findITunesLibraryFile),
    // remembers it and stores it in "iTunes Library Path" (empty when none).
    bool setITunesLibraryFile();
    const VekUtf8String& GetITunesLibraryFile() const { return _iTunesLibraryFile; }
    // The photo library's root folder, with a leading "~" expanded; `path`
    // is left as it was when no root folder is set.
    void GetIPhotoLibraryPath(VekUtf8String& path) const;

    // Sets the database folder (the user folder) and creates it with every
    // missing level; Init does it once.
    void setDatabaseFolder();
    // The absolute database folder; empty until set.
    VekFilePath GetDatabaseFolder() const;

    void SetDatabaseFolder(const VekFilePath& folder);
    // The same folder as the shared components' temporary copies read it.
    VekFilePath ApplicationDatabaseFolder() const override { return GetDatabaseFolder(); }

    // The command line (the program path first): "-f <file>" reads the
    // configuration from that file, "-w" writes the merged configuration
    // back to it and ends the process, "-v" prints the build and ends it,
    // "-h" ends it; an unknown argument ends it unless it is to be ignored.
    // "-n <name>", "-p <password>" and "-l <location>" store the account's
    // screen name, password and computer name after checking them; "-p -"
    // reads the password from standard input's first line. A password given
    // as an argument is overwritten in `argv`, which must be writable (as
    // main's is). Every refusal ends the process with status -1.
    bool processCommandLine(int argc, const char* const* argv, bool ignoreUnexpectedArguments);
    // Loads the configuration file over the built-in values; with "-w",
    // writes it back and ends the process (status 0, or -1 when it cannot
    // be written).
    bool loadConfigXml();

    // The command line's checks; a refusal gives the message to show.
    // validateScreenName checks the text without its surrounding white space,
    // which it removes from `text`.
    static bool validateScreenName(std::string& text, std::string& errorMessage);
    static bool validateLocation(const std::string& text, std::string& errorMessage);
    static void stripAllSpaces(std::string& text);

private:
    bool setExecutableFolderAndName(const char* programPath);
    void setUserFolder(const VekFilePath* userFolder);
    void setResourceFolder();
    bool setAndStartTraces();
    void setCertificateFiles();
    void setOsVersion();
    void traceStartUp() const;

    // The preference store's values, or the defaults without a store.
    int32_t prefInt(const char* key, int32_t absent) const;
    bool setPrefInt(const char* key, int32_t value);
    bool prefBool(const char* key) const;
    bool setPrefBool(const char* key, bool value);
    bool prefText(const char* key, VekUtf8String& value) const;
    bool setPrefText(const char* key, const VekUtf8String& value);
    int32_t timeWrittenWhenAbsent(const char* key);

    ConfigXml _xmlDefaults;
    std::unique_ptr<UserPreferences> _prefs;
    std::atomic<time_t> _buildTime{0};
    mutable std::mutex _buddyListMutex;
    BuddyList _buddyList;
    mutable std::mutex _availableMediaBuddyListMutex;
    BuddyList _availableMediaBuddyList;
    mutable std::mutex _scanStatusMutex;
    int _lastNumberOfFilesScanned = 0;
    bool _canTranscodeVideo = false;
    bool _initialised = false;
    VekFilePath _executableFolder;
    bool _inBundle = false;  // resources in the bundle's Contents/Resources
    VekFilePath _executableName;
    VekFilePath _userFolder;
    VekFilePath _resourceFolder;
    VekFilePath _logFolder;
    VekFilePath _logFile;
    VekFilePath _logFilePattern;
    int _traceLevel = 1;
    VekFilePath _configFile;
    bool _writeConfigFile = false;
    VekFilePath _trustedCAsFile;
    VekFilePath _musicClientsFile;
    VekFilePath _photoClientsFile;
    VekUtf8String _iTunesLibraryFile;
    int _osVersion = 0;
    int _osMaintenanceVersion = 0;
    VekUtf8String _osExtVersion;
    std::atomic<unsigned> _latestBuildNumber{0};
    StartupHooks _hooks;
    std::atomic<bool> _httpPortAsked{false};

    // The proxy settings and the database folder, which tests also set.
    mutable std::mutex _mutex;
    ProxyConfig _proxyConfig;
    VekFilePath _databaseFolder;
};

// The music player's catalogue file: the first recent catalogue file that
// exists, else the latest of the known catalogue names in the custom or the
// default library folder; false (traced) when there is none.
bool findITunesLibraryFile(std::string& output);

// Created at start-up before any proxy-aware connection, probe or file copy,
// alive until the process cleans up.
extern ConfigManager* TheConfig;
