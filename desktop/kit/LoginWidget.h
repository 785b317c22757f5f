#pragma once
// The sign-in form: screen name, password, the password-reset link and the
// automatic sign-in choice. It sits on the sign-in dialog's first tab and on
// the setup wizard's first page, and follows the desktop's form pattern
// (checkDone / inputDone, verifyInput / inputVerified, returnPressed).
//
// A stored password never enters the password field: the field gets a
// placeholder of twelve line feeds instead, and while it still holds exactly
// that, the stored password stays in use.

#include "ui_LoginWidget.h"

#include <QString>
#include <QWidget>

class QRegularExpressionValidator;

class LoginWidget : public QWidget, public Ui::LoginWidget {
    Q_OBJECT
public:
    explicit LoginWidget(QWidget* parent = nullptr);

    // The screen name and password as last taken (see verifyInput).
    const QString& ScreenName() const { return _screenName; }
    const QString& Password() const { return _password; }
    // Twelve line feeds: what the password field shows for a stored password.
    static const QString& PasswordPlaceholder();

signals:
    void returnPressed();
    void inputDone(bool success);
    void inputVerified();
    void passwordReset();

public slots:
    bool checkDone();
    bool verifyInput();
    void requestPasswordReset();
    void updateAutomaticSigninStatus();
    void disableAutomaticStartup();

private:
    // Takes the screen name from its field, trimmed and lower-cased.
    void takeScreenName();

    QString _screenName;
    QString _password;
    QRegularExpressionValidator* _nameValidator;
    QRegularExpressionValidator* _passwordValidator;
    bool _autoStartSwitchedOff = false;
};
