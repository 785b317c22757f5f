// halvane-media: the program's entry point. The desktop shell grows here; for
// now it starts the configuration (folders, configuration file, command line,
// the user's preference store) with the console as its log, checks the player profiles it ships, and
// reports what the base runtime sees.

#include "ConfigManager.h"
#include "UserPreferencesPList.h"
#include "VekPortC.h"
#include "VekTrace.h"
#include "XProfileClients.h"

#include <log4cxx/consoleappender.h>
#include <log4cxx/logger.h>
#include <log4cxx/patternlayout.h>

#include <cstdio>
#include <memory>

namespace {

bool setUpConsoleLog(ConfigManager&) {
    auto layout = std::make_shared<log4cxx::PatternLayout>(
        "%d{yyyy-MM-dd HH:mm:ss,SSS Z} %p TId %t %m [%F:%L]%n");
    auto appender = std::make_shared<log4cxx::ConsoleAppender>(layout);
    log4cxx::Logger::getRootLogger()->addAppender(appender);
    VekTrace::SetDefaultLevel(VekTrace::kInfo);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    auto config = std::make_unique<ConfigManager>();
    ConfigManager::StartupHooks hooks;
    hooks.createPreferenceStore = [] { return std::make_unique<UserPreferencesPList>(); };
    hooks.initLogging = setUpConsoleLog;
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
