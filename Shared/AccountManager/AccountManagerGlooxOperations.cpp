// The password change and the account removal (in-band registration on the
// account connection), and the password-reset request, which is a mail to the
// service's reset mailbox rather than an XMPP exchange.

#include "AccountManagerGlooxImpl.h"

#include "AccountSettings.h"
#include "ServiceMail.h"
#include "VekTrace.h"

#include <memory>

void AccountManagerGlooxImpl::ChangePassword(const std::string& newPassword) {
    if (!connectionCheck())
        return;
    _pendingOperation = OperationChangingPassword;
    _registration->changePassword(_client->username(), newPassword);
}

void AccountManagerGlooxImpl::DeleteAccount() {
    if (!connectionCheck())
        return;
    _pendingOperation = OperationDeletingAccount;
    _registration->removeAccount();
}

namespace {

// 0 when the server took the request.
int sendResetMail(const std::string& screenName) {
    const XmppServiceSettings server = AccountSettings::Current().XmppService();
    std::string error;
    std::unique_ptr<ServiceMailClient> client = ServiceMailClient::Create(error);
    if (!client || server.domain.empty()) {
        VEK_ERROR("ResetPassword: %s", client ? "no service domain" : error.c_str());
        return -1;
    }
    SimpleSmtpMessage message;
    message.recipient = server.resetMailbox;
    message.sender = server.resetMailbox;
    message.subject = "PASSWORD REQUEST";
    message.text = "JID: " + screenName + "@" + server.domain + "\r\n";
    message.plainAscii = true;
    return client->SendMessage(message);
}

}  // namespace

// Needs no account connection: the answer is the disconnected signal.
void AccountManagerGlooxImpl::ResetPassword(const std::string& screenName) {
    VEK_INFO("ResetPassword");
    if (sendResetMail(screenName) != 0) {
        VEK_ERROR("ResetPassword failed");
        _callbacks.Disconnected(PasswordResetFailed);
        return;
    }
    _callbacks.Disconnected(PasswordResetSent);
}
