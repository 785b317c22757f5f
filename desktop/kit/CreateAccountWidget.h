#pragma once
// The account-creation form: a new screen name and its password, typed
// twice. It sits on the sign-in dialog's second tab and on the setup
// wizard's first page, and follows the desktop's form pattern. The service
// decides later whether the name is free; the form only refuses names that
// hold one of the reserved words, unless the user ends the name with "*".

#include "ui_CreateAccountWidget.h"

#include <QString>
#include <QWidget>

class QRegularExpressionValidator;

class CreateAccountWidget : public QWidget, public Ui::CreateAccountWidget {
    Q_OBJECT
public:
    explicit CreateAccountWidget(QWidget* parent = nullptr);

    // The entries as verifyInput last read them.
    const QString& ScreenName() const { return _screenName; }
    const QString& Password() const { return _password; }

signals:
    void returnPressed();
    void inputDone(bool success);
    void inputVerified();

public slots:
    bool checkDone();
    bool verifyInput();

private:
    QString _screenName;
    QString _password;
    QRegularExpressionValidator* _nameValidator;
    QRegularExpressionValidator* _passwordValidator;
};
