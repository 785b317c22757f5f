#pragma once
// The registration part of the XMPP provider: in-band registration on the
// account connection (the account's creation on a connection of its own, the
// password change and the account's removal), and the password-reset
// request, which is a mail to the service's reset mailbox rather than an
// XMPP exchange. Account thread only.

#include "GlooxLink.h"

#include <gloox/registration.h>
#include <gloox/registrationhandler.h>

#include <memory>
#include <string>

class GlooxRegistration : public gloox::RegistrationHandler {
public:
    // Requests of the registration object in progress.
    enum PendingOperation : int {
        OperationNone = 0,
        OperationRegistering = 1,
        OperationDeletingAccount = 2,
        OperationChangingPassword = 3,
    };
    // Outcome of the last account creation.
    enum RegistrationOutcome : int {
        RegistrationNone = 0,
        RegistrationCreated = 1,
        RegistrationNameTaken = 2,
        RegistrationRefused = 3,
        RegistrationFailed = 4,
    };

    explicit GlooxRegistration(GlooxLink& link) : _link(link) {}
    GlooxRegistration(const GlooxRegistration&) = delete;
    GlooxRegistration& operator=(const GlooxRegistration&) = delete;

    // The account to create, before its connection is made.
    void BeginAccount(const AccountLoginParameters& parameters);
    bool isRegistering() const { return _pendingOperation == OperationRegistering; }
    // The account being created (its first login uses it); none otherwise.
    const gloox::RegistrationFields* NewAccount() const { return _registrationFields.get(); }

    // The registration object on the connection's client, with no outcome yet.
    void Attach();
    // Asks the server for its registration fields (the account-creation
    // connection is established).
    void FetchFields();
    // The end of a connection: nothing pending, the registration object gone
    // (before the client); the account to create is kept for its first login
    // when `keepNewAccount`.
    void Release(bool keepNewAccount);
    // The account-creation connection ended: true when the account was
    // created; otherwise `reason` says why creating it failed. False, nothing
    // changed, when no account was being created.
    bool AccountCreationEnded(AccountManagerInterface::DisconnectReason& reason);

    void ChangePassword(const std::string& newPassword);
    void DeleteAccount();
    // Needs no account connection: the answer is the disconnected report.
    void ResetPassword(const std::string& screenName);

    // ---- library callbacks ----
    void handleRegistrationFields(const gloox::JID& from, int fields,
                                  std::string instructions) override;
    void handleRegistrationResult(const gloox::JID& from,
                                  gloox::RegistrationResult result) override;
    void handleAlreadyRegistered(const gloox::JID& from) override;
    void handleDataForm(const gloox::JID& from, const gloox::DataForm& form) override;
    void handleOOB(const gloox::JID& from, const gloox::OOB& oob) override;

private:
    GlooxLink& _link;
    std::unique_ptr<gloox::Registration> _registration;
    std::unique_ptr<gloox::RegistrationFields> _registrationFields;
    int _registrationResult = RegistrationNone;
    PendingOperation _pendingOperation = OperationNone;
};
