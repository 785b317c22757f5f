// A program that starts like the application does: it makes the process-wide
// configuration, runs its start-up sequence with the program's own arguments
// and prints what the configuration found, one "name=value" line each. The
// tests copy it into folder layouts and run it.
//
// Environment: CONFIG_START_STRICT=1 refuses unexpected arguments;
// CONFIG_START_USER_FOLDER gives the user folder; CONFIG_START_PROFILES=1
// loads the player profiles after the start-up.
// Traces go to standard error as "LEVEL message".

#include "ConfigManager.h"
#include "VekTrace.h"
#include "XProfileClients.h"

#include <log4cxx/consoleappender.h>
#include <log4cxx/logger.h>
#include <log4cxx/patternlayout.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

bool traceToStandardError(ConfigManager&) {
    auto layout = std::make_shared<log4cxx::PatternLayout>("%p %m%n");
    auto appender = std::make_shared<log4cxx::ConsoleAppender>(
        layout, log4cxx::ConsoleAppender::getSystemErr());
    log4cxx::Logger::getRootLogger()->addAppender(appender);
    VekTrace::SetDefaultLevel(VekTrace::kDebug);
    return true;
}

void print(const char* name, const VekAbstractString& value) {
    printf("%s=%s\n", name, value.GetText());
}

}  // namespace

int main(int argc, char** argv) {
    const char* strict = getenv("CONFIG_START_STRICT");
    const char* userFolderText = getenv("CONFIG_START_USER_FOLDER");
    const VekFilePath userFolder(userFolderText != nullptr ? userFolderText : "");

    auto config = std::make_unique<ConfigManager>();
    ConfigManager::StartupHooks hooks;
    hooks.initLogging = traceToStandardError;
    config->SetStartupHooks(std::move(hooks));
    TheConfig = config.get();
    const bool started =
        TheConfig->Init(argc, argv, !(strict != nullptr && strcmp(strict, "1") == 0),
                        userFolderText != nullptr ? &userFolder : nullptr, true);
    printf("started=%d\n", started ? 1 : 0);
    print("executableFolder", TheConfig->GetExecutableFolder());
    print("executableName", TheConfig->GetExecutableName());
    print("resourceFolder", TheConfig->GetResourceFolder());
    print("userFolder", TheConfig->GetUserFolder());
    print("databaseFolder", TheConfig->GetDatabaseFolder());
    print("configFile", TheConfig->GetConfigFile());
    print("musicClientsFile", TheConfig->GetMusicClientsFile());
    printf("updateServerName=%s\n",
           TheConfig->GetXmlDefaults().CommonConfig.UpdateServerName.c_str());
    if (const char* profiles = getenv("CONFIG_START_PROFILES"); profiles && !strcmp(profiles, "1")) {
        MusicClients music;
        PhotoClients photo;
        const int musicResult = TheConfig->GetMusicClients(music);
        const int photoResult = TheConfig->GetPhotoClients(photo);
        printf("musicProfiles=%d %zu\nphotoProfiles=%d %zu\n", musicResult, music.profiles.size(),
               photoResult, photo.profiles.size());
    }
    TheConfig = nullptr;
    return started ? 0 : 1;
}
