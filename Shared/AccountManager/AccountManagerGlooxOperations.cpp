// The account operations that need the roster, presence, vCard, search,
// chat and password exchanges. Until those exchanges exist on the
// connection, each operation is refused after the connection check, with a
// trace, and reports nothing.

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
GLOOX_REFUSED_OPERATION(RetrieveAccountAttributes, (const std::string&))
GLOOX_REFUSED_OPERATION(StoreAccountAttributes, (const AccountAttributes&))
GLOOX_REFUSED_OPERATION(SendInvitation, (const std::string&, const AccountMediaSharing&))
GLOOX_REFUSED_OPERATION(DeleteRosterItem, (const std::string&))
GLOOX_REFUSED_OPERATION(AcceptInvitation, (const std::string&))
GLOOX_REFUSED_OPERATION(DeclineInvitation, (const std::string&))
GLOOX_REFUSED_OPERATION(UpdateAccountSharingSettings,
                        (const std::string&, const AccountMediaSharing&))
GLOOX_REFUSED_OPERATION(FindAccountsByScreenName, (const std::string&))
GLOOX_REFUSED_OPERATION(SendMessage, (const AccountMessage&))
GLOOX_REFUSED_OPERATION(UpdateRosterGroups, (const BuddyList&))
GLOOX_REFUSED_OPERATION(FindAccountsByEmail, (const std::string&))
GLOOX_REFUSED_OPERATION(FindAccounts, (const AccountSearch&))

#undef GLOOX_REFUSED_OPERATION

// A reset is asked without an account connection; its answer is the
// disconnected signal.
void AccountManagerGlooxImpl::ResetPassword(const std::string&) {
    refuse("ResetPassword");
    _callbacks.Disconnected(PasswordResetFailed);
}
