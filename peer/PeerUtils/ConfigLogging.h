#pragma once
// Where the traces go and from which level: the user's trace level, the
// rolling log file of the executable, or the user's own logging set-up.
//
// Thread contract: the set-up runs once during start-up; the level may be
// changed later from the user interface and read from any thread.

#include "ConfigFolders.h"
#include "ConfigPreferences.h"

#include <atomic>

class ConfigLogging {
public:
    // Both must outlive this object.
    ConfigLogging(const ConfigFolders& folders, ConfigPreferences& preferences);
    ConfigLogging(const ConfigLogging&) = delete;
    ConfigLogging& operator=(const ConfigLogging&) = delete;

    // The usual logging set-up: the trace level from the preference "Trace
    // Level" (its first three letters; an unknown text is rewritten as
    // "ERROR"), then "config.log" in the user folder as a log4cxx property
    // file when there is one, else the rolling log file (5 MiB, two older
    // copies "<name>.1.log" and "<name>.2.log").
    bool initLogging();
    // Sets, stores and applies a level 0..3; any other level changes nothing.
    void ChangeTraceLevel(unsigned level);
    // 0 debug, 1 info, 2 warning, 3 error.
    int GetTraceLevel() const { return _traceLevel; }

private:
    const ConfigFolders& _folders;
    ConfigPreferences& _preferences;
    std::atomic<int> _traceLevel{1};
};
