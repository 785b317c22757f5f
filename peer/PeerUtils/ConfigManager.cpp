// The configuration manager's life: construction and the start-up sequence.

#include "ConfigManager.h"

#include "NetworkProxy.h"
#include "VekTrace.h"

#include <mutex>
#include <string>

ConfigManager* TheConfig = nullptr;

namespace {

// The shared components read the configuration in use, and connect through
// the proxy-aware calls, from the moment a configuration exists: installed
// here, no program or test that makes one can leave them out.
void installForSharedComponents() {
    static std::once_flag once;
    std::call_once(once, [] {
        SharedConfiguration::Install([] {
            SharedConfiguration::Current current;
            if (TheConfig != nullptr) {
                current.proxy = &TheConfig->Proxy();
                current.folders = &TheConfig->Folders();
            }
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

    if (argc > 0 &&
        !_folders.SetExecutableFolderAndName(argv != nullptr ? argv[0] : nullptr))
        return false;
    if (_folders.GetExecutableFolder().IsEmpty() || _folders.GetExecutableName().IsEmpty())
        return false;

    SetLastNumberOfFilesScanned(0);
    _folders.SetUserFolder(userFolder);
    _folders.SetResourceFolder();

    if (_hooks.createPreferenceStore)
        _preferences.SetStore(_hooks.createPreferenceStore());
    // The log set-up's result is not the start-up's: it goes on without a
    // log file.
    if (_folders.SetLogFolder() && _hooks.initLogging)
        _hooks.initLogging(*this);

    _folders.SetDefaultConfigFile();
    if (argc > 1 && processCommandLine)
        this->processCommandLine(argc, argv, ignoreUnexpectedArguments);
    loadConfigXml();

    _folders.SetCertificateFiles(_xmlDefaults.ClientConfig.Tls.TrustedCAsFile);
    _folders.setDatabaseFolder();
    _folders.SetPlayerProfileFiles();
    _versions.ReadOsVersion();
    setITunesLibraryFile();
    readProxyConfig();
    traceStartUp();
    return true;
}

void ConfigManager::traceStartUp() const {
    VEK_INFO("************* Halvane Media process is starting up ************");
    VEK_INFO("Executable: %s  -  Build Number: %d", _folders.GetExecutableName().GetText(),
             static_cast<int>(kBuildNumber));
    VEK_DEBUG("UserFolder=<%s>  -  DatabaseFolder=<%s>  -  TraceFolder=<%s>",
              _folders.GetUserFolder().GetText(), GetDatabaseFolder().GetText(),
              _folders.GetLogFolder().GetText());
}
