// The preferences dialog's construction, its change marks, the friend change
// lists of the Users tab and the tab functions.

#include "OptionsDlg.h"

#include "AccountManagerInterface.h"
#include "AppUtils.h"
#include "ConfigManager.h"
#include "DesktopAccountSession.h"
#include "VekTrace.h"

#include <QPushButton>

#include <algorithm>
#include <map>

namespace {

// Takes the length from the string itself instead of looking for a terminating zero.
QString Text(const VekUtf8String& text) { return QString::fromUtf8(text.GetText(), text.GetLength()); }

// Identifier → page object name; filled by setGlobalTabMap.
std::map<int, QString>& TabMap() {
    // A local static is built on first use, so the map does not depend on the initialization order
    // of other globals.
    static std::map<int, QString> map;
    return map;
}

void EnsureTabMap() {
    // Must run before any TabMap()[tab]: that lookup inserts an empty name for a missing key,
    // after which the map is no longer empty and would not be filled here any more.
    if (TabMap().empty())
        setGlobalTabMap();
}

}  // namespace

// ---- tab functions ----

void setGlobalTabMap() {
    static const std::pair<OptionsDlg::TabName, const char*> kPages[] = {
        {OptionsDlg::AccountTab, "ui_accountTab"},   {OptionsDlg::ComputerTab, "ui_computerTab"},
        {OptionsDlg::MusicTab, "ui_musicSharingTab"}, {OptionsDlg::PhotoTab, "ui_photoSharingTab"},
        {OptionsDlg::VideoTab, "ui_videoSharingTab"}, {OptionsDlg::UsersTab, "ui_usersTab"},
        {OptionsDlg::AdvancedTab, "ui_advancedTab"},
    };
    // Assigns by key, so calling this again rewrites the same entries and adds no duplicates.
    for (const auto& [tab, name] : kPages)
        TabMap()[tab] = QString::fromLatin1(name);
}

bool deleteTabName(QTabWidget* tabWidget, OptionsDlg::TabName tab) {
    EnsureTabMap();
    // An identifier without a page gets an empty name here, which the next test turns into the
    // assertion and false.
    const QString& name = TabMap()[tab];
    if (tabWidget != nullptr && !name.isEmpty()) {
        for (int i = 0; i < tabWidget->count(); ++i) {
            if (tabWidget->widget(i)->objectName() == name) {
                // removeTab() takes the page out of the tab widget but does not delete it, so the
                // fields on it stay valid for code that still reads or connects them.
                tabWidget->removeTab(i);
                return true;
            }
        }
        // A page removed earlier stays removed.
        return true;
    }
    VEK_ASSERT(false);
    return false;
}

int findTabName(QTabWidget* tabWidget, int index) {
    EnsureTabMap();
    // widget() gives null for an index out of range, which ends in -1 like a page without an
    // object name.
    const QWidget* page = tabWidget != nullptr ? tabWidget->widget(index) : nullptr;
    const QString name = page != nullptr ? page->objectName() : QString();
    if (!name.isEmpty()) {
        for (const auto& [tab, pageName] : TabMap())
            if (pageName == name)
                return tab;
    }
    VEK_ASSERT(false);
    return -1;
}

// Index 0 is also the result for a null widget or a removed page, so a caller cannot tell "first
// page" from "not found". The constructor relies on this to open on the first remaining page.
int findTabIndex(QTabWidget* tabWidget, OptionsDlg::TabName tab) {
    EnsureTabMap();
    const QString& name = TabMap()[tab];
    if (tabWidget == nullptr || name.isEmpty())
        return 0;
    for (int i = 0; i < tabWidget->count(); ++i)
        if (tabWidget->widget(i)->objectName() == name)
            return i;
    return 0;
}

// ---- construction ----

OptionsDlg::OptionsDlg(QWidget* parent, DesktopAccountSession* userSession, BuddyStateList* buddies,
                       const AccountAttributes* attributes, TabName tab, bool applyWithoutRestart)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint),
      _userSession(userSession),
      _applyWithoutRestart(applyWithoutRestart) {
    VEK_ASSERT(userSession && buddies);
    // Creates all ui_ widgets, so nothing before this line may touch them.
    setupUi(this);
    ui_musicSharingWidget->EnablePlayListSelection();
    ui_photoSharingWidget->EnableIPhotoItemsSelection();
    setWindowTitle(tr("Halvane Media Preferences"));
    showValues(attributes);

    // Hidden boxes still carry the values set by showValues(), and writeChanges() writes the media
    // connect box back with the others. Hiding it therefore keeps the stored setting.
    ui_emulateWindowsMediaConnect->hide();
    ui_automountWebDAV->hide();
    ui_languageGroupBox->hide();
    if (QPushButton* apply = ui_buttonBox->button(QDialogButtonBox::Apply))
        apply->hide();

    // The Users and Account pages need a signed-in session. Without one they are removed, and
    // applyChanges(), which walks the remaining pages, does not check them.
    if (_userSession != nullptr && _userSession->IsLoggedIn()) {
        fillUsersTab(buddies != nullptr ? *buddies : BuddyStateList());
    } else {
        deleteTabName(ui_tabWidget, UsersTab);
        deleteTabName(ui_tabWidget, AccountTab);
    }
    deleteTabName(ui_tabWidget, VideoTab);
    // Looked up only after the removals, because each removed page shifts the indexes of those
    // behind it.
    ui_tabWidget->setCurrentIndex(findTabIndex(ui_tabWidget, tab));

    ui_newPassword->setEchoMode(QLineEdit::Password);
    ui_newPassword2->setEchoMode(QLineEdit::Password);
    // Comes after showValues(), since textChanged and valueChanged also fire when the program sets
    // a value and would mark untouched fields as edited.
    connectEdits();

    // The dialog starts with no edits, whatever filling the form may have marked.
    _marks = ChangeMarks();
    resize(minimumSizeHint());
    show();
    raise();
    activateWindow();
}

void OptionsDlg::showValues(const AccountAttributes* attributes) {
    // Without attributes both fields stay as the form created them.
    if (attributes != nullptr) {
        ui_fullName->setText(QString::fromStdString(attributes->fullName));
        ui_emailAddress->setText(QString::fromStdString(attributes->email));
    }
    VekUtf8String location;
    TheConfig->GetLocation(location);
    ui_computerName->setText(Text(location));

    // The configuration stores the opposite of what this box says, as it does for the UPnP and
    // menu bar boxes; writeChanges() negates them again.
    ui_updateNotifCheckBox->setChecked(!TheConfig->GetHidesUpdateNotifications());
    ui_launchAtLoginCheckBox->setChecked(AppUtils::GetUiAutoStart());
    ui_enableUpnpNetBroadcast->setChecked(!TheConfig->GetUPnPLocalOnly());
    ui_emulateWindowsMediaConnect->setChecked(TheConfig->EmulateWindowsMediaConnect());
    ui_runInMenuBar->setChecked(!TheConfig->IsAppInDock());
    // clicked is emitted for the user's clicks, not for setChecked(). This box is connected here
    // and is therefore missing from the list in connectEdits().
    connect(ui_runInMenuBar, &QCheckBox::clicked, this, &OptionsDlg::preferencesChanged);
    // The opening states are read back from the boxes, so the checks later compare with what the
    // user saw. A box switched on and off again sets a mark but needs no restart.
    _upnpAtOpening = ui_enableUpnpNetBroadcast->isChecked();
    _sonosAtOpening = ui_emulateWindowsMediaConnect->isChecked();
    _runInMenuBarAtOpening = ui_runInMenuBar->isChecked();

    const int level = TheConfig->GetTraceLevel();
    // Levels 0 to 2 show as verbose, 3 and above or a negative level as not verbose.
    // writeChanges() stores 1 or 3, one value from each side.
    ui_enableVerboseLog->setChecked(level >= 0 && level <= 2);
    ui_enableDemoPeer->setChecked(TheConfig->GetHalvaneDemoEnabled());
    _verboseLogAtOpening = ui_enableVerboseLog->isChecked();
    _demoPeerAtOpening = ui_enableDemoPeer->isChecked();

    const unsigned interval = TheConfig->GetServerRescanInterval();
    // The interval is in seconds, and up to 30 means automatic. 7200 is manual and shows 7200 /
    // 3600 = 2 hours; 86400 shows 24. The remainder by 25 keeps the number within 0 to 24.
    const bool manual = interval > 30;
    ui_manualRescan->setChecked(manual);
    ui_automaticRescan->setChecked(!manual);
    // A value of 0 hours shows as the spin box's minimum.
    ui_rescanSpinbox->setValue(manual ? static_cast<int>((interval / 3600) % 25) : 1);
}

void OptionsDlg::fillUsersTab(const BuddyStateList& buddies) {
    VekUtf8String own;
    TheConfig->GetScreenName(own);
    const QString self = Text(own);
    ui_manageUsersList->Init();
    for (const BuddyState& buddy : buddies) {
        // The user's own entry is left out, as it is no friend to share with.
        if (buddy.name == self)
            continue;
        // Each of the three low bits of mediaBits becomes one flag: 5 (binary 101) gives true,
        // false, true.
        ui_manageUsersList->AddItem(buddy.name, false, (buddy.mediaBits & 1) != 0,
                                    (buddy.mediaBits & 2) != 0, (buddy.mediaBits & 4) != 0);
    }
    // Connected after the items are added, so filling the list records no changes. The last two
    // signals only collect names and groups; writeChanges() uses them only if itemListChanged has
    // set the sharing mark.
    connect(ui_manageUsersList, &ManageUsersWidget::itemListChanged, this, &OptionsDlg::userSharingChanged);
    connect(ui_manageUsersList, &ManageUsersWidget::itemUpdated, this, &OptionsDlg::addBuddySharingChangeList);
    connect(ui_manageUsersList, &ManageUsersWidget::itemRejected, this, &OptionsDlg::addBuddyToDeletionList);
}

void OptionsDlg::connectEdits() {
    connect(ui_fullName, &QLineEdit::textChanged, this, &OptionsDlg::accountAttributesChanged);
    connect(ui_emailAddress, &QLineEdit::textChanged, this, &OptionsDlg::accountAttributesChanged);
    connect(ui_newPassword, &QLineEdit::textChanged, this, &OptionsDlg::passwordChanged);
    connect(ui_newPassword2, &QLineEdit::textChanged, this, &OptionsDlg::passwordChanged);
    connect(ui_computerName, &QLineEdit::textChanged, this, &OptionsDlg::computerNameChanged);
    // These boxes share one mark, so a click on one of them makes writeChanges() write the whole
    // group of preferences.
    for (QCheckBox* box : {ui_launchAtLoginCheckBox, ui_updateNotifCheckBox, ui_enableUpnpNetBroadcast,
                           ui_emulateWindowsMediaConnect, ui_automountWebDAV})
        connect(box, &QCheckBox::clicked, this, &OptionsDlg::preferencesChanged);
    connect(ui_musicSharingWidget, &MusicSharingSettingsWidget::inputDone, this, &OptionsDlg::musicSharingChanged);
    connect(ui_photoSharingWidget, &PhotoSharingSettingsWidget::inputDone, this, &OptionsDlg::photoSharingChanged);
    connect(ui_proxySettingsWidget, &ProxySettingsWidget::inputDone, this, &OptionsDlg::proxySettingsChanged);
    connect(ui_enableDemoPeer, &QCheckBox::clicked, this, &OptionsDlg::advancePrefsChanged);
    connect(ui_enableVerboseLog, &QCheckBox::clicked, this, &OptionsDlg::advancePrefsChanged);
    connect(ui_automaticRescan, &QRadioButton::clicked, this, &OptionsDlg::rescanChanged);
    connect(ui_manualRescan, &QRadioButton::clicked, this, &OptionsDlg::rescanChanged);
    // Unlike the clicked signals above, this one also fires for values set by code.
    connect(ui_rescanSpinbox, &QSpinBox::valueChanged, this, &OptionsDlg::rescanChanged);
    connect(ui_buttonBox, &QDialogButtonBox::clicked, this, &OptionsDlg::buttonClicked);
}

// ---- change marks ----

void OptionsDlg::accountAttributesChanged() { _marks.accountAttributesChanged = true; }
// A mark means touched, not different: text typed and then restored leaves it set. The checks
// compare with stored or opening values where the difference matters.
void OptionsDlg::passwordChanged() { _marks.passwordChanged = true; }
void OptionsDlg::computerNameChanged() { _marks.computerNameChanged = true; }
void OptionsDlg::preferencesChanged() { _marks.preferencesChanged = true; }
void OptionsDlg::advancePrefsChanged() { _marks.advancePrefsChanged = true; }
void OptionsDlg::rescanChanged() { _marks.rescanChanged = true; }
// With |= a later unsuccessful input does not take back a mark that an earlier one set.
void OptionsDlg::musicSharingChanged(bool success) { _marks.musicSharingChanged |= success; }
void OptionsDlg::photoSharingChanged(bool success) { _marks.photoSharingChanged |= success; }
void OptionsDlg::videoSharingChanged(bool success) { _marks.videoSharingChanged |= success; }
// Any edit of the proxy counts, complete or not: the check then tells the user.
void OptionsDlg::proxySettingsChanged(bool) { _marks.proxySettingsChanged = true; }
void OptionsDlg::userSharingChanged() { _marks.userSharingChanged = true; }

// ---- friend changes ----

void OptionsDlg::addBuddySharingChangeList(QString name, bool music, bool photo, bool video) {
    // The record holds the complete set of groups, not a difference. With all three flags false it
    // is still kept, with an empty group list, so that leaving the last group is passed on too.
    Buddy buddy;
    buddy.name = name.toUtf8().toStdString();
    if (music)
        buddy.groups.push_back(AccountManagerInterface::MusicGroup);
    if (photo)
        buddy.groups.push_back(AccountManagerInterface::PhotoGroup);
    if (video)
        buddy.groups.push_back(AccountManagerInterface::VideoGroup);
    auto& list = _sharingChangeList.buddies;
    // One record per friend, the latest state winning: music alone, then music and photo, leaves a
    // single entry with both groups. Names are compared as UTF-8 bytes, the form in which the
    // records hold them.
    const auto known = std::find_if(list.begin(), list.end(),
                                    [&](const Buddy& entry) { return entry.name == buddy.name; });
    if (known != list.end())
        known->groups = std::move(buddy.groups);
    else
        list.push_back(std::move(buddy));
}

void OptionsDlg::addBuddyToDeletionList(QString name) {
    const std::string bytes = name.toUtf8().toStdString();
    auto& list = _sharingChangeList.buddies;
    const auto pending = std::find_if(list.begin(), list.end(),
                                      [&](const Buddy& entry) { return entry.name == bytes; });
    // A rejected friend needs no group update. writeChanges() deletes first and updates groups
    // afterwards, so a record left here would name a friend just removed.
    if (pending != list.end())
        list.erase(pending);
    _deletionList.append(name);
}
