#pragma once
// The user's preference store on this desktop: the application's preference
// domain is a file of the user's own under the configuration folder
// ($XDG_CONFIG_HOME/HalvaneMedia, else ~/.config/HalvaneMedia), and secure
// strings are items of the session's Secret Service. A secure string is never
// written anywhere else: with no Secret Service it cannot be stored.
//
// Reads use the values as last synchronised with the file and synchronise at
// most every 29999 ms (so frequent polling costs no file access), or when
// forced; each write goes to the file at once and counts as a
// synchronisation. A value another process wrote is therefore seen at the
// latest about 30 s after this store last synchronised.

#include "PreferenceFile.h"
#include "UserPreferences.h"

#include <cstdint>
#include <mutex>
#include <string>

class UserPreferencesPList : public UserPreferences {
public:
    // The application's own preference domain.
    static constexpr const char* kDomain = "media.halvane.HalvaneMedia";
    // Names the secure strings' items (their application and label).
    static constexpr const char* kServiceName = "Halvane Media";
    // Longest time reads go on with the values of the last synchronisation.
    static constexpr uint32_t kSyncIntervalMilliSeconds = 29999;

    UserPreferencesPList();
    ~UserPreferencesPList() override;

    // The domain's file for the current environment.
    static std::string DomainFilePath();

    bool GetInt(const VekUtf8String& key, int32_t& value) override;
    bool SetInt(const VekUtf8String& key, int32_t value) override;
    bool GetBool(const VekUtf8String& key, bool& value) override;
    bool SetBool(const VekUtf8String& key, bool value) override;
    bool GetString(const VekUtf8String& key, VekUtf8String& value) override;
    bool SetString(const VekUtf8String& key, const VekUtf8String& value) override;
    bool GetSecureString(const VekUtf8String& key, VekUtf8String& value) override;
    bool SetSecureString(const VekUtf8String& key, const VekUtf8String& value) override;
    bool GetFilepaths(const VekUtf8String& key, std::vector<VekFilePath>& paths) override;
    bool SetFilepaths(const VekUtf8String& key, const std::vector<VekFilePath>& paths) override;
    void ForceCacheRefresh() override;

private:
    // Called with the mutex held.
    void synchronise(bool forced);
    bool readableKey(const VekUtf8String& key, std::string& name);
    bool write(const VekUtf8String& key, const PreferenceFile::Value& value);

    std::mutex _mutex;
    PreferenceFile _file;
    uint32_t _lastSync = 0;
    // A store that never synchronised does so on its first read, whatever
    // the clock says.
    bool _synchronised = false;
};
