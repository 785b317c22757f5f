/*
 * Runs tinyproxy through ServiceProcess: Start checks what it needs, keeps the credentials line
 * and prepares the log, then StartListening calls command() with a port to write the configuration
 * and get the arguments.
 */
#include "TinyproxyProcess.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

bool TinyproxyProcess::Start(std::string& error, const std::string& basicUser,
                             const std::string& basicPassword) {
    if (FindProgram("tinyproxy").empty()) {
        error = "tinyproxy is not installed (scripts/install-deps.sh)";
        return false;
    }
    if (!_folder.Valid()) {
        error = "no temporary folder";
        return false;
    }
    // Set before StartListening, because command() puts it into the configuration; without a user
    // name it stays empty and no BasicAuth line is written.
    _auth = basicUser.empty() ? std::string()
                              : "BasicAuth " + basicUser + " " + basicPassword + "\n";
    // Mode 0711 lets nobody pass through the folder to its log without listing the folder; the log
    // must exist before chown can hand it over.
    if (geteuid() == 0) {
        const passwd* nobody = getpwnam("nobody");
        if (!nobody || chmod(_folder.Path().c_str(), 0711) != 0 ||
            !WriteTextFile(_folder.File("tinyproxy.log"), "", 0600) ||
            chown(_folder.File("tinyproxy.log").c_str(), nobody->pw_uid, nobody->pw_gid) != 0) {
            error = "cannot prepare the log file for user nobody";
            return false;
        }
    }
    return _process.StartListening(
        [this](uint16_t port, std::string& e) { return command(port, e); },
        _folder.File("tinyproxy.out"), error);
}

// Runs once for each port tried, so a retry replaces the previous configuration with one naming
// the new port.
std::vector<std::string> TinyproxyProcess::command(uint16_t port, std::string& error) {
    std::string config = "Port " + std::to_string(port) +
                         "\nListen 127.0.0.1\nBind 127.0.0.1\nTimeout 30\n"
                         "LogFile \"" + _folder.File("tinyproxy.log") +
                         "\"\nLogLevel Info\nMaxClients 20\nAllow 127.0.0.1\n" + _auth +
                         "DisableViaHeader Yes\n";
    if (geteuid() == 0)
        config = "User nobody\nGroup nogroup\n" + config;
    if (!WriteTextFile(_folder.File("tinyproxy.conf"), config, 0600)) {
        error = "cannot write the configuration";
        return {};
    }
    // With -d tinyproxy stays in the foreground, so the process started is the server itself.
    return {"tinyproxy", "-d", "-c", _folder.File("tinyproxy.conf")};
}
