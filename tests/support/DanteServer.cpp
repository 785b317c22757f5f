/*
 * Runs a danted child process for a test. Start checks that the program and the temporary folder
 * are there, then gives StartListening a callback that writes a configuration for a given port and
 * returns the command line. The configuration, pid file, log and captured output share that
 * folder, which is where Log reads the last two back.
 */
#include "DanteServer.h"

#include <sys/stat.h>
#include <unistd.h>

bool DanteServer::Start(std::string& error) {
    if (FindProgram("danted").empty()) {
        error = "danted is not installed (scripts/install-deps.sh)";
        return false;
    }
    if (!_folder.Valid()) {
        error = "no temporary folder";
        return false;
    }
    // Started as root, dante does its work as nobody, which reads the folder.
    if (geteuid() == 0 && chmod(_folder.Path().c_str(), 0755) != 0) {
        error = "cannot open the folder to nobody";
        return false;
    }
    // The configuration names the port, so it can be written only once the callback is given one.
    return _process.StartListening(
        [this](uint16_t port, std::string& error) { return command(port, error); },
        _folder.File("danted.out"), error);
}

std::string DanteServer::Log() const {
    return ReadTextFile(_folder.File("danted.out")) + ReadTextFile(_folder.File("danted.log"));
}

std::vector<std::string> DanteServer::command(uint16_t port, std::string& error) {
    // Switching users needs root; without these lines danted keeps the identity of the test.
    const std::string users =
        geteuid() == 0 ? "user.privileged: root\nuser.unprivileged: nobody\n" : "";
    // Dante applies the first rule that matches, so each pass rule must stand before the block
    // rule that catches the rest.
    const std::string config =
        "logoutput: " + _folder.File("danted.log") + "\n" +
        "internal: 127.0.0.1 port = " + std::to_string(port) + "\n" +
        "external: lo\n"
        "socksmethod: none\n"
        "clientmethod: none\n" +
        users +
        "client pass { from: 127.0.0.0/8 to: 127.0.0.0/8 log: error }\n"
        "client block { from: 0.0.0.0/0 to: 0.0.0.0/0 log: connect error }\n"
        "socks pass {\n"
        "  from: 127.0.0.0/8 to: 127.0.0.0/8\n"
        "  command: connect\n"
        "  log: connect disconnect error\n"
        "}\n"
        "socks block { from: 0.0.0.0/0 to: 0.0.0.0/0 log: connect error }\n";
    if (!WriteTextFile(_folder.File("danted.conf"), config, 0644)) {
        error = "cannot write the configuration";
        return {};
    }
    return {"danted", "-f", _folder.File("danted.conf"), "-p", _folder.File("danted.pid")};
}
