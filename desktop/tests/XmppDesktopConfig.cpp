/*
 * Writes a config.xml into the private session's home, has a new ConfigManager read it, and points
 * TheConfig at that manager until destruction. Any failed step ends the constructor early with
 * _config empty, so callers must check Valid() before Config().
 */
#include "XmppDesktopConfig.h"

#include "ConfigManager.h"
#include "ConfigXml.h"
#include "UserPreferencesPList.h"
#include "XmppTestServer.h"

XmppDesktopConfig::XmppDesktopConfig(const std::string& host, uint16_t port,
                                     const std::string& caFile) {
    if (!_session.Valid())
        return;
    ConfigXml xml;
    xml.CommonConfig.XmppServer.Name = host;
    xml.CommonConfig.XmppServer.Port = port;
    xml.CommonConfig.XmppServer.Domain = kXmppTestDomain;
    // The trusted CA file is named relative to the resource folder (the test
    // program's own): climb to the root first.
    std::string upToRoot;
    for (int i = 0; i < 64; ++i)
        upToRoot += "../";
    // caFile must be an absolute path: substr(1) drops its leading slash, so /tmp/ca.pem follows
    // the climbs as tmp/ca.pem.
    xml.ClientConfig.Tls.TrustedCAsFile = upToRoot + caFile.substr(1);
    const std::string file = _session.Home() + "/config.xml";
    if (!xml.Save(VekFilePath(file)))
        return;
    auto config = std::make_unique<ConfigManager>();
    ConfigManager::StartupHooks hooks;
    hooks.createPreferenceStore = [] { return std::make_unique<UserPreferencesPList>(); };
    config->SetStartupHooks(std::move(hooks));
    const char* argv[] = {"tests/test-program", "-f", file.c_str()};
    if (!config->Init(3, argv, true))
        return;
    _config = std::move(config);
    _previous = TheConfig;
    TheConfig = _config.get();
}

XmppDesktopConfig::~XmppDesktopConfig() {
    // Without _config, TheConfig was never replaced and stays untouched.
    if (_config)
        TheConfig = _previous;
}
