#pragma once
// The sign-in dialog: the sign-in form and the account-creation form on two
// tabs. It writes what the forms verified to the configuration and hands the
// result to the session through its signals. Whichever way it ends (sign-in,
// new account, password reset or rejection), it hides, closes and deletes
// itself; only a rejection emits rejected().

#include "ui_LoginDlg.h"

#include <QDialog>
#include <QTimer>

class LoginDlg : public QDialog, public Ui::LoginDlg {
    Q_OBJECT
public:
    // Brings the application to the front and shows the dialog at once; with
    // `allowAutoSignIn` it signs in by itself shortly after when the stored
    // choice is "sign in automatically", or when no choice was made and the
    // form is filled in from the configuration.
    LoginDlg(QWidget* parent, bool showCreateAccount, bool allowAutoSignIn);

signals:
    void loginInfoComplete(const QString& screenName, const QString& password, bool newAccount);
    void passwordResetRequested(const QString& screenName);

public slots:
    void moveToTop();
    void reject() override;
    void loginInputComplete();
    void newAccountInputComplete();
    void passwordReset();

private:
    // Hides and closes the dialog, to be deleted once closed; the automatic
    // sign-in can no longer fire after it.
    void finish();

    QTimer _autoSignInTimer{this};
};
