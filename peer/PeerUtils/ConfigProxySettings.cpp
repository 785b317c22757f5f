// The network proxy settings: the current ProxyConfig and its preference
// keys. The keys of the type not in use are left as they are.

#include "ConfigProxySettings.h"

namespace {

constexpr const char* kProxyType = "Network Proxy Type";

// The three keys of one proxy entry.
struct EntryKeys {
    const char* host;
    const char* address;
    const char* port;
};
constexpr EntryKeys kSocksKeys{"Network SOCKS Proxy Hostname", "Network SOCKS Proxy Address",
                               "Network SOCKS Proxy Port"};
constexpr EntryKeys kHttpKeys{"Network HTTP Proxy Hostname", "Network HTTP Proxy Address",
                              "Network HTTP Proxy Port"};
constexpr EntryKeys kHttpsKeys{"Network HTTPS Proxy Hostname", "Network HTTPS Proxy Address",
                               "Network HTTPS Proxy Port"};

struct Entry {
    VekUtf8String host;
    uint32_t address = 0;
    uint32_t port = 0;
};

}  // namespace

ConfigProxySettings::ConfigProxySettings(ConfigPreferences& preferences)
    : _preferences(preferences) {}

ConfigProxySettings::~ConfigProxySettings() = default;

bool ConfigProxySettings::IsNetworkProxyOn() const {
    return _preferences.GetNetworkProxyEnabled();
}

void ConfigProxySettings::NetworkProxyCredentials(VekUtf8String& username,
                                                  VekUtf8String& password) const {
    _preferences.GetNetworkProxyUsername(username);
    _preferences.GetNetworkProxyPassword(password);
}

ProxyConfig ConfigProxySettings::GetProxyConfig() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _proxyConfig;
}

bool ConfigProxySettings::SetProxyConfig(const ProxyConfig& config) {
    if (!config.IsComplete())
        return false;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _proxyConfig = config;
    }
    return writeProxyConfig();
}

// Stops at the first key that cannot be written; the type is then stored as
// "no proxy", so that the next start does not read half a proxy.
bool ConfigProxySettings::writeProxyConfig() {
    const ProxyConfig config = GetProxyConfig();
    auto writeEntry = [this](const EntryKeys& keys, const VekUtf8String& host, uint32_t address,
                             uint32_t port) {
        return _preferences.SetText(keys.host, host) &&
               _preferences.SetInt(keys.address, static_cast<int32_t>(address)) &&
               _preferences.SetInt(keys.port, static_cast<int32_t>(port));
    };
    bool written = false;
    if (config.type == ProxyConfig::SOCKS5) {
        written = _preferences.SetInt(kProxyType, ProxyConfig::SOCKS5) &&
                  writeEntry(kSocksKeys, config.host, config.address, config.port);
    } else if (config.type == ProxyConfig::WEB) {
        written = _preferences.SetInt(kProxyType, ProxyConfig::WEB) &&
                  writeEntry(kHttpKeys, config.host, config.address, config.port) &&
                  writeEntry(kHttpsKeys, config.httpsHost, config.httpsAddress, config.httpsPort);
    }
    if (!written)
        _preferences.SetInt(kProxyType, ProxyConfig::NONE);
    return written;
}

// An incomplete stored proxy is dropped (false); no proxy or a type this
// application does not know reads as no proxy (true).
bool ConfigProxySettings::readProxyConfig() {
    auto readEntry = [this](const EntryKeys& keys) {
        Entry entry;
        _preferences.Text(keys.host, entry.host);
        entry.address = static_cast<uint32_t>(_preferences.Int(keys.address, 0));
        entry.port = static_cast<uint32_t>(_preferences.Int(keys.port, 0));
        return entry;
    };
    const int32_t type = _preferences.Int(kProxyType, ProxyConfig::NONE);
    ProxyConfig config;
    if (type == ProxyConfig::SOCKS5) {
        const Entry socks = readEntry(kSocksKeys);
        config.SetSocks5(socks.host, socks.address, socks.port);
    } else if (type == ProxyConfig::WEB) {
        const Entry http = readEntry(kHttpKeys);
        const Entry https = readEntry(kHttpsKeys);
        config.SetWebProxy(http.host, http.address, http.port, https.host, https.address,
                           https.port);
    }
    const bool known = type == ProxyConfig::SOCKS5 || type == ProxyConfig::WEB;
    const bool usable = !known || config.IsComplete();
    if (!config.IsComplete())
        config.Clear();
    std::lock_guard<std::mutex> lock(_mutex);
    _proxyConfig = config;
    return usable;
}
