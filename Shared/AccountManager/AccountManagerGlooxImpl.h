#pragma once
// The provider over XMPP: the one object that talks to the XMPP service. It
// runs on the account thread only: operations arrive there as queued calls,
// the network is read in DoSomeProcessing (every 100 ms), and every result
// leaves through the callbacks. No member needs a lock.
//
// A connection is Idle (no client), Connecting (client, not yet _connected;
// the 60000 ms connect limit applies), Registering (the account-creation
// connection), Connected (pings every 30 s) or Closing (client disconnected,
// released by the next poll, which reports the reason). Every connection ends
// in exactly one Disconnected report, except the silent end of a successful
// account creation, which goes straight on to the first login.
//
// TLS is required and the server certificate verified on every connection,
// whatever the configuration says.
//
// This class is the connection and the account API; the rest is done by its
// parts, one concern each, which register with the library for their own
// callbacks and share the connection through GlooxLink: the roster and
// invitations (GlooxRoster), presence (GlooxPresence), chat (GlooxChat),
// account attributes (GlooxAccountAttributes), account search
// (GlooxAccountSearch) and in-band registration with the password requests
// (GlooxRegistration).

#include "AccountManagementProvider.h"
#include "GlooxLink.h"

#include <gloox/connectionlistener.h>
#include <gloox/loghandler.h>

#include <cstdint>
#include <memory>
#include <string>

class GlooxAccountAttributes;
class GlooxAccountSearch;
class GlooxChat;
class GlooxPresence;
class GlooxRegistration;
class GlooxRoster;

class AccountManagerGlooxImpl : public AccountManagementProvider,
                                public gloox::ConnectionListener,
                                public gloox::LogHandler {
public:
    static constexpr uint32_t kConnectLimitMilliSeconds = 60000;
    static constexpr uint32_t kPingIntervalMilliSeconds = 30000;
    static constexpr int kReceiveWaitMicroSeconds = 100;
    static constexpr int kSocketReceiveTimeoutSeconds = 60;

    // Nothing connects before Login.
    explicit AccountManagerGlooxImpl(AccountManagementProviderCallbacks& callbacks);
    // Disconnects (reporting it) and releases the connection's objects.
    ~AccountManagerGlooxImpl() override;
    AccountManagerGlooxImpl(const AccountManagerGlooxImpl&) = delete;
    AccountManagerGlooxImpl& operator=(const AccountManagerGlooxImpl&) = delete;

    // ---- account API ----
    void LoginWithConfiguredAccount() override;
    // Logs in; with newAccount set, creates the account first (in-band
    // registration on a connection of its own) and then logs in with it.
    void Login(const AccountLoginParameters& parameters) override;
    // Ends the connection; the report is Disconnected(UserRequest), once.
    void Disconnect() override;
    void DeleteAccount() override;
    void ChangePassword(const std::string& newPassword) override;
    void ResetPassword(const std::string& screenName) override;
    void RetrieveAccountAttributes(const std::string& screenName) override;
    void StoreAccountAttributes(const AccountAttributes& attributes) override;
    void SendInvitation(const std::string& screenName, const AccountMediaSharing& sharing) override;
    void DeleteRosterItem(const std::string& screenName) override;
    void AcceptInvitation(const std::string& screenName) override;
    void DeclineInvitation(const std::string& screenName) override;
    void UpdateAccountSharingSettings(const std::string& screenName,
                                      const AccountMediaSharing& sharing) override;
    void FindAccountsByScreenName(const std::string& screenName) override;
    void SendMessage(const AccountMessage& message) override;
    void UpdateRosterGroups(const BuddyList& buddies) override;
    // The poll: false when there is no client, or when a disconnect was just
    // cleaned up and reported.
    bool DoSomeProcessing() override;
    virtual void FindAccountsByEmail(const std::string& email);
    virtual void FindAccounts(const AccountSearch& search);

    // True when a connection exists and is not disconnected; otherwise traced.
    bool connectionCheck() { return _link.connectionCheck(); }
    // The account-creation tag made last, empty when none.
    const std::string& accountCreationTag() const;

    // ---- library callbacks of the connection ----
    void onConnect() override;
    void onDisconnect(gloox::ConnectionError error) override;
    // True accepts the server certificate: only a fully verified one on
    // TLS 1.2 or later.
    bool onTLSConnect(const gloox::CertInfo& info) override;
    void onResourceBindError(const gloox::Error* error) override;
    void onSessionCreateError(const gloox::Error* error) override;
    // Traced with the secrets of the line hidden.
    void handleLog(gloox::LogLevel level, gloox::LogArea area, const std::string& message) override;

private:
    void connect();
    void internalLogin(const std::string& screenName, const std::string& password);
    void postRegistrationLogin();
    void reportLoggedIn();
    void postDisconnectCleanup(bool registrationOnly);
    void sendPingIfNeeded();
    // The socket of the client's connection, -1 when none.
    int clientSocket() const;

    // First, so that it outlives the parts that hold it.
    GlooxLink _link;
    std::unique_ptr<GlooxPresence> _presence;
    std::unique_ptr<GlooxAccountAttributes> _attributes;
    std::unique_ptr<GlooxAccountSearch> _search;
    std::unique_ptr<GlooxRoster> _roster;
    std::unique_ptr<GlooxChat> _chat;
    std::unique_ptr<GlooxRegistration> _registration;
    // When the current connection attempt started; 0 until the connect call
    // succeeded.
    uint32_t _connectStart = 0;
    uint32_t _lastPing = 0;
    // The account was created: log in with it once the registration
    // connection is gone.
    bool _accountCreated = false;
    bool _disconnectRequested = false;
    bool _disconnectNotified = false;
    DisconnectReason _disconnectReason = OtherError;
};
