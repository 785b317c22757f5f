#pragma once
// Secure strings as items of the desktop session's Secret Service, found by
// two attributes: the application's name and the account (the preference
// key). The items keep the secret store's default access: the user's session
// only. There is no other place a secret could go: with no Secret Service,
// every operation fails.
//
// Each operation connects anew, so a keyring daemon that was restarted (or a
// session bus that went away) never leaves a stale connection behind, and
// losing the session bus never ends the process. Nothing here traces a
// secret; failures carry the error code of the session bus or the service.

#include "VekString.h"

#include <string>

namespace SecretServiceStore {

// Ok: found (Lookup), changed (Replace) or stored (Create).
enum class Status { Ok, NotFound, Failed };

struct Result {
    Status status = Status::Failed;
    int code = 0;          // the failure's error code (Failed only)
    std::string message;   // the failure's description, never a secret
    bool itemFound = false;  // Replace: the item exists (its change may have failed)
};

// The secret of the item, as UTF-8 text (validated; an invalid text is traced
// by its length only and gives a string in the error state).
Result Lookup(const std::string& application, const std::string& account, VekUtf8String& secret);

// Changes only the secret of the existing item; NotFound when there is none.
Result Replace(const std::string& application, const std::string& account,
               const VekUtf8String& secret);

// Creates the item, labelled `label`, in the default collection (an existing
// one with the same attributes there is replaced).
Result Create(const std::string& application, const std::string& label, const std::string& account,
              const VekUtf8String& secret);

}  // namespace SecretServiceStore
