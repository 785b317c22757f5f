/*
 * Keeps ordinary preferences in one file through PreferenceFile and secure strings in the Secret
 * Service through SecretServiceStore. Getters, setters and ForceCacheRefresh lock the mutex and
 * then call private helpers that do not lock; the mutex is not recursive, so one of these methods
 * must not call another. A read passes through readableKey, which synchronises when due and checks
 * the key, before it asks _file. A write passes through write, which restarts the synchronisation
 * interval on success. Secure strings use neither helper and leave the interval alone.
 */
#include "UserPreferencesPList.h"

#include "SecretServiceStore.h"
#include "UserFolders.h"
#include "VekPortC.h"
#include "VekTrace.h"

namespace {

// The key as the file holds it; false (traced with `failure`) when it cannot be a key there.
bool fileKey(const VekUtf8String& key, const char* failure, std::string& converted) {
    // Filled in even when the key is refused, so callers must test the result before they use it.
    converted = key.ToStdString();
    if (key.IsValid() && PreferenceFile::IsStorableKey(converted))
        return true;
    VEK_ERROR("%s", failure);
    return false;
}

constexpr const char* kReadKeyFailure = "Failed to convert key reference";
constexpr const char* kWriteKeyFailure = "Failed to convert preference key";

// Secure strings are found by the key as their account.
bool secureKey(const VekUtf8String& key) {
    // Only emptiness is checked: the file's rules for keys do not matter to a key that never
    // reaches the file.
    if (key.IsEmpty()) {
        VEK_ERROR("Assertion failure <%s>", "!key.isEmpty()");
        return false;
    }
    return true;
}

}  // namespace

// The path is worked out once, so a later change of the environment does not move an existing
// store. An empty path is traced, but the object is still built.
UserPreferencesPList::UserPreferencesPList() : _file(DomainFilePath()) {
    if (_file.Path().empty())
        VEK_ERROR("Failed to find the user's configuration folder: preferences are not kept");
}

UserPreferencesPList::~UserPreferencesPList() = default;

// With a configuration folder of /home/u/.config this gives
// /home/u/.config/HalvaneMedia/media.halvane.HalvaneMedia.conf. The call creates the configuration
// folder if needed, but not the HalvaneMedia folder in it. An empty result tells the constructor
// that there is no usable folder.
std::string UserPreferencesPList::DomainFilePath() {
    std::string folder;
    int error = 0;
    if (!UserFolders::UserConfigFolder(folder, error))
        return std::string();
    return folder + "/HalvaneMedia/" + kDomain + ".conf";
}

void UserPreferencesPList::synchronise(bool forced) {
    const uint32_t now = _Port_GetMilliSeconds();
    // The unsigned difference stays right when the millisecond counter wraps: from 4294967290 to
    // 10 is 16 ms. At 29999 ms the held values still serve; at 30000 ms the file is read again.
    if (!forced && _synchronised && now - _lastSync <= kSyncIntervalMilliSeconds)
        return;
    _file.Reload();
    // The time was taken before the reload, so the reload itself counts towards the next interval.
    _lastSync = now;
    _synchronised = true;
}

bool UserPreferencesPList::write(const VekUtf8String& key, const PreferenceFile::Value& value) {
    std::string name;
    if (!fileKey(key, kWriteKeyFailure, name))
        return false;
    // The write read the file again: that is the synchronisation.
    const bool written = _file.Write(name, value);
    // A failed write leaves the interval as it was, so the next read synchronises no later than it
    // would have done.
    if (written) {
        _lastSync = _Port_GetMilliSeconds();
        _synchronised = true;
    }
    return written;
}

// Synchronises when due and gives the key as the file holds it.
bool UserPreferencesPList::readableKey(const VekUtf8String& key, std::string& name) {
    // Comes before the caller's lookup in _file, so that the lookup sees the refreshed values.
    synchronise(false);
    return fileKey(key, kReadKeyFailure, name);
}

bool UserPreferencesPList::GetInt(const VekUtf8String& key, int32_t& value) {
    std::lock_guard<std::mutex> lock(_mutex);
    std::string name;
    return readableKey(key, name) && _file.GetInteger(name, value);
}

bool UserPreferencesPList::SetInt(const VekUtf8String& key, int32_t value) {
    std::lock_guard<std::mutex> lock(_mutex);
    return write(key, PreferenceFile::Value::Integer(value));
}

bool UserPreferencesPList::GetBool(const VekUtf8String& key, bool& value) {
    std::lock_guard<std::mutex> lock(_mutex);
    // Set before the key is checked, so a refused key gives false too.
    value = false;
    std::string name;
    return readableKey(key, name) && _file.GetBoolean(name, value);
}

bool UserPreferencesPList::SetBool(const VekUtf8String& key, bool value) {
    std::lock_guard<std::mutex> lock(_mutex);
    return write(key, PreferenceFile::Value::Boolean(value));
}

bool UserPreferencesPList::GetString(const VekUtf8String& key, VekUtf8String& value) {
    std::lock_guard<std::mutex> lock(_mutex);
    std::string name;
    std::string text;
    // The text is read into a local first, so the caller's value changes only on success.
    if (!readableKey(key, name) || !_file.GetText(name, text))
        return false;
    value = VekUtf8String(text);
    return true;
}

// A text that is not valid (in the error state) or holds a NUL byte cannot be stored.
bool UserPreferencesPList::SetString(const VekUtf8String& key, const VekUtf8String& value) {
    std::lock_guard<std::mutex> lock(_mutex);
    std::string text = value.ToStdString();
    if (!value.IsValid() || !PreferenceFile::IsStorableText(text))
        return false;
    return write(key, PreferenceFile::Value::Text(std::move(text)));
}

bool UserPreferencesPList::GetFilepaths(const VekUtf8String& key, std::vector<VekFilePath>& paths) {
    std::lock_guard<std::mutex> lock(_mutex);
    paths.clear();
    std::string name;
    // A key the file cannot hold is treated like an absent one: an empty list and true. The
    // refusal shows only in the trace.
    if (!readableKey(key, name))
        return true;
    std::vector<std::string> items;
    // Damaged is the one result reported as a failure, so that callers can tell an unreadable list
    // from an empty or absent one.
    if (_file.GetList(name, items) == PreferenceFile::ListRead::Damaged) {
        VEK_ERROR("Preference <%s> holds a list that cannot be read", name.c_str());
        return false;
    }
    for (const std::string& item : items)
        paths.emplace_back(VekUtf8String(item));
    return true;
}

// A path has no text in the error state (an empty path is one): it is kept
// as an empty text.
bool UserPreferencesPList::SetFilepaths(const VekUtf8String& key,
                                        const std::vector<VekFilePath>& paths) {
    std::lock_guard<std::mutex> lock(_mutex);
    std::vector<std::string> items;
    // All paths are checked before anything is written, so one that cannot be stored leaves the
    // stored list as it was. An empty vector is written as an empty list.
    for (const VekFilePath& path : paths) {
        items.push_back(path.ToStdString());
        if (!PreferenceFile::IsStorableText(items.back()))
            return false;
    }
    return write(key, PreferenceFile::Value::List(std::move(items)));
}

void UserPreferencesPList::ForceCacheRefresh() {
    std::lock_guard<std::mutex> lock(_mutex);
    synchronise(true);
}

bool UserPreferencesPList::GetSecureString(const VekUtf8String& key, VekUtf8String& value) {
    std::lock_guard<std::mutex> lock(_mutex);
    if (!secureKey(key))
        return false;
    const SecretServiceStore::Result result =
        SecretServiceStore::Lookup(kServiceName, key.ToStdString(), value);
    // A missing password is an ordinary outcome and traced as information; only Failed goes on to
    // the error trace below the switch.
    switch (result.status) {
    case SecretServiceStore::Status::Ok:
        return true;
    case SecretServiceStore::Status::NotFound:
        VEK_INFO("Password is not found in user's key chain");
        return false;
    case SecretServiceStore::Status::Failed:
        break;
    }
    VEK_ERROR("Failed to get password from user's key chain (%d)", result.code);
    VEK_DEBUG("Secret Service: %s", result.message.c_str());
    return false;
}

bool UserPreferencesPList::SetSecureString(const VekUtf8String& key, const VekUtf8String& value) {
    std::lock_guard<std::mutex> lock(_mutex);
    if (!secureKey(key) || !value.IsValid())
        return false;
    const std::string account = key.ToStdString();
    // Changing an existing item is tried first, and Create follows only when no item was found, so
    // a failed change does not add a second item for the account.
    SecretServiceStore::Result result = SecretServiceStore::Replace(kServiceName, account, value);
    if (result.status == SecretServiceStore::Status::Ok)
        return true;
    // Tested before the status, because Failed alone does not say whether an item exists.
    if (result.itemFound) {
        VEK_ERROR("Failed to change the password in user's key chain (%d)", result.code);
        VEK_DEBUG("Secret Service: %s", result.message.c_str());
        return false;
    }
    if (result.status == SecretServiceStore::Status::NotFound) {
        VEK_INFO("Password is not found in the keychain. Creating new item.");
    } else {
        // Failing to find out about an item does not end the attempt; whether the value is stored
        // then depends on Create.
        VEK_WARNING("Unexpected error getting key chain item (%d). Creating new item.", result.code);
        VEK_DEBUG("Secret Service: %s", result.message.c_str());
    }
    result = SecretServiceStore::Create(kServiceName, kServiceName, account, value);
    if (result.status == SecretServiceStore::Status::Ok)
        return true;
    VEK_ERROR("Creation of secure item failed. Error: %d", result.code);
    VEK_DEBUG("Secret Service: %s", result.message.c_str());
    return false;
}
