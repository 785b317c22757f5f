#pragma once
// The process-wide account service. Every operation, from whatever thread,
// is queued to the account thread ("AccountManager") and carried out there by
// the provider; every result the provider reports comes back as one of the
// result signals below, delivered to each connected caller on the caller's
// own event loop. A 100 ms timer on the account thread lets the provider read
// the network. Callers never touch the provider.

#include "AccountManagementProvider.h"
#include "EventLoopProcessor.h"
#include "SignalSlot.h"
#include "VekTimer.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

// The result signals: callback, signal member, signal type, parameters, arguments.
#define ACCOUNT_MANAGER_RESULTS(X)                                                              \
    X(LoggedIn, _loggedInSignal, Signal1<unsigned long>, (unsigned long a), (a))                \
    X(Disconnected, _disconnectedSignal, Signal1<DisconnectReason>, (DisconnectReason a), (a))  \
    X(RosterUpdate, _rosterUpdateSignal, Signal1<VekRoster>, (const VekRoster& a), (a))         \
    X(SendInvitationComplete, _sendInvitationCompleteSignal, InvitationSentSignal,              \
      (SendInvitationStatus a, const std::string& b), (a, b))                                   \
    X(InvitationReceived, _invitationReceivedSignal, Signal1<std::string>,                      \
      (const std::string& a), (a))                                                              \
    X(ChangePasswordComplete, _changePasswordCompleteSignal, Signal1<bool>, (bool a), (a))      \
    X(RetrieveAccountAttributesComplete, _retrieveAccountAttributesCompleteSignal,              \
      Signal1<AccountWithAttributes>, (const AccountWithAttributes& a), (a))                    \
    X(StoreAccountAttributesComplete, _storeAccountAttributesCompleteSignal, Signal1<bool>,     \
      (bool a), (a))                                                                            \
    X(FindAccountsComplete, _findAccountsCompleteSignal, AccountsFoundSignal,                   \
      (bool a, const std::vector<AccountWithAttributes>& b), (a, b))                            \
    X(MessageReceived, _messageReceivedSignal, Signal1<AccountMessage>,                         \
      (const AccountMessage& a), (a))                                                           \
    X(PresenceUpdate, _presenceUpdateSignal, Signal1<AccountPresence>,                          \
      (const AccountPresence& a), (a))

// The forwarded operations: name, request signal type, parameters, arguments.
#define ACCOUNT_MANAGER_REQUESTS(X)                                                             \
    X(Login, ConnectedSignal1<AccountLoginParameters>, (const AccountLoginParameters& a), (a))  \
    X(Disconnect, ConnectedSignal<>, (), ())                                                    \
    X(ChangePassword, ConnectedSignal1<std::string>, (const std::string& a), (a))               \
    X(ResetPassword, ConnectedSignal1<std::string>, (const std::string& a), (a))                \
    X(RetrieveAccountAttributes, ConnectedSignal1<std::string>, (const std::string& a), (a))    \
    X(StoreAccountAttributes, ConnectedSignal1<AccountAttributes>,                              \
      (const AccountAttributes& a), (a))                                                        \
    X(SendInvitation, SharingRequestSignal,                                                     \
      (const std::string& a, const AccountMediaSharing& b), (a, b))                             \
    X(DeleteRosterItem, ConnectedSignal1<std::string>, (const std::string& a), (a))             \
    X(AcceptInvitation, ConnectedSignal1<std::string>, (const std::string& a), (a))             \
    X(DeclineInvitation, ConnectedSignal1<std::string>, (const std::string& a), (a))            \
    X(UpdateAccountSharingSettings, SharingRequestSignal,                                       \
      (const std::string& a, const AccountMediaSharing& b), (a, b))                             \
    X(FindAccountsByScreenName, ConnectedSignal1<std::string>, (const std::string& a), (a))     \
    X(SendMessage, ConnectedSignal1<AccountMessage>, (const AccountMessage& a), (a))            \
    X(UpdateRosterGroups, ConnectedSignal1<BuddyList>, (const BuddyList& a), (a))

class AccountManager : public AccountManagerInterface, public AccountManagementProviderCallbacks {
public:
    using DisconnectReason = AccountManagerInterface::DisconnectReason;
    using SendInvitationStatus = AccountManagerInterface::SendInvitationStatus;
    using InvitationSentSignal = Signal2<SendInvitationStatus, std::string>;
    using AccountsFoundSignal = Signal2<bool, std::vector<AccountWithAttributes>>;
    using SharingRequestSignal = ConnectedSignal2<std::string, AccountMediaSharing>;
    using ProviderFactory = std::function<std::unique_ptr<AccountManagementProvider>(
        AccountManagementProviderCallbacks&)>;

    static constexpr int kQueueLimit = 100000;
    static constexpr uint32_t kPollIntervalMilliSeconds = 100;

    // Creates the single instance and starts the account thread; once, by
    // main, before any other use. A second call keeps the first instance.
    static void Initialize();
    // The instance; only after Initialize.
    static AccountManager* Instance();
    static AccountManager* _sInstance;

    // Starts the account thread with the provider that `factory` makes (the
    // XMPP provider for the application's instance) and a queue of at most
    // `queueLimit` calls, the oldest dropped when full.
    explicit AccountManager(const ProviderFactory& factory = &AccountManagementProvider::CreateProvider,
                            int queueLimit = kQueueLimit);
    // Stops the account thread first, so that no queued call or poll runs
    // while the members go; the provider then reports its last disconnect.
    ~AccountManager() override;
    AccountManager(const AccountManager&) = delete;
    AccountManager& operator=(const AccountManager&) = delete;

    // ---- account API (any thread) ----
    // Ignored: the configured account signs in through Login.
    void LoginWithConfiguredAccount() override;
    // Not supported: traced as a broken expectation, nothing else happens.
    void DeleteAccount() override;
#define ACCOUNT_MANAGER_DECLARE_REQUEST(NAME, TYPE, PARAMS, ARGS) void NAME PARAMS override;
    ACCOUNT_MANAGER_REQUESTS(ACCOUNT_MANAGER_DECLARE_REQUEST)
#undef ACCOUNT_MANAGER_DECLARE_REQUEST

    // ---- provider callbacks (account thread) ----
    // Not supported: traced as a broken expectation, nothing is emitted.
    void DeleteAccountComplete(bool success) override;
#define ACCOUNT_MANAGER_DECLARE_RESULT(NAME, SIGNAL, TYPE, PARAMS, ARGS) void NAME PARAMS override;
    ACCOUNT_MANAGER_RESULTS(ACCOUNT_MANAGER_DECLARE_RESULT)
#undef ACCOUNT_MANAGER_DECLARE_RESULT

private:
    void timer(VekTimerBase& timer);

    EventLoopProcessor _processor;
    std::unique_ptr<AccountManagementProvider> _provider;
    VekTimer<AccountManager> _timer;

public:
    // Callers connect their handlers with their own event loop. A handler
    // connected without one runs on the account thread and must not block it.
#define ACCOUNT_MANAGER_DECLARE_SIGNAL(NAME, SIGNAL, TYPE, PARAMS, ARGS) TYPE SIGNAL;
    ACCOUNT_MANAGER_RESULTS(ACCOUNT_MANAGER_DECLARE_SIGNAL)
#undef ACCOUNT_MANAGER_DECLARE_SIGNAL

private:
    // One per forwarded operation, each with its one connector: the
    // provider's operation of the same name, on the account thread.
#define ACCOUNT_MANAGER_DECLARE_REQUEST_SIGNAL(NAME, TYPE, PARAMS, ARGS) TYPE _request##NAME;
    ACCOUNT_MANAGER_REQUESTS(ACCOUNT_MANAGER_DECLARE_REQUEST_SIGNAL)
#undef ACCOUNT_MANAGER_DECLARE_REQUEST_SIGNAL
};
