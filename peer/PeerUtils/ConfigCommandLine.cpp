// The command line and the configuration file: both are read once during
// start-up, and both may end the process.

#include "ConfigManager.h"

#include "VekTrace.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Exit status of every refused start (the status 255 to the shell).
constexpr int kAbortStatus = -1;

[[noreturn]] void displayUsageAndAbort(const char* message) {
    if (message != nullptr) {
        VEK_ERROR("Command line error: %s", message);
        printf("Command line error: %s", message);
    }
    fflush(stdout);
    exit(kAbortStatus);
}

}  // namespace

bool ConfigManager::processCommandLine(int argc, const char* const* argv,
                                       bool ignoreUnexpectedArguments) {
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i] != nullptr ? argv[i] : "";
        if (strcmp(argument, "-f") == 0) {
            if (i + 1 >= argc || argv[i + 1] == nullptr)
                displayUsageAndAbort("Missing Config File Name");
            _configFile = VekFilePath(argv[++i]);
        } else if (strcmp(argument, "-v") == 0) {
            printf("\nVersion: %d (config module built %s %s)\n\n", static_cast<int>(kBuildNumber),
                   __DATE__, __TIME__);
            fflush(stdout);
            exit(0);
        } else if (strcmp(argument, "-h") == 0) {
            displayUsageAndAbort(nullptr);
        } else if (strcmp(argument, "-w") == 0) {
            _writeConfigFile = true;
        } else if (strcmp(argument, "-netdiag") == 0 || strcmp(argument, "-musicfolders") == 0) {
            // Accepted for the launchers that pass them; nothing to do.
        } else if (!ignoreUnexpectedArguments) {
            displayUsageAndAbort((std::string("Unexpected argument: ") + argument).c_str());
        }
    }
    return true;
}

bool ConfigManager::loadConfigXml() {
    const char* path = _configFile.GetText();
    const int result = _xmlDefaults.Load(_configFile);
    if (result == 0) {
        if (!_writeConfigFile) {
            VEK_WARNING("Config file %s not found", path);
            return true;
        }
    } else {
        if (result != 1)
            VEK_ERROR("Error loading config file %s", path);
        if (!_writeConfigFile)
            return true;
    }
    if (_xmlDefaults.Save(_configFile)) {
        VEK_WARNING("Config <%s> file succesfuly (re-)created. Review before re-starting!!", path);
        exit(0);
    }
    VEK_ERROR("Error writing config file %s", path);
    exit(kAbortStatus);
}
