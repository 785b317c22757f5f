#pragma once
// Shared pieces of the proxy tests: a configuration of the test's own behind
// TheConfig, destinations and the fake addresses names get, a scripted proxy
// that answers each step of an exchange with fixed bytes and records
// everything the client sent, and the credential cases and tunnel attempts
// run against real proxies.

#include "TestConfig.h"
#include "LoopbackSockets.h"
#include "NetworkProxy.h"
#include "ServiceProcess.h"
#include "SocketUtils.h"
#include "TraceCapture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <netdb.h>
#include <string>
#include <thread>
#include <vector>

// Points TheConfig at its own configuration for its lifetime (started with
// its preference store in a private desktop session).
class ScopedProxyConfig {
public:
    // type: ProxyConfig::SOCKS5 or ProxyConfig::WEB, on 127.0.0.1:port. A
    // password lives in the Secret Service, which is started for it.
    void Use(int type, uint16_t portH, const std::string& username, const std::string& password) {
        const VekUtf8String host("127.0.0.1");
        ProxyConfig config;
        if (type == ProxyConfig::WEB)
            config.SetWebProxy(host, htonl(INADDR_LOOPBACK), htons(portH), host,
                               htonl(INADDR_LOOPBACK), htons(portH));
        else
            config.SetSocks5(host, htonl(INADDR_LOOPBACK), htons(portH));
        ASSERT_TRUE(Config().SetProxyConfig(config));
        ASSERT_TRUE(Config().SetNetworkProxyUsername(VekUtf8String(username)));
        if (!password.empty() && !_secretService) {
            std::string error;
            ASSERT_TRUE(_config.Session().StartSecretService(error)) << error;
            _secretService = true;
        }
        if (_secretService) {
            ASSERT_TRUE(Config().SetNetworkProxyPassword(VekUtf8String(password)));
        }
        ASSERT_TRUE(Config().SetNetworkProxyEnabled(true));
    }
    ConfigManager& Config() { return _config.Config(); }

private:
    ScopedTestConfig _config;
    bool _secretService = false;
};

// A destination given by name, which the proxy resolves.
inline HostAddress NamedDestination(const std::string& name, unsigned port) {
    HostAddress destination;
    destination.kind = HostAddress::kHostName;
    destination.hostName = name;
    destination.port = port;
    return destination;
}

inline addrinfo Ipv4TcpHints() {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    return hints;
}

// The fake address vek_getaddrinfo gives a name (with the proxy on); all zero
// when it fails. `status`, when given, receives what vek_getaddrinfo returned.
inline sockaddr_in FakeAddressOf(const std::string& name, const char* service,
                                 int* status = nullptr) {
    addrinfo hints = Ipv4TcpHints();
    addrinfo* result = nullptr;
    sockaddr_in address{};
    const int answer = vek_getaddrinfo(name.c_str(), service, &hints, &result);
    if (answer == 0 && result) {
        memcpy(&address, result->ai_addr, sizeof(address));
        vek_freeaddrinfo(result);
    }
    if (status)
        *status = answer;
    return address;
}

inline std::string Bytes(std::initializer_list<int> values) {
    std::string bytes;
    for (int v : values)
        bytes += static_cast<char>(v);
    return bytes;
}

// One step of a scripted proxy: read exactly `expect` bytes, then send
// `reply`, all at once or, with a drip pause, one byte after each pause
// (until the client goes away).
struct ProxyStep {
    size_t expect;
    std::string reply;
    int dripPauseMilliSeconds = 0;
};

// Runs a script on the first connection, then records whatever else arrives
// until the client closes (or, with closeAfterScript, closes at once).
class ScriptedProxy {
public:
    explicit ScriptedProxy(std::vector<ProxyStep> steps, bool closeAfterScript = false)
        : _steps(std::move(steps)), _closeAfterScript(closeAfterScript),
          _server([this](int fd) { run(fd); }) {}

    uint16_t Port() const { return _server.Port(); }
    // Everything the client sent, once the session has ended.
    std::string Received() {
        _server.Join();
        std::lock_guard<std::mutex> lock(_mutex);
        return _received;
    }
    bool Connected() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _connected;
    }
    // Bytes of dripped replies sent so far.
    size_t DrippedBytes() const { return _dripped; }

private:
    void run(int fd) {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _connected = true;
        }
        for (const ProxyStep& step : _steps) {
            std::string part;
            bool complete = ReadExactly(fd, step.expect, part);
            append(part);
            if (!complete)
                return;
            if (step.dripPauseMilliSeconds > 0) {
                for (char byte : step.reply) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(step.dripPauseMilliSeconds));
                    if (!SendAllBytes(fd, std::string(1, byte)))
                        return;
                    ++_dripped;
                }
            } else if (!step.reply.empty()) {
                SendAllBytes(fd, step.reply);
            }
        }
        if (!_closeAfterScript)
            append(ReadUntilClosed(fd));
    }
    void append(const std::string& bytes) {
        std::lock_guard<std::mutex> lock(_mutex);
        _received += bytes;
    }

    std::vector<ProxyStep> _steps;
    bool _closeAfterScript;
    std::mutex _mutex;
    std::string _received;
    bool _connected = false;
    std::atomic<size_t> _dripped{0};
    LoopbackServer _server;  // last: its thread uses the members above
};

// One attempt through a real proxy: the credentials given, whether the tunnel
// opens, and the error traced at level 3 when it does not.
struct CredentialCase {
    const char* name;
    std::string username;
    std::string password;
    bool connects;
    const char* trace;
};

// What an attempt must leave in the trace: the case's error, and never the
// proxy's password.
inline void ExpectCredentialTraces(const CredentialCase& c, const TraceCapture& capture,
                                   const std::string& password) {
    if (c.trace) {
        EXPECT_TRUE(capture.Contains(c.trace, 3)) << c.name << "\n" << capture.Dump();
    }
    EXPECT_FALSE(capture.Contains(password)) << "the password reached the log";
}

// What a real proxy needs before it starts: its program (installed by
// scripts/install-deps.sh) and its private folder. False, with `error`, otherwise.
inline bool ProxyCanStart(const char* program, const TempFolder& folder, std::string& error) {
    if (FindProgram(program).empty()) {
        error = std::string(program) + " is not installed (scripts/install-deps.sh)";
        return false;
    }
    if (!folder.Valid()) {
        error = "no temporary folder";
        return false;
    }
    return true;
}

// Echoes every byte back until the client closes.
inline void EchoSession(int fd) {
    char buffer[1024];
    ssize_t n;
    while ((n = recv(fd, buffer, sizeof(buffer), 0)) > 0)
        SendAllBytes(fd, std::string(buffer, static_cast<size_t>(n)));
}

// One attempt through a real SOCKS5 proxy on 127.0.0.1:proxyPort to an echo
// server on echoPort, by name (the proxy resolves it): whether the tunnel
// opens, carries a round trip, and what the trace holds. `proxyLog` is shown
// when the outcome is wrong.
inline void ExpectSocks5Attempt(ScopedProxyConfig& config, uint16_t proxyPort, uint16_t echoPort,
                                const CredentialCase& c, const std::string& proxyPassword,
                                const std::function<std::string()>& proxyLog) {
    SCOPED_TRACE(c.name);
    config.Use(ProxyConfig::SOCKS5, proxyPort, c.username, c.password);
    TraceCapture capture;
    // The fake address stands for the name, which goes to the proxy.
    int status = -1;
    sockaddr_in destination = FakeAddressOf("127.0.0.1", std::to_string(echoPort).c_str(), &status);
    ASSERT_EQ(0, status);
    EXPECT_EQ(0u, ntohl(destination.sin_addr.s_addr) >> 24) << "a fake address";

    int fd = SocketUtilities::Socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ASSERT_GE(fd, 0);
    int result = vek_connect(fd, reinterpret_cast<sockaddr*>(&destination), sizeof(destination));
    EXPECT_EQ(c.connects ? 0 : -1, result) << capture.Dump() << proxyLog();
    if (result == 0) {
        const std::string message = "round trip through the SOCKS5 tunnel";
        EXPECT_EQ(0, SocketUtilities::SendFull(fd, message.data(), message.size(), 0));
        std::string echoed(message.size(), '\0');
        EXPECT_EQ(0, SocketUtilities::RecvFull(fd, &echoed[0], echoed.size(), 0, 5000));
        EXPECT_EQ(message, echoed);
    }
    ExpectCredentialTraces(c, capture, proxyPassword);
    SocketUtilities::CloseSocket(fd);
}
