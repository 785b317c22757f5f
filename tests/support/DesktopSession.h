#pragma once
// A private desktop session for tests, so that nothing reaches the real
// user's home or session: while an instance lives, HOME and the XDG folders
// point into a temporary folder, and on request the session gets a bus of its
// own and a Secret Service (the keyring daemon, unlocked with a throw-away
// password). The bus starts no service on demand, so a test without the
// keyring has no Secret Service at all. Everything is stopped by process id
// and the folder removed when the instance ends; the earlier environment is
// put back.

#include "ServiceProcess.h"

#include <map>
#include <memory>
#include <string>

// The configuration of a bus ("session" or "system") that only a test's own
// processes use: no service files, so nothing is started on demand, and no
// policy limits.
std::string PrivateBusConfiguration(const std::string& type, const std::string& socketPath);

class DesktopSession {
public:
    DesktopSession();
    ~DesktopSession();
    DesktopSession(const DesktopSession&) = delete;
    DesktopSession& operator=(const DesktopSession&) = delete;

    bool Valid() const { return _folder.Valid(); }
    const std::string& Home() const { return _home; }
    std::string ConfigFolder() const { return _home + "/.config"; }
    std::string DataFolder() const { return _home + "/.local/share"; }

    // Starts the session bus and points DBUS_SESSION_BUS_ADDRESS at it.
    bool StartBus(std::string& error);
    // Starts the bus when needed, then the keyring daemon's Secret Service,
    // and waits until the service is on the bus.
    bool StartSecretService(std::string& error);
    // Stops the keyring daemon; the bus stays, without a Secret Service.
    void StopSecretService();
    // Points DBUS_SESSION_BUS_ADDRESS at a socket nobody listens on.
    void UseMissingBus();

private:
    void setVariable(const char* name, const std::string& value);

    TempFolder _folder;
    std::string _home;
    std::string _busAddress;
    std::map<std::string, std::unique_ptr<std::string>> _previous;  // null: was unset
    ServiceProcess _bus;
    ServiceProcess _keyring;
};
