#pragma once
// Invites a person to become a friend: by screen name, with the media the
// user will share with them, sent at once through the account session; or,
// for people without an account, by e-mail, with a ready-made invitation
// handed to the user's mail program or copied to the clipboard. Run
// modally by the main window while the user is signed in.

#include "ui_InviteUserDlg.h"

#include <QDialog>
#include <QString>

class AccountSession;

class InviteUserDlg : public QDialog, public Ui::InviteUserDlg {
    Q_OBJECT
public:
    // What a screen name may be made of, as the line edit accepts it.
    static const char* const kScreenNamePattern;

    // `session` is required (a missing one is traced; the dialog then sends
    // nothing).
    InviteUserDlg(QWidget* parent, AccountSession* session);

    // The invitation of the e-mail and clipboard actions.
    const QString& InvitationText() const { return _invitation; }

public slots:
    void onInviteButtonClicked();
    void onEmailButtonClicked();
    void onClipboardButtonClicked();

private:
    QString ownScreenName() const;

    AccountSession* m_userSession;
    QString _invitation;
};
