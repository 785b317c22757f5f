#pragma once
// tinyproxy, the HTTP proxy, on a free loopback port with a configuration in
// a temporary folder; with a user name it asks for Basic credentials. Started
// as root it runs as "nobody", which is given its log file.

#include "ServiceProcess.h"

#include <string>
#include <vector>

class TinyproxyProcess {
public:
    bool Start(std::string& error, const std::string& basicUser = std::string(),
               const std::string& basicPassword = std::string());
    uint16_t Port() const { return _process.Port(); }
    std::string Log() const { return ReadTextFile(_folder.File("tinyproxy.log")); }

private:
    std::vector<std::string> command(uint16_t port, std::string& error);

    TempFolder _folder{"halvane-tinyproxy"};
    ServiceProcess _process;
    std::string _auth;
};
