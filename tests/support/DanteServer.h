#pragma once
// A real SOCKS5 proxy for tests: dante on a loopback port of its own, asking
// for no authentication and passing connections within 127.0.0.0/8 only,
// with its configuration and log in a temporary folder.

#include "ServiceProcess.h"

#include <cstdint>
#include <string>
#include <vector>

class DanteServer {
public:
    // False, with `error`, when danted is missing or does not come up.
    bool Start(std::string& error);
    uint16_t Port() const { return _process.Port(); }
    // Its output and its log file (connections are logged).
    std::string Log() const;

private:
    std::vector<std::string> command(uint16_t port, std::string& error);

    TempFolder _folder{"halvane-dante"};
    ServiceProcess _process;
};
