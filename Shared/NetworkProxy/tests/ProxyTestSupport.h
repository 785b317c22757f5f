#pragma once
// Shared pieces of the proxy tests: a configuration of the test's own behind
// TheConfig, and a scripted proxy that answers each step of an exchange with
// fixed bytes and records everything the client sent.

#include "ConfigManager.h"
#include "LoopbackSockets.h"

#include <arpa/inet.h>
#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

// Points TheConfig at its own configuration for its lifetime.
class ScopedProxyConfig {
public:
    ScopedProxyConfig() : _previous(TheConfig) { TheConfig = &_config; }
    ~ScopedProxyConfig() { TheConfig = _previous; }
    ScopedProxyConfig(const ScopedProxyConfig&) = delete;
    ScopedProxyConfig& operator=(const ScopedProxyConfig&) = delete;

    // type: ProxyConfig::SOCKS5 or ProxyConfig::WEB, on 127.0.0.1:port.
    void Use(int type, uint16_t portH, const std::string& username, const std::string& password) {
        ProxyServerEntry entry;
        entry.hostName = VekUtf8String("127.0.0.1");
        entry.addressN = htonl(INADDR_LOOPBACK);
        entry.portN = htons(portH);
        ProxyConfig config;
        config.type = type;
        (type == ProxyConfig::WEB ? config.https : config.socks5) = entry;
        _config.SetProxyConfig(config);
        _config.SetNetworkProxyUsername(VekUtf8String(username));
        _config.SetNetworkProxyPassword(VekUtf8String(password));
        _config.SetNetworkProxyEnabled(true);
    }
    ConfigManager& Config() { return _config; }

private:
    ConfigManager _config;
    ConfigManager* _previous;
};

inline std::string Bytes(std::initializer_list<int> values) {
    std::string bytes;
    for (int v : values)
        bytes += static_cast<char>(v);
    return bytes;
}

// One step of a scripted proxy: read exactly `expect` bytes, then send `reply`.
struct ProxyStep {
    size_t expect;
    std::string reply;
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
            if (!step.reply.empty())
                SendAllBytes(fd, step.reply);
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
    LoopbackServer _server;  // last: its thread uses the members above
};
