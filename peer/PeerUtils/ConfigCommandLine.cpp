// The command line, read once during start-up; it may end the process.

#include "ConfigCommandLine.h"

#include "ConfigVersions.h"

#include "VekTrace.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

namespace {

// Exit status of every refused start (the status 255 to the shell).
constexpr int kAbortStatus = -1;

// A null message ends the process without a word, which is how "-h" uses it, though still with the
// refusal status. Since exit() does not unwind the stack, destructors of the callers' local
// objects do not run.
[[noreturn]] void displayUsageAndAbort(const char* message) {
    if (message != nullptr) {
        VEK_ERROR("Command line error: %s", message);
        printf("Command line error: %s", message);
    }
    fflush(stdout);
    exit(kAbortStatus);
}

// The value of an option that takes one, or the option's message when it is
// the last argument.
const char* optionValue(int argc, const char* const* argv, int& i, const char* missing) {
    // The index is the caller's loop variable, so stepping it here keeps the value from being read
    // as an option. With "-n" at 1 and its name at 2, i becomes 2 and the loop goes on at 3. A
    // value that looks like an option is still taken as the value.
    if (i + 1 >= argc || argv[i + 1] == nullptr)
        displayUsageAndAbort(missing);
    return argv[++i];
}

// "-p -": one line of standard input, without its line end. Nothing to read
// counts as no password at all.
std::string passwordFromStandardInput() {
    std::string password;
    // A last line without a line end still counts as read. An empty line passes here too and is
    // refused later by the length check in Process.
    if (!std::getline(std::cin, password) && password.empty())
        displayUsageAndAbort("Missing Password");
    // getline removes only the line feed, so input with CR LF line ends would otherwise add one
    // character to the password.
    if (!password.empty() && password.back() == '\r')
        password.pop_back();
    return password;
}

// Other local users can read a process's arguments for as long as it runs:
// the password's bytes are wiped from them at once. The program's argument
// vector is writable memory even where it is handed on as const.
void wipeArgument(const char* argument) {
    // Writes through a volatile pointer may not be dropped by the compiler, although nothing here
    // reads the bytes again. The length of the argument stays as it was.
    volatile char* bytes = const_cast<char*>(argument);
    for (; *bytes != '\0'; ++bytes)
        *bytes = 'x';
}

bool isTrimmedSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

// For "  ann" and a line feed, first stops at 2 and end at 5, leaving "ann". Text of white space
// only brings both to its size, and the result is empty.
void ConfigCommandLine::stripAllSpaces(std::string& text) {
    size_t first = 0;
    while (first < text.size() && isTrimmedSpace(text[first]))
        ++first;
    size_t end = text.size();
    while (end > first && isTrimmedSpace(text[end - 1]))
        --end;
    text = text.substr(first, end - first);
}

// The length is counted in bytes after trimming, and `text` stays trimmed even when the name is
// refused. On success `errorMessage` is left alone.
bool ConfigCommandLine::validateScreenName(std::string& text, std::string& errorMessage) {
    stripAllSpaces(text);
    if (text.size() < 2 || text.size() > 32) {
        errorMessage = "Your screen name must be between 2 and 32 characters";
        return false;
    }
    for (const char c : text) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.')) {
            errorMessage = "Only letters, digits and '.' are allowed in screen names";
            return false;
        }
    }
    return true;
}

// Nothing is trimmed here, so a blank before or after the name refuses it.
bool ConfigCommandLine::validateLocation(const std::string& text, std::string& errorMessage) {
    if (text.size() < 3 || text.size() > 32) {
        errorMessage = "Your computer name must be between 3 and 32 characters";
        return false;
    }
    if (text.find_first_of(" \"&'/:<>@") != std::string::npos) {
        errorMessage = "space double-quotes & ' / : < > and @ are not allowed in computer names";
        return false;
    }
    return true;
}

ConfigCommandLine::ConfigCommandLine(ConfigFolders& folders, ConfigPreferences& preferences)
    : _folders(folders), _preferences(preferences) {}

// Options take effect one by one as they are met. What was stored before a refused argument is
// therefore not taken back, and a repeated option overrides its earlier value.
bool ConfigCommandLine::Process(int argc, const char* const* argv,
                                bool ignoreUnexpectedArguments) {
    bool accountGiven = false;
    std::string message;
    for (int i = 1; i < argc; ++i) {
        // A null entry becomes an empty text, which matches no option and is handled as an
        // unexpected argument.
        const char* argument = argv[i] != nullptr ? argv[i] : "";
        if (strcmp(argument, "-f") == 0) {
            _folders.SetConfigFile(
                VekFilePath(optionValue(argc, argv, i, "Missing Config File Name")));
        } else if (strcmp(argument, "-n") == 0) {
            const char* name = optionValue(argc, argv, i, "Missing Screen Name");
            std::string checked = name;
            if (!validateScreenName(checked, message))
                displayUsageAndAbort(message.c_str());
            _preferences.SetScreenName(VekUtf8String(name));
            accountGiven = true;
        } else if (strcmp(argument, "-p") == 0) {
            const char* value = optionValue(argc, argv, i, "Missing Password");
            std::string password;
            if (strcmp(value, "-") == 0) {
                password = passwordFromStandardInput();
            } else {
                // The copy must come before the wipe, because `value` points into the argument
                // vector and would otherwise yield only x's.
                password = value;
                wipeArgument(value);
                VEK_WARNING("A password given on the command line is visible to other users "
                            "while it is read; use \"-p -\" to give it on standard input");
            }
            // This covers both sources of the password, so an empty line from standard input ends
            // the process here.
            if (password.size() < 6 || password.size() > 32)
                displayUsageAndAbort("Passwords must be between 6 and 32 characters");
            _preferences.SetPassword(VekUtf8String(password));
            accountGiven = true;
        } else if (strcmp(argument, "-l") == 0) {
            const char* location = optionValue(argc, argv, i, "Missing Location");
            if (!validateLocation(location, message))
                displayUsageAndAbort(message.c_str());
            _preferences.SetLocation(VekUtf8String(location));
        } else if (strcmp(argument, "-v") == 0) {
            printf("\nVersion: %d (config module built %s %s)\n\n",
                   static_cast<int>(ConfigVersions::kBuildNumber), __DATE__, __TIME__);
            fflush(stdout);
            exit(0);
        } else if (strcmp(argument, "-h") == 0) {
            displayUsageAndAbort(nullptr);
        } else if (strcmp(argument, "-w") == 0) {
            // Only a note is taken here. loadConfigXml asks for it through WritesConfigFile()
            // after loading, then saves and exits.
            _writeConfigFile = true;
        } else if (strcmp(argument, "-netdiag") == 0 || strcmp(argument, "-musicfolders") == 0) {
            // Accepted for the launchers that pass them; nothing to do.
        } else if (!ignoreUnexpectedArguments) {
            displayUsageAndAbort((std::string("Unexpected argument: ") + argument).c_str());
        }
    }
    // This waits until all arguments are read and looks at the stored values, so the order of "-n"
    // and "-p" does not matter. "-p" alone is enough when a name was stored earlier.
    if (accountGiven) {
        VekUtf8String name, password;
        _preferences.GetScreenName(name);
        _preferences.GetPassword(password);
        if (!name.IsEmpty() && !password.IsEmpty())
            _preferences.SetAutoLogon(ConfigPreferences::LoginStyle_Automatic);
    }
    return true;
}
