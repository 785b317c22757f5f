#pragma once
// The network proxy settings: the current ProxyConfig and the preference keys
// it is stored under. It is also the proxy settings the shared components'
// proxy-aware calls read (SharedConfiguration.h).
//
// Thread contract: the record is replaced under its own lock and read as a
// copy, so a reader on any thread never sees an entry half written.

#include "ConfigPreferences.h"
#include "ProxyConfig.h"
#include "SharedConfiguration.h"

#include <mutex>

class ConfigProxySettings : public ProxySettings {
public:
    // The keys go to `preferences`, which must outlive this object.
    explicit ConfigProxySettings(ConfigPreferences& preferences);
    ~ConfigProxySettings() override;
    ConfigProxySettings(const ConfigProxySettings&) = delete;
    ConfigProxySettings& operator=(const ConfigProxySettings&) = delete;

    // A copy, so that a reader never sees an entry half written.
    ProxyConfig GetProxyConfig() const;
    // An incomplete record is refused (false, nothing changes); a complete
    // one becomes the current one and is written (writeProxyConfig).
    bool SetProxyConfig(const ProxyConfig& config);
    // Writes the current record's keys; a key that cannot be written stores
    // the type as "no proxy" and answers false.
    bool writeProxyConfig();
    // Reads the keys into the current record: an incomplete stored proxy is
    // dropped (false); no proxy or an unknown type reads as none (true).
    bool readProxyConfig();

    bool IsNetworkProxyOn() const override;
    ProxyConfig CurrentNetworkProxy() const override { return GetProxyConfig(); }
    void NetworkProxyCredentials(VekUtf8String& username, VekUtf8String& password) const override;

private:
    ConfigPreferences& _preferences;
    mutable std::mutex _mutex;
    ProxyConfig _proxyConfig;
};
