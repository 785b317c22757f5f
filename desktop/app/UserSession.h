#pragma once
// The desktop's account session: an AccountSession bound to the GUI loop that
// Qt objects can be wired to. It opens the sign-in dialog, turns each way a
// connection can end into a message box, and hands the next step of the
// sign-in back to its main window. Everything runs on the GUI thread.

#include "DesktopAccountSession.h"

#include <QString>

#include <string>

class MainWindow;

class UserSession : public DesktopAccountSession {
    Q_OBJECT
public:
    // `mainWindow` owns the session and parents its dialogs and boxes.
    explicit UserSession(MainWindow* mainWindow);

    // Opens a further sign-in dialog (an open one is not looked for), wired
    // to this session, and brings it to the front every five minutes while
    // it exists.
    void LoginUi(bool showCreateAccount, bool allowAutoSignIn);

    // ---- results of the account layer (GUI loop) ----
    // Emits loggedIn() only when this result ended a sign-in under way: a
    // late result (after a sign-out, during shutdown) must not start the
    // peer engine for a session that no longer exists.
    void OnLoggedIn(unsigned long localIp) override;
    // Tells the local command bridge that the session is no longer signed in.
    void OnDisconnected(DisconnectReason reason) override;
    void OnChangePasswordComplete(bool success) override;
    void OnSendInvitationComplete(SendInvitationStatus status, std::string user) override;
    // Restarts the sign-in sequence as a silent relogin.
    void HandleReconnect() override;
    // Retry only while the internet is out of reach (the probe blocks).
    bool ShouldRetryInitialConnectionFailure(DisconnectReason reason, int attempt) override;
    void HandleDisconnect(DisconnectReason reason, DisconnectRequest request,
                          bool sameAsLastSignedIn, int attempt, bool& reconnect) override;

signals:
    void loggedIn();
    void loginCanceled();

public slots:
    void login(QString account, QString password, bool createAccount);
    void resetLogin(QString account);
    void sendMessage(QString recipient, QString body);

private:
    MainWindow* _mainWindow;
};
