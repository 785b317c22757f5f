// The configuration manager's life: construction and the start-up sequence.

#include "ConfigManager.h"

#include "ConfigPlatform.h"
#include "NetworkProxy.h"
#include "VekTrace.h"

#include <mutex>
#include <string>

ConfigManager* TheConfig = nullptr;

namespace {

constexpr const char* kProductFolder = "HalvaneMedia";

VekFilePath appended(const VekFilePath& folder, const std::string& component) {
    VekFilePath path = folder;
    VekPathUtils::AppendToPath(path, VekFilePath(component));
    return path;
}

// The shared components read the configuration in use, and connect through
// the proxy-aware calls, from the moment a configuration exists: installed
// here, no program or test that makes one can leave them out.
void installForSharedComponents() {
    static std::once_flag once;
    std::call_once(once, [] {
        SharedConfiguration::Install([] {
            SharedConfiguration::Current current;
            current.proxy = TheConfig;
            current.folders = TheConfig;
            return current;
        });
        AccountSettings::Install([]() -> AccountSettings* { return TheConfig; });
        NetworkProxy::InstallSocketCalls();
    });
}

}  // namespace

ConfigManager::ConfigManager() { installForSharedComponents(); }

ConfigManager::~ConfigManager() = default;

void ConfigManager::SetStartupHooks(StartupHooks hooks) {
    _hooks = std::move(hooks);
}

bool ConfigManager::Init(int argc, const char* const* argv, bool ignoreUnexpectedArguments,
                         const VekFilePath* userFolder, bool processCommandLine) {
    if (_initialised)
        return true;
    _initialised = true;

    if (argc > 0 && !setExecutableFolderAndName(argv != nullptr ? argv[0] : nullptr))
        return false;
    if (_executableFolder.IsEmpty() || _executableName.IsEmpty())
        return false;

    SetLastNumberOfFilesScanned(0);
    setUserFolder(userFolder);
    setResourceFolder();

    if (_hooks.createPreferenceStore)
        _prefs = _hooks.createPreferenceStore();
    setAndStartTraces();

    _configFile = appended(_resourceFolder, "config.xml");
    if (argc > 1 && processCommandLine)
        this->processCommandLine(argc, argv, ignoreUnexpectedArguments);
    loadConfigXml();

    setCertificateFiles();
    setDatabaseFolder();
    _musicClientsFile = appended(_resourceFolder, "MusicClients.xml");
    _photoClientsFile = appended(_resourceFolder, "PhotoClients.xml");
    setOsVersion();
    setITunesLibraryFile();
    readProxyConfig();
    traceStartUp();
    return true;
}

// The bundle comes from the running executable's real path, the name from
// the path the program was started with.
bool ConfigManager::setExecutableFolderAndName(const char* programPath) {
    if (programPath == nullptr)
        return false;
    std::string bundle;
    int error = 0;
    if (!ConfigPlatform::MainBundleFolder(bundle, error, &_inBundle))
        return false;
    _executableFolder = VekFilePath(bundle);
    return VekPathUtils::SplitPath(VekFilePath(programPath), nullptr, &_executableName);
}

void ConfigManager::setUserFolder(const VekFilePath* userFolder) {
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

void ConfigManager::setResourceFolder() {
    if (_inBundle)
        _resourceFolder = _executableFolder + VekFilePath("/Contents/Resources");
    else
        _resourceFolder = VekFilePath(
            ConfigPlatform::ResourceFolderOfPlainFolder(_executableFolder.ToStdString()));
}

bool ConfigManager::setAndStartTraces() {
    std::string logs;
    int error = 0;
    if (!ConfigPlatform::UserStateFolder(logs, error)) {
        VEK_ERROR("Failed to find Logs folder. Error: %d", error);
        return false;
    }
    std::string folder = logs + "/" + kProductFolder;
    if ((error = ConfigPlatform::CreatePrivateFolder(folder)) != 0) {
        VEK_ERROR("Trouble with log folder. Error: %d", error);
        folder = logs;
    }
    _logFolder = VekFilePath(folder);
    const std::string name = _executableName.ToStdString();
    _logFile = appended(_logFolder, name + ".log");
    _logFilePattern = appended(_logFolder, name + ".%i.log");
    if (ConfigPlatform::CreatePrivateFolder(folder) != 0)
        return false;
    return _hooks.initLogging ? _hooks.initLogging(*this) : true;
}

void ConfigManager::setCertificateFiles() {
    const std::string& trustedCAs = _xmlDefaults.ClientConfig.Tls.TrustedCAsFile;
    VEK_ASSERT(!_resourceFolder.IsEmpty() && !trustedCAs.empty());
    VEK_DEBUG("app config root path: %s", _resourceFolder.GetText());
    _trustedCAsFile = appended(_resourceFolder, trustedCAs);
    VEK_INFO("Trusted CA File: %s", _trustedCAsFile.GetText());
}

void ConfigManager::setOsVersion() {
    ConfigPlatform::SystemVersion version;
    int error = 0;
    switch (ConfigPlatform::ReadSystemVersion(version, error)) {
        case ConfigPlatform::VersionPart::None:
            _osVersion = version.major * 100 + version.minor;
            _osMaintenanceVersion = version.maintenance;
            return;
        case ConfigPlatform::VersionPart::Major:
            VEK_ERROR("Unabled to determine MacOS major version. Error: %d", error);
            break;
        case ConfigPlatform::VersionPart::Minor:
            VEK_ERROR("Unabled to determine MacOS minor version. Error: %d", error);
            break;
        case ConfigPlatform::VersionPart::Maintenance:
            VEK_ERROR("Unabled to determine MacOS maintainance version. Error: %d", error);
            break;
    }
    _osVersion = 0;
    _osMaintenanceVersion = 0;
}

void ConfigManager::traceStartUp() const {
    VEK_INFO("************* Halvane Media process is starting up ************");
    VEK_INFO("Executable: %s  -  Build Number: %d", _executableName.GetText(),
             static_cast<int>(kBuildNumber));
    VEK_DEBUG("UserFolder=<%s>  -  DatabaseFolder=<%s>  -  TraceFolder=<%s>", _userFolder.GetText(),
              GetDatabaseFolder().GetText(), _logFolder.GetText());
}
