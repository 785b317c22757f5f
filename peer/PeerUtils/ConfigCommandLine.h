#pragma once
// The command line (the program path first), read once during start-up:
// "-f <file>" reads the configuration from that file, "-w" writes the merged
// configuration back to it and ends the process, "-v" prints the build and
// ends it, "-h" ends it; an unknown argument ends it unless it is to be
// ignored. "-n <name>", "-p <password>" and "-l <location>" store the
// account's screen name, password and computer name after checking them;
// "-p -" reads the password from standard input's first line. A password
// given as an argument is overwritten in `argv`, which must be writable (as
// main's is). Every refusal ends the process with status -1.

#include "ConfigFolders.h"
#include "ConfigPreferences.h"

#include <string>

class ConfigCommandLine {
public:
    // Both must outlive this object.
    ConfigCommandLine(ConfigFolders& folders, ConfigPreferences& preferences);
    ConfigCommandLine(const ConfigCommandLine&) = delete;
    ConfigCommandLine& operator=(const ConfigCommandLine&) = delete;

    bool Process(int argc, const char* const* argv, bool ignoreUnexpectedArguments);
    // Whether "-w" asked to write the configuration file back.
    bool WritesConfigFile() const { return _writeConfigFile; }

    // The command line's checks; a refusal gives the message to show.
    // validateScreenName checks the text without its surrounding white space,
    // which it removes from `text`.
    static bool validateScreenName(std::string& text, std::string& errorMessage);
    static bool validateLocation(const std::string& text, std::string& errorMessage);
    static void stripAllSpaces(std::string& text);

private:
    ConfigFolders& _folders;
    ConfigPreferences& _preferences;
    bool _writeConfigFile = false;
};
