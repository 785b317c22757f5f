// NAT diagnosis against a real STUN server: Debian's stund, started on
// 127.0.0.1 and 127.0.0.2, with the server entries of a configuration file
// read by the configuration manager, as the network scan reads them. On
// loopback nothing translates: no NAT, and the hairpin test succeeds.

#include "ConfigManager.h"
#include "ConfigTestSupport.h"
#include "NatDiag.h"
#include "ServiceProcess.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <ostream>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using configtest::ConfigDocument;
using configtest::PrivateHome;

// True when a UDP socket can be bound to the address and port (0: any),
// whose port is then reported; the socket is closed again.
bool udpPortFree(const char* address, uint16_t& port) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    inet_pton(AF_INET, address, &local.sin_addr);
    socklen_t length = sizeof(local);
    const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) == 0 &&
                       getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0;
    close(fd);
    port = ntohs(local.sin_port);
    return bound;
}

// A port that was free on both loopback addresses a moment ago.
uint16_t pairPort() {
    for (int attempt = 0; attempt < 20; ++attempt) {
        uint16_t port = 0;
        if (udpPortFree("127.0.0.1", port) && udpPortFree("127.0.0.2", port))
            return port;
    }
    return 0;
}

// stund on 127.0.0.1 and 127.0.0.2, each on two ports. A port free a moment
// ago may be taken before stund binds it; stund then exits, and is started
// again on other ports, a few times.
class Stund {
public:
    bool Start(const std::string& logPath, std::string& error) {
        if (FindProgram("stund").empty()) {
            error = "stund is not installed (Debian package stun-server)";
            return false;
        }
        for (int attempt = 0; attempt < 5; ++attempt) {
            _port1 = pairPort();
            _port2 = pairPort();
            if (_port1 == 0 || _port2 == 0 || _port1 == _port2)
                continue;
            if (!_process.Start({"stund", "-h", "127.0.0.1", "-a", "127.0.0.2", "-p",
                                 std::to_string(_port1), "-o", std::to_string(_port2)},
                                logPath, error))
                return false;
            // Two sockets on each port: one per address.
            if (_process.WaitForUdpPort(_port1, 2, ServiceProcess::kStartMilliSeconds, error) &&
                _process.WaitForUdpPort(_port2, 2, ServiceProcess::kStartMilliSeconds, error))
                return true;
            _process.Stop();
        }
        error = "stund cannot bind both 127.0.0.1 and 127.0.0.2 (" + error + "): " +
                ReadTextFile(logPath);
        return false;
    }
    uint16_t Port1() const { return _port1; }
    uint16_t Port2() const { return _port2; }

private:
    ServiceProcess _process;
    uint16_t _port1 = 0;
    uint16_t _port2 = 0;
};

// Points TheConfig at the given configuration for its lifetime.
class CurrentConfig {
public:
    explicit CurrentConfig(ConfigManager& config) : _previous(TheConfig) { TheConfig = &config; }
    ~CurrentConfig() { TheConfig = _previous; }
    CurrentConfig(const CurrentConfig&) = delete;
    CurrentConfig& operator=(const CurrentConfig&) = delete;

private:
    ConfigManager* _previous;
};

struct LocalCase {
    const char* what;
    unsigned localAddress;
};

void PrintTo(const LocalCase& c, std::ostream* out) { *out << c.what; }

class NatDiagStund : public ::testing::TestWithParam<LocalCase> {};

TEST_P(NatDiagStund, LoopbackHasNoNatAndHairpins) {
    PrivateHome home;
    Stund stund;
    std::string error;
    if (!stund.Start(home.File("stund.log"), error))
        GTEST_SKIP() << error;

    const std::string path = home.File("config.xml");
    ASSERT_TRUE(WriteTextFile(
        path, ConfigDocument("<CommonConfig><StunServer><Name1>127.0.0.1</Name1>"
                             "<Name2>127.0.0.2</Name2><Port1>" + std::to_string(stund.Port1()) +
                             "</Port1><Port2>" + std::to_string(stund.Port2()) +
                             "</Port2></StunServer></CommonConfig>")));
    ConfigManager config;
    const char* arguments[] = {"some/dir/prog", "-f", path.c_str()};
    ASSERT_TRUE(config.Init(3, arguments, true));
    CurrentConfig current(config);

    const StunServerConfig& stun = TheConfig->GetXmlDefaults().CommonConfig.StunServer;
    ASSERT_EQ(stun.Port1, stund.Port1());
    ASSERT_EQ(stun.Port2, stund.Port2());
    bool hairpin = false;
    EXPECT_EQ(AnalyzeNatType(GetParam().localAddress, stun.Name1.c_str(), stun.Port1,
                             stun.Name2.c_str(), stun.Port2, hairpin, nullptr),
              kNatNone);
    EXPECT_TRUE(hairpin);
}

// The network scan binds to any address; bound to 127.0.0.1 the clients see
// their own address in every answer.
INSTANTIATE_TEST_SUITE_P(Local, NatDiagStund,
                         ::testing::Values(LocalCase{"any address", 0},
                                           LocalCase{"loopback address", 0x7F000001}));

}  // namespace
