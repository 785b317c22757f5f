#pragma once
// The account API: what callers of the account service may ask, the records
// that cross it, and why a connection ended. Every string is a UTF-8 byte
// string; every record is a plain value, copied into each emission.

#include "BuddyList.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

struct AccountLoginParameters {
    std::string screenName;
    std::string password;
    bool newAccount = false;  // create the account first
    // Used only when a new account is created.
    std::string email;
    std::string fullName;

    // The screen name and password kept in the configuration.
    static AccountLoginParameters Configured();
};

struct AccountAttributes {
    std::string email;
    std::string fullName;
};

struct AccountWithAttributes {
    std::string screenName;
    std::string email;
    std::string fullName;
};

struct AccountSearch {
    std::string screenName;
    std::string unused;  // no caller fills it
    std::string email;
};

struct AccountMessage {
    std::string user;      // recipient when sending, sender when received
    std::string body;
    std::string subject;   // the message's type tag
    std::string location;  // the friend's resource; empty = any
};

struct AccountPresence {
    std::string user;
    std::string location;
    bool available = false;
    // Which media the friend shares with the user.
    bool music = false;
    bool photo = false;
    bool video = false;
};

struct AccountMediaSharing {
    bool music = false;
    bool photo = false;
    bool video = false;
};

struct VekRosterItem {
    enum Status : int32_t {
        StatusFriend = 0,              // both sides subscribed
        StatusFriendPending = 1,       // the friend sees the user; the user's request is pending
        StatusInvitationSent = 2,      // the user invited the friend, no answer yet
        StatusInvitationReceived = 3,  // the friend invited the user
    };

    std::string name;
    Status status = StatusFriend;
    bool active = false;
    std::vector<std::string> groups;
};

// Friends and pending friends first, then sent invitations, then received
// ones; active items before the others within a band; then by name without
// regard to ASCII case. Two items equal under these rules are one element.
struct VekRosterSortingCompFn {
    bool operator()(const VekRosterItem& a, const VekRosterItem& b) const;
};

using VekRoster = std::set<VekRosterItem, VekRosterSortingCompFn>;

class AccountManagerInterface {
public:
    // Why the account connection ended or a request failed; callers switch
    // on the values, which are fixed.
    enum DisconnectReason : int32_t {
        ConnectionFailed = 0,         // the server was out of reach
        ConnectionRefused = 1,        // refused, proxy authentication or TLS failed
        AuthenticationFailed = 2,     // wrong screen name or password
        AccountAlreadyExists = 3,     // account creation: the name is taken
        AccountCreationError = 4,     // account creation failed otherwise
        AccountCreationDisabled = 5,  // the server does not create accounts
        ConnectionLost = 6,           // the established connection ended
        UserRequest = 7,              // a caller asked for the disconnect
        PasswordResetSent = 8,
        PasswordResetFailed = 9,
        OtherError = 10,
    };

    enum SendInvitationStatus : int32_t {
        InvitationSent = 0,
        ScreenNameNotFound = 1,
    };

    // The share-group names: a friend in one of these roster groups may see
    // that kind of the user's media.
    static const std::string MusicGroup;
    static const std::string PhotoGroup;
    static const std::string VideoGroup;

    virtual ~AccountManagerInterface() = default;

    // Every operation may be called from any thread; results come back as
    // the account manager's signals.
    virtual void LoginWithConfiguredAccount() = 0;
    virtual void Login(const AccountLoginParameters& parameters) = 0;
    virtual void Disconnect() = 0;
    virtual void DeleteAccount() = 0;
    virtual void ChangePassword(const std::string& newPassword) = 0;
    virtual void ResetPassword(const std::string& screenName) = 0;
    virtual void RetrieveAccountAttributes(const std::string& screenName) = 0;
    virtual void StoreAccountAttributes(const AccountAttributes& attributes) = 0;
    virtual void SendInvitation(const std::string& screenName, const AccountMediaSharing& sharing) = 0;
    virtual void DeleteRosterItem(const std::string& screenName) = 0;
    virtual void AcceptInvitation(const std::string& screenName) = 0;
    virtual void DeclineInvitation(const std::string& screenName) = 0;
    virtual void UpdateAccountSharingSettings(const std::string& screenName,
                                              const AccountMediaSharing& sharing) = 0;
    virtual void FindAccountsByScreenName(const std::string& screenName) = 0;
    virtual void SendMessage(const AccountMessage& message) = 0;
    virtual void UpdateRosterGroups(const BuddyList& buddies) = 0;
};
