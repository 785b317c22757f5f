/*
 * Gives preference stores truth values built on their own virtual GetInt and SetInt, with any
 * non-zero integer read as true.
 */
#include "UserPreferences.h"

UserPreferences::~UserPreferences() = default;

bool UserPreferences::GetBool(const VekUtf8String& key, bool& value) {
    value = false;
    int32_t number = 0;
    const bool found = GetInt(key, number);
    value = number != 0;
    return found;
}

bool UserPreferences::SetBool(const VekUtf8String& key, bool value) {
    return SetInt(key, value ? 1 : 0);
}
