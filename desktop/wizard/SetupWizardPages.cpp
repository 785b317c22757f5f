/*
 * Builds the wizard's pages and copies what their forms accept into the wizard's result members. A
 * form's check reports through inputDone to setNextButton, which sets whether the page may be
 * left; going on then runs validatePage, which calls the form's verifyInput and keeps the page
 * open when that fails. The intro closes the wizard from inside validatePage, while the later
 * pages follow the ids given to their constructors. Signals are connected before the first check
 * runs, since a result emitted earlier would be lost and leave the page incomplete.
 */
#include "SetupWizardPages.h"

#include "AdditionalInfoWidget.h"
#include "ConfigManager.h"
#include "IPhotoSqlImporter.h"
#include "MusicSharingSettingsWidget.h"
#include "PhotoSharingSettingsWidget.h"
#include "SetupWizard.h"
#include "VekTrace.h"

#include <QGridLayout>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// The sharing forms of the wizard use the platform's folder chooser.
constexpr bool kNativeFolderChooser = true;

// Empty also when there is no configuration object, in which case the intro starts on the
// new-account choice.
QString configuredScreenName() {
    VekUtf8String name;
    if (TheConfig)
        TheConfig->GetScreenName(name);
    return QString::fromStdString(name.ToStdString());
}

}  // namespace

SetupWizardPage::SetupWizardPage(SetupWizard* wizard, const QString& title, int nextId)
    : QWizardPage(wizard), m_wizard(wizard), m_nextId(nextId) {
    setTitle(title);
}

void SetupWizardPage::setNextButton(bool success) {
    // Stored before the signal, because QWizard answers completeChanged by asking isComplete(),
    // which returns this member.
    m_complete = success;
    emit completeChanged();
}

void SetupWizardPage::embed(QWidget* form) {
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    // Lets the holder follow the width of the page; otherwise it would stay at its own size hint.
    scroll->setWidgetResizable(true);
    // The form keeps its own height at the top of the page, the room left
    // stays below it: stretched to the page, a form's few rows would stand
    // far apart.
    auto* holder = new QWidget(scroll);
    auto* column = new QVBoxLayout(holder);
    column->setContentsMargins(0, 0, 0, 0);
    // The form was made as a child of the page; the layout moves it under the holder, which the
    // scroll area then owns.
    column->addWidget(form);
    column->addStretch(1);
    scroll->setWidget(holder);
    auto* layout = new QGridLayout(this);
    layout->addWidget(scroll, 0, 0);
    m_embedded = form;
}

// Asks the form itself, since a scroll area's own hint says little about its content. A form
// hinting 400x300 with a set minimum of 420x200 gives 420x300; with margins of 10 on each side the
// page reports 440x320. A page that never called embed(), such as the intro, gets the base class's
// hint.
QSize SetupWizardPage::minimumSizeHint() const {
    if (m_embedded == nullptr || layout() == nullptr)
        return QWizardPage::minimumSizeHint();
    const QSize form = m_embedded->minimumSizeHint().expandedTo(m_embedded->minimumSize());
    return form.grownBy(layout()->contentsMargins());
}

// ---- intro ----

IntroPage::IntroPage(SetupWizard* wizard)
    : SetupWizardPage(wizard, tr("Welcome to the Setup Wizard"), SetupWizard::Page_Intro) {
    ui.setupUi(this);
    connect(ui.ui_yesButton, &QRadioButton::clicked, ui.groupBox_3, &QWidget::show);
    connect(ui.ui_yesButton, &QRadioButton::clicked, ui.groupBox, &QWidget::hide);
    connect(ui.ui_noButton, &QRadioButton::clicked, ui.groupBox, &QWidget::show);
    connect(ui.ui_noButton, &QRadioButton::clicked, ui.groupBox_3, &QWidget::hide);
    // Both forms feed the same m_complete, which holds just the latest result, so a switch between
    // Yes and No must check the newly shown form again.
    connect(ui.ui_yesButton, &QRadioButton::clicked, ui.ui_loginWidget, &LoginWidget::checkDone);
    connect(ui.ui_noButton, &QRadioButton::clicked, ui.ui_createAccountWidget,
            &CreateAccountWidget::checkDone);
    connect(ui.ui_loginWidget, &LoginWidget::inputDone, this, &SetupWizardPage::setNextButton);
    connect(ui.ui_createAccountWidget, &CreateAccountWidget::inputDone, this,
            &SetupWizardPage::setNextButton);
    connect(ui.ui_loginWidget, &LoginWidget::passwordReset, this, &IntroPage::passwordReset);

    // click() emits clicked and so runs the connections above, setting the visible box and the
    // first check together; setChecked() would emit only toggled and leave both undone.
    if (configuredScreenName().isEmpty())
        ui.ui_noButton->click();
    else
        ui.ui_yesButton->click();
}

// The members are written only after verifyInput succeeds, so a refused answer changes nothing in
// the wizard. Because reject() closes it, exec() returns Rejected even for accepted answers: the
// caller has to look at the members, not at that result.
bool IntroPage::validatePage() {
    if (ui.ui_yesButton->isChecked()) {
        if (!ui.ui_loginWidget->verifyInput())
            return false;
        m_wizard->m_newAccount = false;
        m_wizard->m_screenName = ui.ui_loginWidget->ScreenName();
        m_wizard->m_password = ui.ui_loginWidget->Password();
    } else {
        if (!ui.ui_createAccountWidget->verifyInput())
            return false;
        m_wizard->m_newAccount = true;
        m_wizard->m_screenName = ui.ui_createAccountWidget->ScreenName();
        m_wizard->m_password = ui.ui_createAccountWidget->Password();
    }
    // The intro never leads on: the main window signs in with the answers.
    m_wizard->reject();
    return true;
}

// Skips verifyInput and leaves m_password alone; m_passwordReset is what tells this ending from a
// sign-in. " Bob " is handed over as "bob", while a name of blanks only leaves the wizard open.
void IntroPage::passwordReset() {
    // As the sign-in form takes a name.
    const QString name = ui.ui_loginWidget->ui_screenName->text().trimmed().toLower();
    if (name.isEmpty())
        return;
    m_wizard->m_passwordReset = true;
    m_wizard->m_screenName = name;
    m_wizard->reject();
}

// ---- additional information ----

AdditionalInfoPage::AdditionalInfoPage(SetupWizard* wizard, bool afterSignIn)
    : SetupWizardPage(wizard,
                      afterSignIn ? tr("Successful Login") : tr("Account Successfully Created"),
                      SetupWizard::Page_MusicSharing),
      m_form(new AdditionalInfoWidget(this)) {
    embed(m_form);
    if (afterSignIn)
        m_form->ui_accountInfoBox->hide();
    activateWindow();
    connect(m_form, &AdditionalInfoWidget::inputDone, this, &SetupWizardPage::setNextButton);
    m_form->checkDone();
}

bool AdditionalInfoPage::validatePage() {
    if (!m_form->verifyInput())
        return false;
    m_wizard->m_fullName = m_form->FullName();
    m_wizard->m_email = m_form->Email();
    return true;
}

// ---- sharing ----

MusicSharingPage::MusicSharingPage(SetupWizard* wizard)
    : SetupWizardPage(wizard, tr("Music Sharing Settings"), SetupWizard::Page_PhotoSharing),
      m_form(new MusicSharingSettingsWidget(this, kNativeFolderChooser)) {
    // The wizard never shows the playlist group: the minimum the form took
    // with it would push the three choices into a scroll bar.
    m_form->setMinimumSize(0, 0);
    embed(m_form);
    connect(m_form, &MusicSharingSettingsWidget::inputDone, this, &SetupWizardPage::setNextButton);
    m_form->checkDone();
}

// The form's restart answer is dropped here; only the returned bool decides whether the page may
// be left.
bool MusicSharingPage::validatePage() {
    bool restartRequired = false;
    return m_form->verifyInput(restartRequired, true);
}

PhotoSharingPage::PhotoSharingPage(SetupWizard* wizard)
    : SetupWizardPage(wizard, tr("Photo Sharing Settings"), -1),
      m_form(new PhotoSharingSettingsWidget(this, kNativeFolderChooser)) {
    // As on the music page: the form's minimum was taken with its library
    // lists shown; when they are, the page scrolls.
    m_form->setMinimumSize(0, 0);
    embed(m_form);
    // The estimate runs only when a library is present, and the selection is enabled before
    // checkDone, so the first check already sees the form in its final state.
    if (IPhotoSqlImporter::IsLibraryPresent() && IPhotoSqlImporter::EstimateInitialCollections())
        m_form->EnableIPhotoItemsSelection();
    connect(m_form, &PhotoSharingSettingsWidget::inputDone, this, &SetupWizardPage::setNextButton);
    m_form->checkDone();
}

bool PhotoSharingPage::validatePage() {
    bool restartRequired = false;
    return m_form->verifyInput(restartRequired, true);
}
