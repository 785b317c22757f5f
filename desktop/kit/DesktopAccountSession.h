#pragma once
// The account session as the desktop's windows use it: the account layer's
// requests (AccountSession) on a Qt object, and the user's own name and
// e-mail address, which the main window shows as soon as they change. The
// shell's session (UserSession) derives from it and adds the sign-in; the
// feature windows need only this much of it.

#include "AccountSession.h"

#include <QObject>
#include <QString>

class DesktopAccountSession : public QObject, public AccountSession {
    Q_OBJECT
public:
    DesktopAccountSession() : AccountSession(nullptr) {}

    // Announces the user's full name and e-mail address, then stores both
    // with the account (an empty text clears that attribute).
    void SetNameAndEmail(const QString& name, const QString& email);

signals:
    void updateFullNameAndEmail(QString name, QString email);
};
