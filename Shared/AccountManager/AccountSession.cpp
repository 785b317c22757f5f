/*
 * Keeps one account login going on top of the account manager: it remembers the login parameters,
 * follows the connection state and reconnects with growing delays. Requests go down to the
 * manager, and the outcome comes back through its signals to the On... handlers. OnDisconnected
 * decides whether to retry and arms a timer, whose handler leads through HandleReconnect and
 * Relogin back to Login. _state and _disconnectRequest link the two directions: requests set them,
 * and the handlers read them to tell a wanted end from a lost connection.
 */
#include "AccountSession.h"

#include "AccountManager.h"
#include "AccountSettings.h"
#include "QTEventLoop.h"
#include "VekTrace.h"

#include <cstdlib>

namespace {

// 1 to 9, uniformly: draws above the largest multiple of 9 are drawn again.
int randomOneToNine() {
    // random() yields 0 to 2147483647. The accepted values 0 to 2147483645 form 238609294 full
    // groups of nine, so no remainder is favoured.
    long value = random();
    while (value > 2147483645)
        value = random();
    return static_cast<int>(value % 9) + 1;
}

}  // namespace

AccountSession::AccountSession(EventLoopInterface* eventLoop)
    : _eventLoop(eventLoop ? eventLoop : QTMainEventLoop::Loop()),
      _connectors(*this, _eventLoop) {
    // Without a manager the account signals stay unconnected, but friend song messages are still
    // received.
    AccountManager* manager = AccountManager::Instance();
    if (manager) {
        _connectors.Connect(manager->_loggedInSignal, &AccountSession::OnLoggedIn);
        _connectors.Connect(manager->_disconnectedSignal, &AccountSession::OnDisconnected);
        _connectors.Connect(manager->_changePasswordCompleteSignal,
                            &AccountSession::OnChangePasswordComplete);
        _connectors.Connect(manager->_sendInvitationCompleteSignal,
                            &AccountSession::OnSendInvitationComplete);
        _connectors.Connect(manager->_rosterUpdateSignal, &AccountSession::OnRosterUpdate);
    }
    _connectors.Connect(FriendSongMessages(),
                        &AccountSession::OnMusicPlayRequested);
}

AccountSession::~AccountSession() {
    // No handler may run on a half-destroyed session.
    _connectors.DisconnectAll();
    // The timer holds a pointer to this session and must not outlive it.
    _reconnectTimer.reset();
}

// Each forwards to the account manager and returns at once.
#define ACCOUNT_SESSION_FORWARD(NAME, PARAMS, ARGS)             \
    void AccountSession::NAME PARAMS {                          \
        if (AccountManager* manager = AccountManager::Instance()) \
            manager->NAME ARGS;                                 \
    }
// These ignore the session state, and without a manager the call is dropped silently.
ACCOUNT_SESSION_FORWARD(ResetPassword, (const std::string& a), (a))
ACCOUNT_SESSION_FORWARD(RetrieveAccountAttributes, (const std::string& a), (a))
ACCOUNT_SESSION_FORWARD(StoreAccountAttributes, (const AccountAttributes& a), (a))
ACCOUNT_SESSION_FORWARD(DeleteRosterItem, (const std::string& a), (a))
ACCOUNT_SESSION_FORWARD(AcceptInvitation, (const std::string& a), (a))
ACCOUNT_SESSION_FORWARD(DeclineInvitation, (const std::string& a), (a))
ACCOUNT_SESSION_FORWARD(UpdateAccountSharingSettings,
                        (const std::string& a, const AccountMediaSharing& b), (a, b))
ACCOUNT_SESSION_FORWARD(FindAccountsByScreenName, (const std::string& a), (a))
ACCOUNT_SESSION_FORWARD(SendMessage, (const AccountMessage& a), (a))
ACCOUNT_SESSION_FORWARD(UpdateRosterGroups, (const BuddyList& a), (a))
#undef ACCOUNT_SESSION_FORWARD

void AccountSession::LoginWithConfiguredAccount() {}

void AccountSession::DeleteAccount() {
    VEK_ASSERT(false);
    if (AccountManager* manager = AccountManager::Instance())
        manager->DeleteAccount();
}

// The new password is only set aside here. _loginParameters keeps the old one until
// OnChangePasswordComplete reports success, so a refused change doesn't spoil a later relogin.
void AccountSession::ChangePassword(const std::string& newPassword) {
    _pendingPassword = newPassword;
    if (AccountManager* manager = AccountManager::Instance())
        manager->ChangePassword(newPassword);
}

void AccountSession::SendInvitation(const std::string& screenName,
                                    const AccountMediaSharing& sharing) {
    // An invitation to the user's own screen name ends here; the comparison is exact, including
    // case.
    if (screenName == _loginParameters.screenName)
        return;
    if (AccountManager* manager = AccountManager::Instance())
        manager->SendInvitation(screenName, sharing);
}

void AccountSession::Login(const AccountLoginParameters& parameters) {
    VEK_INFO("Login attempt #%d with screen name %s%s", _loginAttempts,
             parameters.screenName.c_str(), parameters.newAccount ? " (new)" : "");
    // Kept for later: Relogin signs in with this copy, OnLoggedIn stores it and OnDisconnected
    // compares its name.
    _loginParameters = parameters;
    VEK_ASSERT(!IsLoggedIn());
    VEK_ASSERT(!IsLoggingIn());
    VEK_ASSERT(_disconnectRequest == DisconnectRequestNone);
    _state = SessionLoggingIn;
    _disconnectRequest = DisconnectRequestNone;
    _localIp = 0;
    // Counted before the outcome is known, so after a reset to 0 the first failure reaches
    // OnDisconnected with a count of 1.
    ++_loginAttempts;
    if (AccountManager* manager = AccountManager::Instance())
        manager->Login(_loginParameters);
}

void AccountSession::Disconnect() {
    Disconnect(DisconnectRequestUser);
}

void AccountSession::Disconnect(DisconnectRequest request) {
    VEK_INFO("Disconnect requested (%d)", request);
    VEK_ASSERT(request != DisconnectRequestNone);
    // A reconnect still waiting on the timer would otherwise log in again after this request.
    _reconnectTimer.reset();
    if (_state == SessionDisconnecting) {
        VEK_WARNING("Disconnect requested when already disconnecting.");
        // The manager is already disconnecting, so only the purpose changes, and the last request
        // wins. A user disconnect that follows a relogin request thus replaces it, and
        // OnDisconnected no longer sees a relogin.
        _disconnectRequest = request;
        return;
    }
    _state = SessionDisconnecting;
    _disconnectRequest = request;
    if (AccountManager* manager = AccountManager::Instance())
        manager->Disconnect();
}

void AccountSession::Logout() {
    // Cleared before disconnecting, so that OnDisconnected no longer finds the name that had
    // logged in and Relogin refuses to run. The account stored in the settings is left alone.
    _loginParameters.screenName.clear();
    _loginParameters.password.clear();
    _loginParameters.email.clear();
    _loginParameters.fullName.clear();
    _loginParameters.newAccount = false;
    _pendingPassword.clear();
    Disconnect(DisconnectRequestUser);
}

// The result says whether a relogin could be started, not whether it succeeded. From any state but
// disconnected it takes two passes: this call disconnects, then OnDisconnected arms a timer with
// no delay, which calls here again and reaches Login.
bool AccountSession::Relogin() {
    if (_loginParameters.screenName.empty() || _loginParameters.password.empty()) {
        VEK_ERROR("Can't retry if login parameters are not known");
        return false;
    }
    if (_state == SessionDisconnected) {
        // A relogin must not run account creation again, so it becomes a plain login with name and
        // password.
        _loginParameters.newAccount = false;
        _loginParameters.email.clear();
        _loginParameters.fullName.clear();
        const AccountLoginParameters parameters = _loginParameters;
        Login(parameters);
    } else {
        Disconnect(DisconnectRequestRelogin);
    }
    return true;
}

void AccountSession::HandleReconnect() {
    // In any other state Relogin would disconnect instead of logging in.
    VEK_ASSERT(IsDisconnected());
    const bool canRelogin = Relogin();
    VEK_ASSERT(canRelogin);
}

// The reason is ignored. Since the count includes the attempt that just failed, retries stop once
// kInitialConnectionAttempts attempts have been made since the last reset.
bool AccountSession::ShouldRetryInitialConnectionFailure(DisconnectReason, int attempt) {
    return attempt < kInitialConnectionAttempts;
}

void AccountSession::OnLoggedIn(unsigned long localIp) {
    VEK_INFO("Login successful");
    // A success can still arrive after Disconnect has changed the state. Accepting it would mark
    // the session logged in while its disconnect is under way.
    if (_state != SessionLoggingIn) {
        VEK_WARNING("Login cancelled");
        return;
    }
    _reconnectDelay = 0;
    _loginAttempts = 0;
    _state = SessionLoggedIn;
    _localIp = localIp;
    AccountSettings& settings = AccountSettings::Current();
    VekUtf8String configured;
    VekUtf8String password;
    settings.StoredAccount(configured, password);
    // Name and password are written only after a successful login, and only where they differ from
    // the stored ones, so a mistyped login never replaces a working one.
    if (configured.ToStdString() != _loginParameters.screenName) {
        VEK_INFO("Screen name changed");
        settings.StoreScreenName(VekUtf8String(_loginParameters.screenName));
    }
    if (password.ToStdString() != _loginParameters.password) {
        VEK_INFO("Password changed");
        settings.StorePassword(VekUtf8String(_loginParameters.password));
    }
    // From here on OnDisconnected treats this name as proven and retries it without an attempt
    // limit.
    _loggedInScreenName = _loginParameters.screenName;
}

void AccountSession::OnDisconnected(DisconnectReason reason) {
    VEK_INFO("Disconnected (%d)", reason);
    _reconnectTimer.reset();
    // Moved aside and cleared first, because Login asserts that no disconnect request is left
    // over.
    _lastDisconnectRequest = _disconnectRequest;
    _disconnectRequest = DisconnectRequestNone;
    _lastDisconnectReason = reason;
    // Must be read before _state is overwritten. It is true only when the connection ended without
    // a Disconnect call, which would have set SessionDisconnecting.
    _wasLoggedIn = _state == SessionLoggedIn;
    _disconnectedOnce = true;
    _state = SessionDisconnected;

    const bool sameName = _loggedInScreenName == _loginParameters.screenName;
    bool retry = false;
    // A new account's login whose name never logged in is never retried.
    if (!_loginParameters.newAccount || sameName) {
        if (_lastDisconnectRequest == DisconnectRequestRelogin) {
            retry = true;
            _reconnectDelay = 0;
            _loginAttempts = 0;
        } else if (reason == ConnectionFailed || reason == ConnectionRefused ||
                   reason == ConnectionLost || reason == OtherError) {
            // Only connection trouble gets here; a wrong password, for example, is not retried. A
            // name that has logged in is retried every time, any other only up to the attempt
            // limit.
            retry = sameName || ShouldRetryInitialConnectionFailure(reason, _loginAttempts);
        }
    }
    // The next start must not sign in with a name that cannot be created.
    if (reason == AccountAlreadyExists || reason == AccountCreationDisabled) {
        AccountSettings::Current().ForgetAccount();
    }
    // Called before the timer is armed, with the decision already made and _state already
    // disconnected.
    HandleDisconnect(reason, _lastDisconnectRequest, sameName, _loginAttempts, retry);
    if (retry) {
        VEK_WARNING("Disconnected (%d). Will reconnect in %d seconds", reason, _reconnectDelay);
        _reconnectTimer = std::make_unique<VekTimer<AccountSession>>(
            false, static_cast<uint32_t>(_reconnectDelay) * 1000u, _eventLoop, this,
            &AccountSession::reconnectSequence);
        _reconnectTimer->Register();
        // The roster stays as it was while a reconnect is pending; only a final disconnect empties
        // it.
        return;
    }
    OnRosterUpdate(VekRoster());
}

// The delay computed here is for the next failure, as the current one has just elapsed. Starting
// from 0 with draws of 4 and 7, the waits are 0, 4 and 2 * 4 + 7 = 15 seconds. A delay that has
// reached the cap is set to the cap instead of being doubled.
void AccountSession::reconnectSequence(VekTimerBase&) {
    if (_reconnectDelay >= kReconnectDelayCapSeconds)
        _reconnectDelay = kReconnectDelayCapSeconds;
    else
        _reconnectDelay = 2 * _reconnectDelay + randomOneToNine();
    HandleReconnect();
}

void AccountSession::OnChangePasswordComplete(bool ok) {
    VEK_ASSERT(!_pendingPassword.empty());
    if (ok) {
        // Both copies change together, so that a reconnect and the next start use the new
        // password.
        _loginParameters.password = _pendingPassword;
        AccountSettings::Current().StorePassword(VekUtf8String(_pendingPassword));
    }
    _pendingPassword.clear();
}

void AccountSession::OnSendInvitationComplete(SendInvitationStatus status,
                                              std::string screenName) {
    VEK_INFO("SendInvitationComplete: user <%s>, status <%d>", screenName.c_str(), status);
}

void AccountSession::OnRosterUpdate(VekRoster roster) {
    VEK_INFO("Roster updated");
    _roster = std::move(roster);
}

// Passes a song request on to the friend as a chat message. The body arrives already serialized,
// and an empty one means that serialization failed, so nothing is sent.
void AccountSession::OnMusicPlayRequested(FriendSongMessage song) {
    if (song.friendName == _loginParameters.screenName)
        return;
    if (song.chatBody.empty()) {
        VEK_ERROR("Failed to serialize PeerClientMusicEvent");
        VEK_ASSERT(false);
        return;
    }
    AccountMessage message;
    message.user = song.friendName;
    message.body = song.chatBody;
    message.subject = "XML";
    SendMessage(message);
}
