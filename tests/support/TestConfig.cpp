/*
 * Starts a configuration with its own preference store and swaps it in for TheConfig during a
 * scope. The session member is constructed before the configuration, so Init runs with the session
 * in place.
 */
#include "TestConfig.h"

#include "UserPreferencesPList.h"

#include <gtest/gtest.h>

std::unique_ptr<ConfigManager> StartedTestConfig() {
    auto config = std::make_unique<ConfigManager>();
    ConfigManager::StartupHooks hooks;
    hooks.createPreferenceStore = [] { return std::make_unique<UserPreferencesPList>(); };
    config->SetStartupHooks(std::move(hooks));
    const char* argv[] = {"tests/test-program"};
    EXPECT_TRUE(config->Init(1, argv, true));
    return config;
}

ScopedTestConfig::ScopedTestConfig() : _config(StartedTestConfig()), _previous(TheConfig) {
    TheConfig = _config.get();
}

// Runs before the members are destroyed, so TheConfig stops pointing at this configuration before
// it is freed.
ScopedTestConfig::~ScopedTestConfig() { TheConfig = _previous; }
