// A program that starts like the application does: it makes the process-wide
// configuration, runs its start-up sequence with the program's own arguments
// and prints what the configuration found, one "name=value" line each. The
// tests copy it into folder layouts and run it.
//
// Environment: CONFIG_START_STRICT=1 refuses unexpected arguments;
// CONFIG_START_USER_FOLDER gives the user folder; CONFIG_START_PROFILES=1
// loads the player profiles after the start-up; CONFIG_START_PREFERENCES=1
// gives it the user's preference store; CONFIG_START_LOG=1 sets up the log as
// the application does, and CONFIG_START_TRACE_BYTES=N then writes about N
// bytes of error traces; CONFIG_START_CMDLINE=1 prints the process's
// arguments as other users see them (/proc/self/cmdline).
// Without CONFIG_START_LOG, traces go to standard error as "LEVEL message".

#include "ConfigManager.h"
#include "UserPreferencesPList.h"
#include "VekTrace.h"
#include "XProfileClients.h"

#include <log4cxx/consoleappender.h>
#include <log4cxx/logger.h>
#include <log4cxx/patternlayout.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace {

bool traceToStandardError(ConfigManager&) {
    auto layout = std::make_shared<log4cxx::PatternLayout>("%p %m%n");
    auto appender = std::make_shared<log4cxx::ConsoleAppender>(
        layout, log4cxx::ConsoleAppender::getSystemErr());
    log4cxx::Logger::getRootLogger()->addAppender(appender);
    VekTrace::SetDefaultLevel(VekTrace::kDebug);
    return true;
}

bool switchedOn(const char* name) {
    const char* value = getenv(name);
    return value != nullptr && strcmp(value, "1") == 0;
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
    if (switchedOn("CONFIG_START_LOG"))
        hooks.initLogging = [](ConfigManager& c) { return c.initLogging(); };
    if (switchedOn("CONFIG_START_PREFERENCES"))
        hooks.createPreferenceStore = [] { return std::make_unique<UserPreferencesPList>(); };
    config->SetStartupHooks(std::move(hooks));
    TheConfig = config.get();
    const bool started =
        TheConfig->Init(argc, argv, !(strict != nullptr && strcmp(strict, "1") == 0),
                        userFolderText != nullptr ? &userFolder : nullptr, true);
    printf("started=%d\n", started ? 1 : 0);
    print("executableFolder", TheConfig->GetExecutableFolder());
    print("executableName", TheConfig->Folders().GetExecutableName());
    print("resourceFolder", TheConfig->GetResourceFolder());
    print("userFolder", TheConfig->GetUserFolder());
    print("databaseFolder", TheConfig->GetDatabaseFolder());
    print("configFile", TheConfig->Folders().GetConfigFile());
    print("musicClientsFile", TheConfig->Folders().GetMusicClientsFile());
    print("iTunesLibraryFile", TheConfig->GetITunesLibraryFile());
    printf("traceLevel=%d\n", TheConfig->GetTraceLevel());
    if (const char* bytes = getenv("CONFIG_START_TRACE_BYTES")) {
        const std::string line(200, 'x');
        for (long written = 0; written < atol(bytes); written += static_cast<long>(line.size()))
            VEK_ERROR("%s", line.c_str());
    }
    if (switchedOn("CONFIG_START_CMDLINE")) {
        std::ifstream file("/proc/self/cmdline", std::ios::binary);
        std::ostringstream arguments;
        arguments << file.rdbuf();
        std::string text = arguments.str();
        for (char& c : text)
            c = c == '\0' ? ' ' : c;
        printf("cmdline=%s\n", text.c_str());
    }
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
