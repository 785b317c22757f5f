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

#include "BuddyList.h"
#include "ConfigXml.h"
#include "UserPreferences.h"
#include "VekFilePath.h"
#include "VekString.h"

#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class MusicClients;
class PhotoClients;

// One proxy entry: host name, and the IPv4 address and port in network byte
// order (the address 0 when only a name was given).
struct ProxyServerEntry {
    VekUtf8String hostName;
    uint32_t addressN = 0;
    uint16_t portN = 0;
};

struct ProxyConfig {
    // 3 and 4 only when the entry is complete.
    enum Type : int32_t { NONE = 0, SOCKS5 = 3, WEB = 4 };
    int32_t type = NONE;
    ProxyServerEntry socks5;
    ProxyServerEntry https;  // the web proxy's HTTPS entry
};

class ConfigManager {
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

    // Friend lists: the account layer caches the roster and the buddies'
    // available media; readers get copies.
    bool SetBuddyList(const BuddyList& list);
    void GetBuddyList(BuddyList& list) const;
    bool SetAvailableMediaBuddyList(const BuddyList& list);
    void GetAvailableMediaBuddyList(BuddyList& list) const;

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

    // Preference "Network Proxy Enabled"; false when absent.
    bool GetNetworkProxyEnabled() const;
    // Preference "Network Proxy Username"; empty when absent.
    void GetNetworkProxyUsername(VekUtf8String& username) const;
    // Secure string "Network Proxy Password"; empty when there is none.
    void GetNetworkProxyPassword(VekUtf8String& password) const;
    // A copy, so that a reader never sees an entry half written.
    ProxyConfig GetProxyConfig() const;

    // Sets the database folder (the user folder) and creates it with every
    // missing level; Init does it once.
    void setDatabaseFolder();
    // The absolute database folder; empty until set.
    VekFilePath GetDatabaseFolder() const;

    void SetNetworkProxyEnabled(bool enabled);
    void SetNetworkProxyUsername(const VekUtf8String& username);
    void SetNetworkProxyPassword(const VekUtf8String& password);
    void SetProxyConfig(const ProxyConfig& config);
    void SetDatabaseFolder(const VekFilePath& folder);

    // The command line (the program path first): "-f <file>" reads the
    // configuration from that file, "-w" writes the merged configuration
    // back to it and ends the process, "-v" prints the build and ends it,
    // "-h" ends it; an unknown argument ends it unless it is to be ignored.
    bool processCommandLine(int argc, const char* const* argv, bool ignoreUnexpectedArguments);
    // Loads the configuration file over the built-in values; with "-w",
    // writes it back and ends the process (status 0, or -1 when it cannot
    // be written).
    bool loadConfigXml();

private:
    bool setExecutableFolderAndName(const char* programPath);
    void setUserFolder(const VekFilePath* userFolder);
    void setResourceFolder();
    bool setAndStartTraces();
    void setCertificateFiles();
    void setOsVersion();
    void traceStartUp() const;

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
    int _osVersion = 0;
    int _osMaintenanceVersion = 0;
    VekUtf8String _osExtVersion;
    std::atomic<unsigned> _latestBuildNumber{0};
    StartupHooks _hooks;

    // The proxy settings and the database folder, which tests also set.
    mutable std::mutex _mutex;
    bool _proxyEnabled = false;
    VekUtf8String _proxyUsername;
    VekUtf8String _proxyPassword;
    ProxyConfig _proxyConfig;
    VekFilePath _databaseFolder;
};

// Created at start-up before any proxy-aware connection, probe or file copy,
// alive until the process cleans up.
extern ConfigManager* TheConfig;
