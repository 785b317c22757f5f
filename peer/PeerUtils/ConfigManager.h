#pragma once
// The process-wide configuration object, as far as the base runtime reads it:
// the network proxy settings and the database folder. The configuration
// subsystem fills in the rest; tests install their own values through the
// setters (or a subclass) and point TheConfig at it.

#include "ProxyConfig.h"
#include "VekFilePath.h"
#include "VekString.h"

#include <cstdint>
#include <mutex>

class ConfigManager {
public:
    ConfigManager() = default;
    virtual ~ConfigManager();
    ConfigManager(const ConfigManager&) = delete;
    ConfigManager& operator=(const ConfigManager&) = delete;

    // Preference "Network Proxy Enabled"; false when absent.
    virtual bool GetNetworkProxyEnabled() const;
    // Preference "Network Proxy Username"; empty when absent.
    virtual void GetNetworkProxyUsername(VekUtf8String& username) const;
    // Secure string "Network Proxy Password"; empty when there is none.
    virtual void GetNetworkProxyPassword(VekUtf8String& password) const;
    // A copy, so that a reader never sees an entry half written.
    virtual ProxyConfig GetProxyConfig() const;

    // Sets the database folder (the user folder "HalvaneMedia" under the XDG
    // data folder) and creates it with every missing level.
    virtual void setDatabaseFolder();
    // The absolute database folder; empty until set.
    virtual VekFilePath GetDatabaseFolder() const;

    void SetNetworkProxyEnabled(bool enabled);
    void SetNetworkProxyUsername(const VekUtf8String& username);
    void SetNetworkProxyPassword(const VekUtf8String& password);
    void SetProxyConfig(const ProxyConfig& config);
    void SetDatabaseFolder(const VekFilePath& folder);

private:
    mutable std::mutex _mutex;
    bool _proxyEnabled = false;
    VekUtf8String _proxyUsername;
    VekUtf8String _proxyPassword;
    ProxyConfig _proxyConfig;
    VekFilePath _databaseFolder;
};

// Created at start-up before any proxy-aware connection, probe or file copy,
// alive until the process cleans up.
extern ConfigManager* TheConfig;
