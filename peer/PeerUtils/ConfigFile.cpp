// The configuration file, loaded once during start-up over the built-in
// values; with "-w" it is written back and the process ends.

#include "ConfigManager.h"

#include "VekTrace.h"

#include <cstdlib>

namespace {

// Exit status of a configuration file that cannot be written back.
constexpr int kAbortStatus = -1;

}  // namespace

bool ConfigManager::loadConfigXml() {
    const VekFilePath& file = _folders.GetConfigFile();
    const char* path = file.GetText();
    const int result = _xmlDefaults.Load(file);
    if (result == 0) {
        if (!_commandLine.WritesConfigFile()) {
            VEK_WARNING("Config file %s not found", path);
            return true;
        }
    } else {
        if (result != 1)
            VEK_ERROR("Error loading config file %s", path);
        if (!_commandLine.WritesConfigFile())
            return true;
    }
    if (_xmlDefaults.Save(file)) {
        VEK_WARNING("Config <%s> file succesfuly (re-)created. Review before re-starting!!", path);
        exit(0);
    }
    VEK_ERROR("Error writing config file %s", path);
    exit(kAbortStatus);
}
