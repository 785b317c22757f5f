#pragma once
// The setup wizard's additional-information form: display name and e-mail
// after an account was created, and in every case the name of this computer,
// under which friends see it. The computer name is stored as the peer's
// location as soon as it is verified; name and e-mail stay in the form for
// the wizard to hand on. Follows the desktop's form pattern, with a
// verifyInput that takes no arguments.

#include "ui_AdditionalInfoWidget.h"

#include <QString>
#include <QWidget>

class QRegularExpressionValidator;

class AdditionalInfoWidget : public QWidget, public Ui::AdditionalInfoWidget {
    Q_OBJECT
public:
    explicit AdditionalInfoWidget(QWidget* parent = nullptr);

    // The entries as the last verifyInput took them, trimmed.
    const QString& FullName() const { return _fullName; }
    const QString& Email() const { return _email; }

signals:
    void returnPressed();
    void inputDone(bool success);
    void inputVerified();

public slots:
    // Complete with a computer name and, while the account box shows, an e-mail.
    bool checkDone();
    // Checks the e-mail and the computer name; the name becomes the location.
    bool verifyInput();

private:
    QString _fullName;
    QString _email;
    // Consulted by verifyInput only: typing stays unrestricted.
    QRegularExpressionValidator* _emailValidator;
};
