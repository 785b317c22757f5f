#include "ConfigManager.h"

#include "VekTrace.h"

#include <cstdlib>
#include <string>

ConfigManager* TheConfig = nullptr;

ConfigManager::~ConfigManager() = default;

bool ConfigManager::GetNetworkProxyEnabled() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _proxyEnabled;
}

void ConfigManager::GetNetworkProxyUsername(VekUtf8String& username) const {
    std::lock_guard<std::mutex> lock(_mutex);
    username = _proxyUsername;
}

void ConfigManager::GetNetworkProxyPassword(VekUtf8String& password) const {
    std::lock_guard<std::mutex> lock(_mutex);
    password = _proxyPassword;
}

ProxyConfig ConfigManager::GetProxyConfig() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _proxyConfig;
}

void ConfigManager::setDatabaseFolder() {
    std::string base;
    if (const char* xdg = getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/')
        base = xdg;
    else if (const char* home = getenv("HOME"); home && home[0])
        base = std::string(home) + "/.local/share";
    else
        base = "/tmp";
    VekFilePath folder(base + "/HalvaneMedia");
    if (_Port_Mkdir(folder, true) != 0)
        VEK_ERROR("Failed to create the database folder <%s>", folder.GetText());
    SetDatabaseFolder(folder);
}

VekFilePath ConfigManager::GetDatabaseFolder() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _databaseFolder;
}

void ConfigManager::SetNetworkProxyEnabled(bool enabled) {
    std::lock_guard<std::mutex> lock(_mutex);
    _proxyEnabled = enabled;
}

void ConfigManager::SetNetworkProxyUsername(const VekUtf8String& username) {
    std::lock_guard<std::mutex> lock(_mutex);
    _proxyUsername = username;
}

void ConfigManager::SetNetworkProxyPassword(const VekUtf8String& password) {
    std::lock_guard<std::mutex> lock(_mutex);
    _proxyPassword = password;
}

void ConfigManager::SetProxyConfig(const ProxyConfig& config) {
    std::lock_guard<std::mutex> lock(_mutex);
    _proxyConfig = config;
}

void ConfigManager::SetDatabaseFolder(const VekFilePath& folder) {
    std::lock_guard<std::mutex> lock(_mutex);
    _databaseFolder = folder;
}
