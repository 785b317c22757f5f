// The account service's settings (AccountSettings.h) over the configuration
// file, the preferences and the friend lists.

#include "ConfigManager.h"

// The server values come from the common section of the configuration and the TLS switch from the
// client section. Both are read from _xmlDefaults at each call, so a call made before
// loadConfigXml has run does not see the file's values.
XmppServiceSettings ConfigManager::XmppService() const {
    const XmppServerConfig& server = _xmlDefaults.CommonConfig.XmppServer;
    XmppServiceSettings settings;
    settings.server = server.Name;
    settings.port = server.Port;
    settings.domain = server.Domain;
    settings.accountTagKey = server.AccountTagKey;
    settings.resetMailHost = server.ResetMailHost;
    settings.resetMailPort = server.ResetMailPort;
    settings.resetMailStartTls = server.ResetMailStartTls;
    settings.resetMailbox = server.ResetMailbox;
    settings.tlsEnabled = _xmlDefaults.ClientConfig.TlsEnabled;
    return settings;
}

void ConfigManager::StoredAccount(VekUtf8String& screenName, VekUtf8String& password) const {
    GetScreenName(screenName);
    GetPassword(password);
}

// The logon style is reset together with the two texts, since automatic logon makes sense only
// with a stored name and password.
void ConfigManager::ForgetAccount() {
    SetScreenName(VekUtf8String());
    SetPassword(VekUtf8String());
    SetAutoLogon(LoginStyle_NotChosen);
}

// The stored integers are the same for both enumerations.
static_assert(static_cast<int32_t>(AccountSettings::RosterUpgrade::NotRun) ==
              ConfigManager::RosterUpgrade_NotRun);
static_assert(static_cast<int32_t>(AccountSettings::RosterUpgrade::Reviewed) ==
              ConfigManager::RosterUpgrade_Reviewed);
static_assert(static_cast<int32_t>(AccountSettings::RosterUpgrade::ReviewNeeded) ==
              ConfigManager::RosterUpgrade_ReviewNeeded);

// The cast goes by number without a range check. The assertions above make a renumbered enumerator
// fail the build instead of changing what a stored state means.
AccountSettings::RosterUpgrade ConfigManager::RosterUpgradeState() const {
    return static_cast<RosterUpgrade>(GetRosterGroupsSilentlyUpdated());
}

void ConfigManager::SetRosterUpgradeState(RosterUpgrade state) {
    SetRosterGroupsSilentlyUpdated(static_cast<RosterUpgradeStatus>(state));
}
