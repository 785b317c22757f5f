#pragma once
// The setup wizard's pages. Each embeds one form and is complete exactly
// when the form's last check succeeded (setNextButton, fed by the form's
// inputDone); validating a page verifies its form, which stores what it
// accepted.

#include "ui_WizardIntro.h"

#include <QWizardPage>

class AdditionalInfoWidget;
class MusicSharingSettingsWidget;
class PhotoSharingSettingsWidget;
class SetupWizard;

class SetupWizardPage : public QWizardPage {
    Q_OBJECT
public:
    // `nextId`: the page Continue leads to, -1 for Done.
    SetupWizardPage(SetupWizard* wizard, const QString& title, int nextId);
    bool isComplete() const override { return m_complete; }
    int nextId() const override { return m_nextId; }
    // What the embedded form needs: the wizard's common size is made from
    // these. A form taller than the common size scrolls within its page.
    QSize minimumSizeHint() const override;

public slots:
    void setNextButton(bool success);

protected:
    // Lays `form` out as the page's only content, in a frameless scroll area.
    void embed(QWidget* form);

    SetupWizard* m_wizard;
    bool m_complete = false;

private:
    int m_nextId;
    QWidget* m_embedded = nullptr;
};

// Sign in to an account (Yes) or enter a new one (No); Continue hands the
// choice to the main window by closing the wizard.
class IntroPage : public SetupWizardPage {
    Q_OBJECT
public:
    explicit IntroPage(SetupWizard* wizard);
    bool validatePage() override;

    Ui::WizardIntro ui;

public slots:
    // The sign-in form's reset link: closes the wizard with the name, if any.
    void passwordReset();
};

// The computer name, and after an account creation display name and e-mail.
class AdditionalInfoPage : public SetupWizardPage {
    Q_OBJECT
public:
    AdditionalInfoPage(SetupWizard* wizard, bool afterSignIn);
    bool validatePage() override;

    AdditionalInfoWidget* m_form;
};

class MusicSharingPage : public SetupWizardPage {
    Q_OBJECT
public:
    explicit MusicSharingPage(SetupWizard* wizard);
    bool validatePage() override;

    MusicSharingSettingsWidget* m_form;
};

// Offers the photo library's events, albums and faces when its database is
// present and they could be listed.
class PhotoSharingPage : public SetupWizardPage {
    Q_OBJECT
public:
    explicit PhotoSharingPage(SetupWizard* wizard);
    bool validatePage() override;

    PhotoSharingSettingsWidget* m_form;
};
