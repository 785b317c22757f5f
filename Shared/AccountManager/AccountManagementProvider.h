#pragma once
// The provider behind the account manager, which speaks to the XMPP service,
// and the callbacks through which it reports. The provider is used on the
// account thread only, and calls its callbacks there.

#include "AccountManagerInterface.h"

#include <memory>
#include <string>
#include <vector>

class AccountManagementProviderCallbacks {
public:
    using DisconnectReason = AccountManagerInterface::DisconnectReason;
    using SendInvitationStatus = AccountManagerInterface::SendInvitationStatus;

    virtual ~AccountManagementProviderCallbacks() = default;

    // The local IPv4 address of the server connection in network byte
    // order, 0 when none.
    virtual void LoggedIn(unsigned long localAddress) = 0;
    virtual void Disconnected(DisconnectReason reason) = 0;
    virtual void RosterUpdate(const VekRoster& roster) = 0;
    virtual void SendInvitationComplete(SendInvitationStatus status,
                                        const std::string& screenName) = 0;
    virtual void InvitationReceived(const std::string& screenName) = 0;
    virtual void ChangePasswordComplete(bool success) = 0;
    virtual void DeleteAccountComplete(bool success) = 0;
    virtual void RetrieveAccountAttributesComplete(const AccountWithAttributes& account) = 0;
    virtual void StoreAccountAttributesComplete(bool success) = 0;
    virtual void FindAccountsComplete(bool success,
                                      const std::vector<AccountWithAttributes>& accounts) = 0;
    virtual void MessageReceived(const AccountMessage& message) = 0;
    virtual void PresenceUpdate(const AccountPresence& presence) = 0;
};

class AccountManagementProvider : public AccountManagerInterface {
public:
    // Called every 100 ms on the account thread: reads what the network has
    // and runs the time-outs. False when there is nothing to read.
    virtual bool DoSomeProcessing() = 0;

    // The XMPP provider, reporting to `callbacks`.
    static std::unique_ptr<AccountManagementProvider> CreateProvider(
        AccountManagementProviderCallbacks& callbacks);
};
