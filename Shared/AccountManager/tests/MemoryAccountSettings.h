#pragma once
// Account settings kept in memory, for tests of the account service that need
// no configuration file: installed for the life of the object, the settings
// in use before put back after. Every value may be read and changed from any
// thread. The service's own settings (server, domain, CA file, location) are
// fixed here; a test's own configuration overrides them.

#include "AccountSettings.h"
#include "BuddyList.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <string>

class MemoryAccountSettings : public AccountSettings {
public:
    MemoryAccountSettings() {
        std::lock_guard<std::mutex> lock(installMutex());
        _previousInstance = instance().exchange(this);
        _previousSource = Install(&current);
    }
    ~MemoryAccountSettings() override {
        std::lock_guard<std::mutex> lock(installMutex());
        Install(_previousSource);
        instance().store(_previousInstance);
    }
    MemoryAccountSettings(const MemoryAccountSettings&) = delete;
    MemoryAccountSettings& operator=(const MemoryAccountSettings&) = delete;

    // Runs `action` with these settings in use (another party's, in a test of
    // several), then puts the ones before back.
    void RunAsCurrent(const std::function<void()>& action) {
        MemoryAccountSettings* previous = instance().exchange(this);
        action();
        instance().store(previous);
    }

    XmppServiceSettings XmppService() const override {
        XmppServiceSettings service;
        service.server = "127.0.0.1";
        service.domain = kDomain;
        return service;
    }
    const char* XmppDomain() const override { return kDomain; }
    unsigned AnnouncedBuildNumber() const override { return 1; }
    VekFilePath TrustedAuthoritiesFile() const override { return VekFilePath(); }
    void ComputerLocation(VekUtf8String& location) const override {
        location = VekUtf8String("Test Room");
    }
    void PasswordResetMailPassword(VekUtf8String& password) const override {
        password = VekUtf8String();
    }

    void StoredAccount(VekUtf8String& screenName, VekUtf8String& password) const override {
        std::lock_guard<std::mutex> lock(_mutex);
        screenName = VekUtf8String(_screenName);
        password = VekUtf8String(_password);
    }
    void StoreScreenName(const VekUtf8String& screenName) override {
        std::lock_guard<std::mutex> lock(_mutex);
        _screenName = screenName.ToStdString();
    }
    void StorePassword(const VekUtf8String& password) override {
        std::lock_guard<std::mutex> lock(_mutex);
        _password = password.ToStdString();
    }
    void ForgetAccount() override {
        std::lock_guard<std::mutex> lock(_mutex);
        _screenName.clear();
        _password.clear();
        ++_forgotten;
    }
    // How often the account was forgotten.
    int Forgotten() const {
        std::lock_guard<std::mutex> lock(_mutex);
        return _forgotten;
    }

    RosterUpgrade RosterUpgradeState() const override {
        std::lock_guard<std::mutex> lock(_mutex);
        return _rosterUpgrade;
    }
    void SetRosterUpgradeState(RosterUpgrade state) override {
        std::lock_guard<std::mutex> lock(_mutex);
        _rosterUpgrade = state;
    }

    void StoreFriendList(const BuddyList& friends) override {
        std::lock_guard<std::mutex> lock(_mutex);
        _friends = friends;
    }
    // The friends stored for the engine.
    BuddyList FriendList() const {
        std::lock_guard<std::mutex> lock(_mutex);
        return _friends;
    }
    void AvailableMediaFriends(BuddyList& friends) const override {
        std::lock_guard<std::mutex> lock(_mutex);
        friends = _availableMedia;
    }
    void StoreAvailableMediaFriends(const BuddyList& friends) override {
        std::lock_guard<std::mutex> lock(_mutex);
        _availableMedia = friends;
    }

private:
    static constexpr const char* kDomain = "halvane.test";

    static std::mutex& installMutex() {
        static std::mutex mutex;
        return mutex;
    }
    static std::atomic<MemoryAccountSettings*>& instance() {
        static std::atomic<MemoryAccountSettings*> settings{nullptr};
        return settings;
    }
    static AccountSettings* current() { return instance(); }

    mutable std::mutex _mutex;
    std::string _screenName;
    std::string _password;
    int _forgotten = 0;
    RosterUpgrade _rosterUpgrade = RosterUpgrade::NotRun;
    BuddyList _friends;
    BuddyList _availableMedia;
    Source _previousSource = nullptr;
    MemoryAccountSettings* _previousInstance = nullptr;
};
