// HalvaneMedia: the program's entry point. The desktop shell grows here; for
// now it starts the configuration (folders, configuration file, command line,
// the user's preference store, the log file, the media library), checks the
// player profiles it ships, and reports what the base runtime sees.

#include "AppleXmlParser.h"
#include "ConfigManager.h"
#include "UserPreferencesPList.h"
#include "VekPortC.h"
#include "VekTrace.h"
#include "XProfileClients.h"

#include <cstdio>
#include <memory>

// The logging library frees its rolling policy's own data with the wrong size
// when the process ends; a sanitizer build would report that as ours.
extern "C" const char* __asan_default_options() {
    return "new_delete_type_mismatch=0";
}

int main(int argc, char** argv) {
    // The catalogue importers' XML library, once for the process.
    const XercesLibraryScope xmlLibrary;
    auto config = std::make_unique<ConfigManager>();
    ConfigManager::StartupHooks hooks;
    hooks.createPreferenceStore = [] { return std::make_unique<UserPreferencesPList>(); };
    hooks.initLogging = [](ConfigManager& c) { return c.initLogging(); };
    config->SetStartupHooks(std::move(hooks));
    TheConfig = config.get();
    if (!TheConfig->Init(argc, argv, true)) {
        fprintf(stderr, "Halvane Media cannot find its own program folder\n");
        TheConfig = nullptr;
        return 1;
    }
    // A start-up without readable player profiles ends here.
    MusicClients musicClients;
    PhotoClients photoClients;
    TheConfig->GetMusicClients(musicClients);
    TheConfig->GetPhotoClients(photoClients);
    VEK_INFO("Halvane Media %s starting", HALVANE_VERSION);
    VEK_INFO("Clock reads %u ms", _Port_GetMilliSeconds());
    VEK_INFO("Halvane Media %s stopped", HALVANE_VERSION);
    TheConfig = nullptr;
    return 0;
}
