// The account operations that need the chat and password exchanges. Until
// those exchanges exist on the connection, each operation is refused after
// the connection check, with a trace, and reports nothing.

#include "AccountManagerGlooxImpl.h"

#include "VekTrace.h"

namespace {

void refuse(const char* operation) {
    VEK_ERROR("XMPP operation %s is not available in this build", operation);
}

}  // namespace

#define GLOOX_REFUSED_OPERATION(NAME, PARAMS) \
    void AccountManagerGlooxImpl::NAME PARAMS { \
        if (connectionCheck())                  \
            refuse(#NAME);                      \
    }

GLOOX_REFUSED_OPERATION(DeleteAccount, ())
GLOOX_REFUSED_OPERATION(ChangePassword, (const std::string&))
GLOOX_REFUSED_OPERATION(SendMessage, (const AccountMessage&))

#undef GLOOX_REFUSED_OPERATION

// A reset is asked without an account connection; its answer is the
// disconnected signal.
void AccountManagerGlooxImpl::ResetPassword(const std::string&) {
    refuse("ResetPassword");
    _callbacks.Disconnected(PasswordResetFailed);
}
