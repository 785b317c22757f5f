// The folders and files the process works with, as the start-up sequence
// finds them.

#include "ConfigFolders.h"

#include "ConfigPlatform.h"
#include "VekTrace.h"

namespace {

constexpr const char* kProductFolder = "HalvaneMedia";

// AppendToPath changes the path it is given, so it works on a copy and the folder members stay as
// they are.
VekFilePath appended(const VekFilePath& folder, const std::string& component) {
    VekFilePath path = folder;
    VekPathUtils::AppendToPath(path, VekFilePath(component));
    return path;
}

}  // namespace

ConfigFolders::ConfigFolders() = default;

ConfigFolders::~ConfigFolders() = default;

// The bundle lookup also fills _inBundle, on which SetResourceFolder depends. If only the name
// cannot be split off, the executable folder is already set when this returns false.
bool ConfigFolders::SetExecutableFolderAndName(const char* programPath) {
    if (programPath == nullptr)
        return false;
    std::string bundle;
    int error = 0;
    if (!ConfigPlatform::MainBundleFolder(bundle, error, &_inBundle))
        return false;
    _executableFolder = VekFilePath(bundle);
    return VekPathUtils::SplitPath(VekFilePath(programPath), nullptr, &_executableName);
}

// Without a data folder the member keeps its value, empty at start-up, and setDatabaseFolder then
// creates nothing. The folder is only named here, not created.
void ConfigFolders::SetUserFolder(const VekFilePath* userFolder) {
    if (userFolder != nullptr) {
        _userFolder = *userFolder;
        return;
    }
    std::string dataFolder;
    int error = 0;
    if (!ConfigPlatform::UserDataFolder(dataFolder, error)) {
        VEK_ERROR("Failed to find Application Support folder. Error: %d", error);
        return;
    }
    _userFolder = VekFilePath(dataFolder + "/" + kProductFolder);
}

// Needs the folder and the bundle flag from SetExecutableFolderAndName. A bundle at /opt/App gives
// /opt/App/Contents/Resources.
void ConfigFolders::SetResourceFolder() {
    if (_inBundle)
        _resourceFolder = _executableFolder + VekFilePath("/Contents/Resources");
    else
        _resourceFolder = VekFilePath(
            ConfigPlatform::ResourceFolderOfPlainFolder(_executableFolder.ToStdString()));
}

bool ConfigFolders::SetLogFolder() {
    std::string logs;
    int error = 0;
    if (!ConfigPlatform::UserStateFolder(logs, error)) {
        VEK_ERROR("Failed to find Logs folder. Error: %d", error);
        return false;
    }
    std::string folder = logs + "/" + kProductFolder;
    // If the product's own folder cannot be made, the logs go straight into its parent.
    if ((error = ConfigPlatform::CreatePrivateFolder(folder)) != 0) {
        VEK_ERROR("Trouble with log folder. Error: %d", error);
        folder = logs;
    }
    _logFolder = VekFilePath(folder);
    const std::string name = _executableName.ToStdString();
    _logFile = appended(_logFolder, name + ".log");
    // The %i stays in the text as a placeholder: an executable named "player" gives player.log and
    // player.%i.log.
    _logFilePattern = appended(_logFolder, name + ".%i.log");
    // This checks the folder finally chosen, which may be the parent. The paths are set even when
    // the answer is false.
    return ConfigPlatform::CreatePrivateFolder(folder) == 0;
}

void ConfigFolders::SetDefaultConfigFile() {
    _configFile = appended(_resourceFolder, "config.xml");
}

// SetResourceFolder must have run, since the file name is appended to its result.
void ConfigFolders::SetCertificateFiles(const std::string& trustedCAs) {
    VEK_ASSERT(!_resourceFolder.IsEmpty() && !trustedCAs.empty());
    VEK_DEBUG("app config root path: %s", _resourceFolder.GetText());
    _trustedCAsFile = appended(_resourceFolder, trustedCAs);
    VEK_INFO("Trusted CA File: %s", _trustedCAsFile.GetText());
}

// The database folder is the user folder. A failure to create it shows later,
// when the first database or file placed there cannot be made.
void ConfigFolders::setDatabaseFolder() {
    // The folder is stored before it is created, so readers get the path even if creation fails.
    SetDatabaseFolder(_userFolder);
    if (!_userFolder.IsEmpty())
        ConfigPlatform::CreatePrivateFolder(_userFolder.ToStdString());
}

void ConfigFolders::SetPlayerProfileFiles() {
    _musicClientsFile = appended(_resourceFolder, "MusicClients.xml");
    _photoClientsFile = appended(_resourceFolder, "PhotoClients.xml");
}

// Returns a copy made under the lock; a reference would be read after the lock is released, while
// SetDatabaseFolder may be writing.
VekFilePath ConfigFolders::GetDatabaseFolder() const {
    std::lock_guard<std::mutex> lock(_databaseFolderMutex);
    return _databaseFolder;
}

void ConfigFolders::SetDatabaseFolder(const VekFilePath& folder) {
    std::lock_guard<std::mutex> lock(_databaseFolderMutex);
    _databaseFolder = folder;
}
