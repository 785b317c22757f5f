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

#include "AccountManagementProvider.h"

#include <gloox/client.h>
#include <gloox/connectionlistener.h>
#include <gloox/jid.h>
#include <gloox/chatstatehandler.h>
#include <gloox/loghandler.h>
#include <gloox/messageeventhandler.h>
#include <gloox/messagehandler.h>
#include <gloox/messagesessionhandler.h>
#include <gloox/presencehandler.h>
#include <gloox/registration.h>
#include <gloox/registrationhandler.h>
#include <gloox/rosterlistener.h>
#include <gloox/search.h>
#include <gloox/searchhandler.h>
#include <gloox/vcardhandler.h>
#include <gloox/vcardmanager.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace gloox {
struct User;
}

// Received invitations are kept in the server roster as items whose JID is
// this prefix followed by the inviter's bare JID.
extern const std::string RECEIVED_INVITATION_PREFIX;

class AccountManagerGlooxImpl : public AccountManagementProvider,
                                public gloox::RosterListener,
                                public gloox::ConnectionListener,
                                public gloox::LogHandler,
                                public gloox::RegistrationHandler,
                                public gloox::VCardHandler,
                                public gloox::SearchHandler,
                                public gloox::PresenceHandler,
                                public gloox::MessageSessionHandler,
                                public gloox::MessageHandler,
                                public gloox::MessageEventHandler,
                                public gloox::ChatStateHandler {
public:
    // An account search waiting in the queue: a plain search, or the look-up
    // before an invitation to `invitee`.
    struct SearchInfo {
        std::string invitee;
        AccountMediaSharing sharing;
    };

    // Friends beyond this many (of status friend or pending) are inactive.
    static constexpr size_t kMaxActiveFriends = 30;

    // Requests of the account-creation object in progress.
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
    bool connectionCheck();

    // ---- library callbacks ----
    void onConnect() override;
    void onDisconnect(gloox::ConnectionError error) override;
    // True accepts the server certificate: only a fully verified one on
    // TLS 1.2 or later.
    bool onTLSConnect(const gloox::CertInfo& info) override;
    void onResourceBindError(const gloox::Error* error) override;
    void onSessionCreateError(const gloox::Error* error) override;
    // Traced with the secrets of the line hidden.
    void handleLog(gloox::LogLevel level, gloox::LogArea area, const std::string& message) override;
    void handleRegistrationFields(const gloox::JID& from, int fields,
                                  std::string instructions) override;
    void handleRegistrationResult(const gloox::JID& from,
                                  gloox::RegistrationResult result) override;
    void handleAlreadyRegistered(const gloox::JID& from) override;
    void handleDataForm(const gloox::JID& from, const gloox::DataForm& form) override;
    void handleOOB(const gloox::JID& from, const gloox::OOB& oob) override;
    // Roster (answered asynchronously: requests are acknowledged explicitly).
    void handleItemAdded(const gloox::JID& jid) override;
    void handleItemSubscribed(const gloox::JID& jid) override;
    void handleItemRemoved(const gloox::JID& jid) override;
    void handleItemUpdated(const gloox::JID& jid) override;
    void handleItemUnsubscribed(const gloox::JID& jid) override;
    void handleRoster(const gloox::Roster& roster) override;
    void handleRosterPresence(const gloox::RosterItem& item, const std::string& resource,
                              gloox::Presence::PresenceType presence,
                              const std::string& msg) override;
    void handleSelfPresence(const gloox::RosterItem& item, const std::string& resource,
                            gloox::Presence::PresenceType presence,
                            const std::string& msg) override;
    bool handleSubscriptionRequest(const gloox::JID& jid, const std::string& msg) override;
    bool handleUnsubscriptionRequest(const gloox::JID& jid, const std::string& msg) override;
    void handleNonrosterPresence(const gloox::Presence& presence) override;
    void handleRosterError(const gloox::IQ& iq) override;
    // vCards.
    void handleVCard(const gloox::JID& jid, const gloox::VCard* vcard) override;
    void handleVCardResult(VCardContext context, const gloox::JID& jid,
                           gloox::StanzaError error) override;
    // Search.
    void handleSearchFields(const gloox::JID& directory, int fields,
                            const std::string& instructions) override;
    void handleSearchFields(const gloox::JID& directory, const gloox::DataForm* form) override;
    void handleSearchResult(const gloox::JID& directory,
                            const gloox::SearchResultList& resultList) override;
    void handleSearchResult(const gloox::JID& directory, const gloox::DataForm* form) override;
    void handleSearchError(const gloox::JID& directory, const gloox::Error* error) override;
    // Every presence the client receives.
    void handlePresence(const gloox::Presence& presence) override;
    // Chat: the conversation a friend opened replaces the current one.
    void handleMessageSession(gloox::MessageSession* session) override;
    // Reported only from a friend (a node at any domain) or from the bare
    // service domain; a sender that cannot be read, or another node-less
    // sender, could pass for the service and is dropped.
    void handleMessage(const gloox::Message& message, gloox::MessageSession* session) override;
    void handleMessageEvent(const gloox::JID& from, gloox::MessageEventType event) override;
    void handleChatState(const gloox::JID& from, gloox::ChatStateType state) override;

    // ---- roster conversions ----
    // Maps a library subscription state to a roster status; false for the
    // states that show nothing.
    static bool subscriptionToStatus(int subscription, VekRosterItem::Status& out);
    // Whether the sender is a friend on the roster (both subscribed, or the
    // friend sees the user).
    static bool isFriendOnRoster(gloox::RosterManager* manager, const gloox::JID& sender);
    // Splits a roster name "<name> _hv_pr:<hex>" into the name and the value;
    // without the suffix (or a value of 0) the value is the largest one.
    static void parseNickname(const std::string& name, std::string& outName, int64_t& outValue);
    // The account-creation tag made last, empty when none.
    const std::string& accountCreationTag() const { return _acd; }

private:
    void connect();
    void internalLogin(const std::string& screenName, const std::string& password);
    void postRegistrationLogin();
    void reportLoggedIn();
    void postDisconnectCleanup(bool registrationOnly);
    void sendPingIfNeeded();
    bool isRegistering() const { return _pendingOperation == OperationRegistering; }
    gloox::RosterManager* rosterManager() const;

    // Roster and share groups.
    void rosterToVekRoster(VekRoster& out);
    void updateBuddyListFromRoster();
    void sendInvitation(const std::string& screenName, const AccountMediaSharing& sharing);
    bool setBuddyGroups(const std::string& screenName, const std::vector<std::string>& groups);
    void deleteRosterItem(const gloox::JID& jid);
    // The groups extension naming `buddies`, then an available presence.
    void sendPresence(const BuddyList& buddies);

    // Attributes and search.
    void tagAccountCreationDate(const char* kind);
    void requestAttributesForRoster();
    void requestAttributesForRosterItem(const gloox::JID& jid, bool resolvePseudo);
    bool isOwnScreenName(const gloox::JID& jid) const;
    void findAccounts(const AccountSearch& search, const SearchInfo& info);
    void startXmppSearch(const AccountSearch& search);
    void processXmppSearchResult(bool ok, const std::vector<AccountWithAttributes>& accounts);

    // Chat: `session` becomes the one message session, with this object as
    // its handler and its event and chat-state filters.
    void adoptMessageSession(gloox::MessageSession* session);

    // The socket of the client's connection, -1 when none.
    int clientSocket() const;

    bool _newAccountLogin = false;
    gloox::JID _jid;
    std::string _acd;
    uint32_t _connectStart = 0;
    std::unique_ptr<gloox::Client> _client;
    gloox::MessageSession* _messageSession = nullptr;  // the client's; disposed through it
    AccountManagementProviderCallbacks& _callbacks;
    std::unique_ptr<gloox::Registration> _registration;
    std::unique_ptr<gloox::RegistrationFields> _registrationFields;
    int _registrationResult = RegistrationNone;
    bool _accountCreated = false;
    bool _rosterPending = false;
    bool _connected = false;
    uint32_t _lastPing = 0;
    PendingOperation _pendingOperation = OperationNone;
    // Both hang on the client and go before it.
    std::unique_ptr<gloox::VCardManager> _vcardManager;
    std::unique_ptr<gloox::Search> _search;
    std::set<std::string> _recentlyDeleted;
    // The library reports a removed item before it leaves its roster: the
    // bare JID being removed, which the roster views leave out.
    std::string _removedItem;
    bool _disconnectRequested = false;
    bool _disconnectNotified = false;
    DisconnectReason _disconnectReason = OtherError;
    std::deque<std::pair<AccountSearch, SearchInfo>> _searchQueue;
};

// The share groups of `sharing`, in the order Music, Photo, Video.
std::vector<std::string> SharingToGroups(const AccountMediaSharing& sharing);

// The screen name of `jid` (its node).
void jidToUserId(const gloox::JID& jid, std::string& out);
// The user's address without a resource: node = screen name, domain = the
// configured XMPP domain.
void userIdToJidWithoutLocation(const std::string& screenName, gloox::JID& jid);
