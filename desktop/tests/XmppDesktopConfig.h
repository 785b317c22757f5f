#pragma once
// The application's real configuration manager behind TheConfig, in a private
// desktop session, naming the XMPP test service (XmppTestServer.h): host:port,
// the test domain, and the test CA as the trusted CA file. The desktop's XMPP
// tests run the window and the account session over it, so that what the
// session stores is checked where the application keeps it. The one before
// comes back when it goes.

#include "DesktopSession.h"

#include <cstdint>
#include <memory>
#include <string>

class ConfigManager;

class XmppDesktopConfig {
public:
    XmppDesktopConfig(const std::string& host, uint16_t port, const std::string& caFile);
    ~XmppDesktopConfig();
    XmppDesktopConfig(const XmppDesktopConfig&) = delete;
    XmppDesktopConfig& operator=(const XmppDesktopConfig&) = delete;

    bool Valid() const { return _config != nullptr; }
    ConfigManager& Config() { return *_config; }
    DesktopSession& Session() { return _session; }

private:
    DesktopSession _session;
    std::unique_ptr<ConfigManager> _config;
    ConfigManager* _previous = nullptr;
};
