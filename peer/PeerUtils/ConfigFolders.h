#pragma once
// The folders and files the process works with. The start-up sequence sets
// them in order (program, user, resources, logs, configuration file,
// certificates, databases, player profiles); afterwards they are fixed and
// read without a lock, except the database folder, which tests also set and
// which therefore has a lock of its own.
//
// It is also the application folders the shared components read
// (SharedConfiguration.h).

#include "SharedConfiguration.h"
#include "VekFilePath.h"

#include <mutex>
#include <string>

class ConfigFolders : public ApplicationFolders {
public:
    ConfigFolders();
    ~ConfigFolders() override;
    ConfigFolders(const ConfigFolders&) = delete;
    ConfigFolders& operator=(const ConfigFolders&) = delete;

    // ---- the start-up steps, in their order ----
    // The bundle comes from the running executable's real path, the name from
    // the path the program was started with; false when either is unknown.
    bool SetExecutableFolderAndName(const char* programPath);
    // `userFolder` as given, else "HalvaneMedia" in the user's data folder
    // (empty, traced, when there is none).
    void SetUserFolder(const VekFilePath* userFolder);
    void SetResourceFolder();
    // The log folder, created private, and the log file names of the
    // executable; false when the folder cannot be found or created.
    bool SetLogFolder();
    // The configuration file: "config.xml" in the resource folder until the
    // command line names another.
    void SetConfigFile(const VekFilePath& file) { _configFile = file; }
    void SetDefaultConfigFile();
    // The trusted CA file, `trustedCAs` in the resource folder.
    void SetCertificateFiles(const std::string& trustedCAs);
    // Sets the database folder (the user folder) and creates it with every
    // missing level.
    void setDatabaseFolder();
    void SetPlayerProfileFiles();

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

    // The absolute database folder; empty until set.
    VekFilePath GetDatabaseFolder() const;
    void SetDatabaseFolder(const VekFilePath& folder);
    // The same folder as the shared components' temporary copies read it.
    VekFilePath ApplicationDatabaseFolder() const override { return GetDatabaseFolder(); }

private:
    VekFilePath _executableFolder;
    bool _inBundle = false;  // resources in the bundle's Contents/Resources
    VekFilePath _executableName;
    VekFilePath _userFolder;
    VekFilePath _resourceFolder;
    VekFilePath _logFolder;
    VekFilePath _logFile;
    VekFilePath _logFilePattern;
    VekFilePath _configFile;
    VekFilePath _trustedCAsFile;
    VekFilePath _musicClientsFile;
    VekFilePath _photoClientsFile;

    mutable std::mutex _databaseFolderMutex;
    VekFilePath _databaseFolder;
};
