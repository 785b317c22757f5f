#pragma once
// What the stand-in is told on its command line.

#include <cstdint>
#include <string>
#include <vector>

#include "ServerLog.h"

enum class TransportChoice { kUdp, kRelay, kAuto };

struct ServerOptions {
    std::string listenAddress = "0.0.0.0";
    uint16_t tcpPort = 443;
    uint16_t udpPort = 443;
    // The address peers are told to reach; the listen address when empty.
    std::string announceAddress;
    std::string certificateChainFile;
    std::string privateKeyFile;
    std::string accountsFile;
    // The XMPP service's account folder of its domain: its accounts count
    // as well (XmppAccountStore); none when empty.
    std::string xmppAccountsFolder;
    std::string reportFile;
    // Test aid, off when empty: every session key handed out is appended.
    std::string recordKeysFile;
    std::string logFile;
    ServerLog::Level logLevel = ServerLog::kInfo;
    // How long a peer stays listed after its last registration ended.
    int registrationGraceSeconds = 90;
    // How long a connect waits for the friend's registration, and for probes.
    int pairWaitSeconds = 10;
    int probeWaitSeconds = 10;
    uint32_t minimumBuildNumber = 0;
    TransportChoice transport = TransportChoice::kAuto;

    // On 127.0.0.1 with ports the system chooses (as the tests run it).
    static ServerOptions Loopback(const std::string& certificateChainFile, const std::string& privateKeyFile,
                                  const std::string& accountsFile);
};

// Parses the options after the program name (and after "add-account NAME").
// False with `error` on an unknown option or a bad value.
bool ParseServerOptions(const std::vector<std::string>& arguments, ServerOptions& options,
                        std::string& error);
// The text of --help.
std::string ServerOptionsUsage();
