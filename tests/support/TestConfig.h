#pragma once
// A configuration of the test's own, started like the application's (with
// its preference store), inside a private desktop session: settings a test
// writes go to a temporary HOME and XDG folders, never to the real user's.

#include "ConfigManager.h"
#include "DesktopSession.h"

#include <memory>

// A configuration started with the preference store of the current
// environment (point HOME and the XDG folders at a DesktopSession first).
std::unique_ptr<ConfigManager> StartedTestConfig();

// Points TheConfig at such a configuration for its lifetime.
class ScopedTestConfig {
public:
    ScopedTestConfig();
    ~ScopedTestConfig();
    ScopedTestConfig(const ScopedTestConfig&) = delete;
    ScopedTestConfig& operator=(const ScopedTestConfig&) = delete;

    ConfigManager& Config() { return *_config; }
    DesktopSession& Session() { return _session; }

private:
    DesktopSession _session;
    std::unique_ptr<ConfigManager> _config;
    ConfigManager* _previous;
};
