#pragma once
// The caller's side of the account service: signs in, out and back in,
// forwards every account operation to the account manager, receives its
// results on the session's own event loop, reconnects after a lost
// connection with a growing random back-off, and tells a friend when the
// user plays one of that friend's songs. Everything runs on the session's
// loop; the derived session tells the user through HandleDisconnect.

#include "AccountManagerInterface.h"
#include "FriendSongMessages.h"
#include "SignalSlot.h"
#include "VekTimer.h"

#include <memory>
#include <string>


class AccountSession : public AccountManagerInterface {
public:
    // Why the session itself asked for a disconnect.
    enum DisconnectRequest : int {
        DisconnectRequestNone = 0,
        DisconnectRequestUser = 1,     // plain disconnect or logout
        DisconnectRequestRelogin = 2,  // disconnect in order to log in again
    };
    enum SessionState : int {
        SessionLoggedIn = 0,
        SessionLoggingIn = 1,
        SessionDisconnecting = 2,
        SessionDisconnected = 3,
    };

    // The back-off: below the cap a delay doubles plus 1 to 9 s; from the
    // cap on every wait is the cap.
    static constexpr int kReconnectDelayCapSeconds = 3600;
    // A first login is tried at most this many times by the base session.
    static constexpr int kInitialConnectionAttempts = 4;

    // Results and the reconnect timer run on `eventLoop` (the GUI loop when
    // null). The account manager must exist.
    explicit AccountSession(EventLoopInterface* eventLoop = nullptr);
    ~AccountSession() override;
    AccountSession(const AccountSession&) = delete;
    AccountSession& operator=(const AccountSession&) = delete;

    // ---- account API, forwarded to the account manager ----
    // Does nothing: the session signs in through Login.
    void LoginWithConfiguredAccount() override;
    void Login(const AccountLoginParameters& parameters) override;
    // A plain disconnect (DisconnectRequestUser).
    void Disconnect() override;
    // Not supported by the account manager: a broken expectation, forwarded.
    void DeleteAccount() override;
    // The new password is kept until OnChangePasswordComplete.
    void ChangePassword(const std::string& newPassword) override;
    void ResetPassword(const std::string& screenName) override;
    void RetrieveAccountAttributes(const std::string& screenName) override;
    void StoreAccountAttributes(const AccountAttributes& attributes) override;
    // An invitation to the session's own screen name is dropped silently.
    void SendInvitation(const std::string& screenName, const AccountMediaSharing& sharing) override;
    void DeleteRosterItem(const std::string& screenName) override;
    void AcceptInvitation(const std::string& screenName) override;
    void DeclineInvitation(const std::string& screenName) override;
    void UpdateAccountSharingSettings(const std::string& screenName,
                                      const AccountMediaSharing& sharing) override;
    void FindAccountsByScreenName(const std::string& screenName) override;
    void SendMessage(const AccountMessage& message) override;
    void UpdateRosterGroups(const BuddyList& buddies) override;

    // Forgets the credentials, then disconnects; not retried.
    virtual void Logout();
    // Cancels a scheduled reconnection; while disconnecting, the later
    // request replaces the earlier one.
    virtual void Disconnect(DisconnectRequest request);

    // ---- results (on the session's loop) ----
    virtual void OnLoggedIn(unsigned long localIp);
    virtual void OnDisconnected(DisconnectReason reason);
    virtual void OnChangePasswordComplete(bool ok);
    virtual void OnSendInvitationComplete(SendInvitationStatus status, std::string screenName);
    virtual void OnRosterUpdate(VekRoster roster);
    // The user plays a song from `message.friendName`'s library: that friend
    // receives the event's chat form as a chat message.
    virtual void OnMusicPlayRequested(FriendSongMessage message);

    // ---- reconnection steps ----
    // Signs in again with the parameters of the last login.
    virtual void HandleReconnect();
    virtual bool ShouldRetryInitialConnectionFailure(DisconnectReason reason, int attempt);
    // Tells the user; may change `retry`.
    virtual void HandleDisconnect(DisconnectReason reason, DisconnectRequest lastRequest,
                                  bool sameName, int attempts, bool& retry) = 0;

    // Logs in again with the known parameters (now, or after the disconnect
    // it asks for); false when they are not known.
    bool Relogin();

    bool IsLoggedIn() const { return _state == SessionLoggedIn; }
    bool IsLoggingIn() const { return _state == SessionLoggingIn; }
    bool IsDisconnected() const { return _state == SessionDisconnected; }
    SessionState State() const { return _state; }
    const AccountLoginParameters& LoginParameters() const { return _loginParameters; }
    const std::string& PendingPassword() const { return _pendingPassword; }
    const VekRoster& Roster() const { return _roster; }
    unsigned long LocalIp() const { return _localIp; }
    int LoginAttempts() const { return _loginAttempts; }
    // The scheduled reconnection, null when none.
    const VekTimerBase* ReconnectTimer() const { return _reconnectTimer.get(); }

private:
    void reconnectSequence(VekTimerBase& timer);

    EventLoopInterface* _eventLoop;
    ConnectorGroup<AccountSession> _connectors;
    std::unique_ptr<VekTimer<AccountSession>> _reconnectTimer;
    SessionState _state = SessionDisconnected;
    int _loginAttempts = 0;
    unsigned long _localIp = 0;
    std::string _loggedInScreenName;
    AccountLoginParameters _loginParameters;
    std::string _pendingPassword;
    DisconnectRequest _disconnectRequest = DisconnectRequestNone;
    bool _disconnectedOnce = false;
    DisconnectRequest _lastDisconnectRequest = DisconnectRequestNone;
    DisconnectReason _lastDisconnectReason = ConnectionLost;
    bool _wasLoggedIn = false;
    int _reconnectDelay = 0;
    VekRoster _roster;
};
