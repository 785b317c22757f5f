#pragma once
// The user's settings that persist between runs, read and written by key:
// integers, truth values, texts, lists of paths, and secure texts kept apart
// from the others (passwords). The configuration manager owns one store and
// reads every preference through it; a store serialises its own operations.
//
// A getter answers whether the key was found and leaves its output as it was
// when it was not (a path list is emptied first and an absent key gives
// true); a setter answers whether the value was stored.

#include <cstdint>
#include <vector>

#include "VekFilePath.h"
#include "VekString.h"

class UserPreferences {
public:
    virtual ~UserPreferences();

    virtual bool GetInt(const VekUtf8String& key, int32_t& value) = 0;
    virtual bool SetInt(const VekUtf8String& key, int32_t value) = 0;
    // Stored as an integer unless a store overrides both: the output is
    // false first, then whether the integer is non-zero.
    virtual bool GetBool(const VekUtf8String& key, bool& value);
    virtual bool SetBool(const VekUtf8String& key, bool value);
    virtual bool GetString(const VekUtf8String& key, VekUtf8String& value) = 0;
    virtual bool SetString(const VekUtf8String& key, const VekUtf8String& value) = 0;
    virtual bool GetSecureString(const VekUtf8String& key, VekUtf8String& value) = 0;
    virtual bool SetSecureString(const VekUtf8String& key, const VekUtf8String& value) = 0;
    virtual bool GetFilepaths(const VekUtf8String& key, std::vector<VekFilePath>& paths) = 0;
    virtual bool SetFilepaths(const VekUtf8String& key, const std::vector<VekFilePath>& paths) = 0;
    // Synchronises with the backing storage now.
    virtual void ForceCacheRefresh() = 0;

protected:
    UserPreferences() = default;
    UserPreferences(const UserPreferences&) = delete;
    UserPreferences& operator=(const UserPreferences&) = delete;
};
