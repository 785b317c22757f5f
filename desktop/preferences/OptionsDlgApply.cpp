// The preferences dialog's second stage: every page is checked without
// writing (collecting the restart mask), one confirmation is asked, the marked
// changes are written in a fixed order and the restart is signalled.

#include "OptionsDlg.h"

#include "AppUtils.h"
#include "ConfigManager.h"
#include "DesktopAccountSession.h"
#include "DesktopMessageBox.h"
#include "FormEntryCheck.h"
#include "VekTrace.h"

#include <QRegularExpression>

namespace {

VekUtf8String Utf8(const QString& text) { return VekUtf8String(text.toUtf8().toStdString()); }

bool WholeMatch(const char* pattern, const QString& text) {
    // The anchors make the pattern cover the whole text. Without them \S{6,32} would accept 40
    // characters by matching the first 32.
    return QRegularExpression(QRegularExpression::anchoredPattern(QString::fromLatin1(pattern)))
        .match(text)
        .hasMatch();
}

// Used by both the check and the write, so they agree on what automatic means; showValues() reads
// any interval above 30 as manual.
constexpr int kAutomaticRescanSeconds = 30;

}  // namespace

// ---- checks ----

template <class Form>
bool OptionsDlg::checkForm(Form* form, int& restartMask) {
    bool restartRequired = false;
    // The false asks for a check without writing; writeChanges() calls the same function with
    // true. A form can ask for a connection restart only, not for a database reset.
    if (!form->verifyInput(restartRequired, false))
        return false;
    if (restartRequired)
        restartMask |= RestartConnections;
    return true;
}

bool OptionsDlg::refuse(QWidget* page, const QString& text) {
    // The page comes to the front first, so the user sees the field the message is about. The
    // constant false lets a check return this call directly.
    ui_tabWidget->setCurrentWidget(page);
    DesktopMessageBox::Warning(this, text);
    return false;
}

bool OptionsDlg::checkTab(int tab, int& restartMask) {
    // The account and sharing pages are checked only when marked. The Computer and Advanced checks
    // test their marks themselves, and the Users page, falling under default, has nothing to
    // verify.
    switch (tab) {
    case AccountTab:
        return !(_marks.accountAttributesChanged || _marks.passwordChanged) || checkAccountTab();
    case ComputerTab:
        return checkComputerTab(restartMask);
    case MusicTab:
        return !_marks.musicSharingChanged || checkForm(ui_musicSharingWidget, restartMask);
    case PhotoTab:
        return !_marks.photoSharingChanged || checkForm(ui_photoSharingWidget, restartMask);
    case AdvancedTab:
        return checkAdvanceTab(restartMask);
    default:
        return true;
    }
}

bool OptionsDlg::checkAccountTab() {
    if (_marks.accountAttributesChanged) {
        const QString name = ui_fullName->text().trimmed();
        // An empty name is accepted; 64 characters pass and 65 are refused.
        if (!name.isEmpty() && !WholeMatch(".{1,64}", name))
            return refuse(ui_accountTab, tr("Names cannot exceed 64 characters"));
    }
    // Also for a password change alone: the service wants a valid address.
    const QString email = ui_emailAddress->text().trimmed();
    if (email.isEmpty() || !WholeMatch(FormEntryCheck::kEmailAddressPattern, email))
        return refuse(ui_accountTab, tr("A valid email address is required"));
    if (!_marks.passwordChanged)
        return true;

    const QString password = ui_newPassword->text().trimmed();
    const QString confirmation = ui_newPassword2->text().trimmed();
    // Both fields emptied again means no new password. Clearing the mark keeps writeChanges() from
    // sending an empty one, so this check has to run before the write.
    if (password.isEmpty() && confirmation.isEmpty()) {
        _marks.passwordChanged = false;
        return true;
    }
    if (password != confirmation)
        return refuse(ui_accountTab, tr("Passwords are not identical"));
    // \S also refuses a space inside the password, even when the length is right.
    if (!WholeMatch("\\S{6,32}", password))
        return refuse(ui_accountTab, tr("Passwords must be between 6 and 32 characters"));
    const QString screenName =
        _userSession != nullptr ? QString::fromStdString(_userSession->LoginParameters().screenName) : QString();
    // Tested in both directions and case-sensitively: for the screen name "maple", both "maple77"
    // and "xmaplex" are refused, and for "maplewood" so is "maplewo".
    if (password.contains(screenName) || screenName.contains(password))
        return refuse(ui_accountTab, tr("Screen name and password are too similar"));
    return true;
}

bool OptionsDlg::checkComputerTab(int& restartMask) {
    if (_marks.computerNameChanged) {
        const QString name = ui_computerName->text().trimmed();
        // The length is taken after trimming, and writeChanges() trims the same way, so the name
        // checked is the name stored.
        if (name.size() < 3 || name.size() > 32)
            return refuse(ui_computerTab, tr("Your computer name must be between 3 and 32 characters"));
        if (AppUtils::hasIllegalUnicode(name))
            return refuse(ui_computerTab, tr("spaces double-quotes & ' / : < > and @ are not "
                                             "allowed in computer names"));
        // A name typed back to the stored one clears the mark and costs no restart. A different
        // one adds 2 | 4 = 6: database reset and application restart.
        VekUtf8String stored;
        TheConfig->GetLocation(stored);
        if (QString::fromUtf8(stored.GetText(), stored.GetLength()) == name)
            _marks.computerNameChanged = false;
        else
            restartMask |= ResetDatabases | RestartApplication;
    }
    if (_marks.preferencesChanged) {
        // The logging box is on the Advanced tab; it counts here only together
        // with a box of this tab.
        if (connectionBoxesChanged())
            restartMask |= RestartConnections | RestartApplication;
        // Compared with the opening state, because the mark is also set by boxes that need no
        // restart, such as launch at login.
        if (menuBarChanged())
            restartMask |= RestartApplication;
    }
    return true;
}

bool OptionsDlg::checkAdvanceTab(int& restartMask) {
    // The proxy form goes first; if it refuses, the restart bits of the other settings are not
    // collected, as nothing will be applied.
    if (_marks.proxySettingsChanged && !checkForm(ui_proxySettingsWidget, restartMask))
        return false;
    // Only a real difference counts; a box clicked twice is back at its opening state.
    if (_marks.advancePrefsChanged && ui_enableDemoPeer->isChecked() != _demoPeerAtOpening)
        restartMask |= ResetDatabases | RestartApplication;
    if (_marks.rescanChanged) {
        const unsigned stored = TheConfig->GetServerRescanInterval();
        // Brought to seconds to match the stored value: 2 hours become 7200. Choosing manual and
        // returning to automatic with 30 stored adds no bit.
        const unsigned chosen = ui_automaticRescan->isChecked()
                                    ? kAutomaticRescanSeconds
                                    : static_cast<unsigned>(ui_rescanSpinbox->value()) * 3600;
        if (stored != chosen)
            restartMask |= RestartConnections;
    }
    return true;
}

bool OptionsDlg::menuBarChanged() const { return ui_runInMenuBar->isChecked() != _runInMenuBarAtOpening; }

bool OptionsDlg::connectionBoxesChanged() const {
    return ui_enableVerboseLog->isChecked() != _verboseLogAtOpening ||
           ui_enableUpnpNetBroadcast->isChecked() != _upnpAtOpening ||
           ui_emulateWindowsMediaConnect->isChecked() != _sonosAtOpening;
}

// ---- apply ----

bool OptionsDlg::applyChanges() {
    int restartMask = 0;
    // The visible page is checked first, so that a problem there is reported before the dialog
    // jumps to another page.
    const int current = ui_tabWidget->currentIndex();
    const int currentTab = findTabName(ui_tabWidget, current);
    if (currentTab == -1 || !checkTab(currentTab, restartMask))
        return false;
    for (int i = 0; i < ui_tabWidget->count(); ++i) {
        if (i == current)
            continue;
        const int tab = findTabName(ui_tabWidget, i);
        if (tab == -1 || !checkTab(tab, restartMask)) {
            // checkForm() does not change pages as refuse() does, so the refusing page is brought
            // up here.
            ui_tabWidget->setCurrentIndex(i);
            return false;
        }
    }

    if (!_applyWithoutRestart && restartMask != 0) {
        // An application restart includes the connections, so its question wins when both bits are
        // set, as in mask 5.
        const QString question =
            (restartMask & RestartApplication)
                ? tr("The application will restart itself to apply this change. Do you want to proceed?")
                : tr("Halvane Media will restart your connections to apply this change. Do you want to "
                     "proceed?");
        MessageBoxRequest request;
        request.kind = MessageKind::Warning;
        request.title = DesktopMessageBox::DefaultTitle();
        request.text = question;
        request.buttons = QMessageBox::Ok | QMessageBox::Cancel;
        request.defaultButton = QMessageBox::Ok;
        request.escapeButton = QMessageBox::Cancel;
        // Anything but OK, Escape included, returns before the first write, and the dialog stays
        // open with the edits in it.
        if (DesktopMessageBox::Show(this, request) != QMessageBox::Ok)
            return false;
    }

    if (!writeChanges())
        return false;
    TheConfig->ForceCacheRefresh();

    const bool resetDb = (restartMask & ResetDatabases) != 0;
    if (_applyWithoutRestart) {
        // In this mode no signal tells the main window to reset the databases, so it is done here,
        // after the new settings are written.
        if (resetDb)
            AppUtils::DeleteDBFiles();
        return true;
    }
    // One signal at most: mask 6 emits restartUi(true), mask 1 emits restartPeer(false). Mask 0
    // emits nothing and leaves the closing to buttonClicked().
    if (restartMask & RestartApplication) {
        emit restartUi(resetDb);
        accept();
    } else if (restartMask != 0) {
        emit restartPeer(resetDb);
        accept();
    }
    return true;
}

bool OptionsDlg::writeChanges() {
    // Writes go by the marks as the checks left them, so this must run after applyChanges() has
    // checked the pages. The input is read from the fields again, trimmed as in the checks.
    if (_marks.accountAttributesChanged && _userSession != nullptr)
        _userSession->SetNameAndEmail(ui_fullName->text().trimmed(), ui_emailAddress->text().trimmed());
    if (_marks.passwordChanged && _userSession != nullptr)
        _userSession->ChangePassword(ui_newPassword->text().trimmed().toUtf8().toStdString());
    if (_marks.computerNameChanged)
        TheConfig->SetLocation(Utf8(ui_computerName->text().trimmed()));
    if (_marks.preferencesChanged) {
        TheConfig->SetHidesUpdateNotifications(!ui_updateNotifCheckBox->isChecked());
        AppUtils::SetUiAutoStart(ui_launchAtLoginCheckBox->isChecked());
        TheConfig->SetUPnPLocalOnly(!ui_enableUpnpNetBroadcast->isChecked());
        TheConfig->SetEmulateWindowsMediaConnect(ui_emulateWindowsMediaConnect->isChecked());
        // Written only when changed; a failure is logged and the remaining writes go on.
        if (menuBarChanged() && !TheConfig->SetAppInDock(!ui_runInMenuBar->isChecked()))
            VEK_ERROR("Could not set config for SetAppInDock");
    }
    // Only needed as an argument: the restart mask was collected in the checks, so the value is
    // not read here.
    bool restartRequired = false;
    if (_marks.musicSharingChanged && !ui_musicSharingWidget->verifyInput(restartRequired, true))
        return false;
    if (_marks.photoSharingChanged && !ui_photoSharingWidget->verifyInput(restartRequired, true))
        return false;
    if (_marks.userSharingChanged && _userSession != nullptr) {
        // Deletions go before the group update, which is skipped when no friend's boxes changed.
        for (const QString& name : _deletionList)
            _userSession->DeleteRosterItem(name.toUtf8().toStdString());
        if (!_sharingChangeList.buddies.empty())
            _userSession->UpdateRosterGroups(_sharingChangeList);
    }
    if (_marks.proxySettingsChanged && !ui_proxySettingsWidget->verifyInput(restartRequired, true))
        return false;
    if (_marks.advancePrefsChanged) {
        TheConfig->SetHalvaneDemoEnabled(ui_enableDemoPeer->isChecked());
        // The level is written only when the box was changed, so a stored 0 or 2, which also shows
        // as verbose, is not turned into 1 by a click on the demo box.
        if (ui_enableVerboseLog->isChecked() != _verboseLogAtOpening)
            TheConfig->ChangeTraceLevel(ui_enableVerboseLog->isChecked() ? 1 : 3);
    }
    // Hours are stored as seconds, with the same remainder by 25 as in showValues(): 24 gives
    // 86400 and reads back as 24.
    if (_marks.rescanChanged)
        TheConfig->SetServerRescanInterval(
            ui_automaticRescan->isChecked() ? kAutomaticRescanSeconds
                                            : static_cast<unsigned>(ui_rescanSpinbox->value() % 25) * 3600);
    return true;
}

void OptionsDlg::buttonClicked(QAbstractButton* button) {
    // Decides by role, so any rejecting button closes the dialog without writing. When
    // applyChanges() returns false the dialog stays open for correction.
    switch (ui_buttonBox->buttonRole(button)) {
    case QDialogButtonBox::AcceptRole:
        if (applyChanges())
            accept();
        break;
    case QDialogButtonBox::ApplyRole:
        applyChanges();
        break;
    default:
        reject();
        break;
    }
}
