#include "GlooxRegistration.h"

#include "AccountSettings.h"
#include "ServiceMail.h"
#include "VekTrace.h"

#include <gloox/oob.h>

#include <memory>

void GlooxRegistration::BeginAccount(const AccountLoginParameters& parameters) {
    _pendingOperation = OperationRegistering;
    _registrationFields = std::make_unique<gloox::RegistrationFields>();
    _registrationFields->username = parameters.screenName;
    _registrationFields->password = parameters.password;
    _registrationFields->name = parameters.fullName;
    _registrationFields->email = parameters.email;
}

void GlooxRegistration::Attach() {
    _registration = std::make_unique<gloox::Registration>(_link.client.get());
    _registration->registerRegistrationHandler(this);
    _registrationResult = RegistrationNone;
}

void GlooxRegistration::FetchFields() { _registration->fetchRegistrationFields(); }

void GlooxRegistration::Release(bool keepNewAccount) {
    _pendingOperation = OperationNone;
    if (!keepNewAccount)
        _registrationFields.reset();
    _registration.reset();
}

bool GlooxRegistration::AccountCreationEnded(AccountManagerInterface::DisconnectReason& reason) {
    if (!isRegistering())
        return false;
    _pendingOperation = OperationNone;
    switch (_registrationResult) {
        case RegistrationCreated:
            return true;
        case RegistrationNameTaken:
            reason = AccountManagerInterface::AccountAlreadyExists;
            break;
        case RegistrationRefused:
            reason = AccountManagerInterface::AccountCreationDisabled;
            break;
        case RegistrationFailed:
            reason = AccountManagerInterface::AccountCreationError;
            break;
        default:
            break;
    }
    return false;
}

void GlooxRegistration::ChangePassword(const std::string& newPassword) {
    if (!_link.connectionCheck())
        return;
    _pendingOperation = OperationChangingPassword;
    _registration->changePassword(_link.client->username(), newPassword);
}

void GlooxRegistration::DeleteAccount() {
    if (!_link.connectionCheck())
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
void GlooxRegistration::ResetPassword(const std::string& screenName) {
    VEK_INFO("ResetPassword");
    if (sendResetMail(screenName) != 0) {
        VEK_ERROR("ResetPassword failed");
        _link.callbacks.Disconnected(AccountManagerInterface::PasswordResetFailed);
        return;
    }
    _link.callbacks.Disconnected(AccountManagerInterface::PasswordResetSent);
}

void GlooxRegistration::handleRegistrationFields(const gloox::JID&, int fields,
                                                 std::string instructions) {
    VEK_INFO("Fields: %d Instructions: %s", fields, instructions.c_str());
    VEK_ASSERT(isRegistering());
    if (!isRegistering() || !_registrationFields || !_registration)
        return;
    _registration->createAccount(fields, *_registrationFields);
}

void GlooxRegistration::handleRegistrationResult(const gloox::JID&,
                                                 gloox::RegistrationResult result) {
    if (_pendingOperation == OperationChangingPassword) {
        // The connection stays up; the caller keeps the new password.
        if (result != gloox::RegistrationSuccess)
            VEK_ERROR("Password change failed with error: %d", result);
        _pendingOperation = OperationNone;
        _link.callbacks.ChangePasswordComplete(result == gloox::RegistrationSuccess);
        return;
    }
    if (_pendingOperation == OperationDeletingAccount) {
        _pendingOperation = OperationNone;
        if (result != gloox::RegistrationSuccess) {
            VEK_ERROR("Delete account failed with error: %d", result);
            _link.callbacks.DeleteAccountComplete(false);
            return;
        }
        _link.callbacks.DeleteAccountComplete(true);
        if (_link.client)
            _link.client->disconnect();
        return;
    }
    if (!isRegistering())
        return;
    _registrationResult = RegistrationFailed;
    switch (result) {
        case gloox::RegistrationSuccess:
            _registrationResult = RegistrationCreated;
            break;
        case gloox::RegistrationConflict:
            _registrationResult = RegistrationNameTaken;
            break;
        case gloox::RegistrationForbidden:
            _registrationResult = RegistrationRefused;
            break;
        default:
            VEK_ERROR("Unexpecetd registration result: %d. Considering it a failure.", result);
            break;
    }
    if (_link.client)
        _link.client->disconnect();
}

void GlooxRegistration::handleAlreadyRegistered(const gloox::JID&) {
    VEK_WARNING("Received: the account already exists for authentication stream. This is "
                "unexpected.");
}

void GlooxRegistration::handleDataForm(const gloox::JID&, const gloox::DataForm&) {
    VEK_INFO("Received Data form for registrartion. This is unexpected.");
}

void GlooxRegistration::handleOOB(const gloox::JID&, const gloox::OOB& oob) {
    VEK_ERROR("OOB registration requested. %s: %s. This is unexpected.", oob.desc().c_str(),
              oob.url().c_str());
    if (_link.client)
        _link.client->disconnect();
}
