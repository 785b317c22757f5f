#pragma once
// The preferences dialog: one tabbed form for the account, the computer, the
// music and photo sharing, what each friend may see, the proxy and a few
// advanced switches. Editing only sets change marks; OK checks every page
// without writing, asks once when a restart is needed, writes what was
// marked and then asks the main window for the restart the changes need.

#include "ui_OptionsDlg.h"

#include "BuddyList.h"
#include "BuddyState.h"

#include <QDialog>
#include <QString>
#include <QStringList>

class QAbstractButton;
class QTabWidget;
class DesktopAccountSession;
struct AccountAttributes;

class OptionsDlg : public QDialog, public Ui::OptionsDlg {
    Q_OBJECT
public:
    // A tab by identifier; the pages are found by object name, never by
    // index, because the dialog removes some of them.
    enum TabName : int {
        AccountTab = 100,
        ComputerTab = 101,
        MusicTab = 102,
        PhotoTab = 103,
        VideoTab = 104,
        UsersTab = 105,
        AdvancedTab = 106,
    };
    // What a change needs once written (bits of the restart mask).
    enum RestartBits : int { RestartConnections = 1, ResetDatabases = 2, RestartApplication = 4 };

    // The edits not yet written, each set by the slot of the same name.
    struct ChangeMarks {
        bool accountAttributesChanged = false;
        bool passwordChanged = false;
        bool computerNameChanged = false;
        bool preferencesChanged = false;
        bool advancePrefsChanged = false;
        bool rescanChanged = false;
        bool musicSharingChanged = false;
        bool photoSharingChanged = false;
        bool videoSharingChanged = false;
        bool proxySettingsChanged = false;
        bool userSharingChanged = false;
    };

    // `attributes` may be null (not signed in, or not known yet). The dialog
    // shows itself on `tab` (the first remaining page when that one is not
    // shown). With `applyWithoutRestart` a successful apply asks nothing and
    // signals nothing: the database reset, when needed, happens at once.
    OptionsDlg(QWidget* parent, DesktopAccountSession* userSession, BuddyStateList* buddies,
               const AccountAttributes* attributes, TabName tab, bool applyWithoutRestart);

    // Checks every page, asks, writes and signals; true when all of it was
    // written. The dialog is closed as accepted when a restart was signalled.
    bool applyChanges();
    // A page's check without writing; false after a message to the user.
    bool checkTab(int tab, int& restartMask);
    bool checkAccountTab();
    bool checkComputerTab(int& restartMask);
    bool checkAdvanceTab(int& restartMask);

    const ChangeMarks& Marks() const { return _marks; }
    // The friends rejected in the Users tab, in order.
    const QStringList& DeletionList() const { return _deletionList; }
    // One record per friend whose boxes changed: the share groups to be in.
    const BuddyList& SharingChangeList() const { return _sharingChangeList; }

signals:
    void restartUi(bool resetDb);
    void restartPeer(bool resetDb);

public slots:
    void accountAttributesChanged();
    void passwordChanged();
    void computerNameChanged();
    void preferencesChanged();
    void advancePrefsChanged();
    void rescanChanged();
    void musicSharingChanged(bool success);
    void photoSharingChanged(bool success);
    void videoSharingChanged(bool success);
    void proxySettingsChanged(bool success);
    void userSharingChanged();
    void addBuddyToDeletionList(QString name);
    void addBuddySharingChangeList(QString name, bool music, bool photo, bool video);
    void buttonClicked(QAbstractButton* button);

private:
    void showValues(const AccountAttributes* attributes);
    void fillUsersTab(const BuddyStateList& buddies);
    void connectEdits();
    // The checks of a sharing or proxy form: its verifyInput without writing.
    template <class Form>
    static bool checkForm(Form* form, int& restartMask);
    // Makes `page` current and shows the warning; false.
    bool refuse(QWidget* page, const QString& text);
    // The writes, in order; false when a form refused its input.
    bool writeChanges();
    bool menuBarChanged() const;
    bool connectionBoxesChanged() const;

    DesktopAccountSession* _userSession;
    const bool _applyWithoutRestart;
    ChangeMarks _marks;
    // The boxes' states at opening.
    bool _runInMenuBarAtOpening = false;
    bool _verboseLogAtOpening = false;
    bool _upnpAtOpening = false;
    bool _sonosAtOpening = false;
    bool _demoPeerAtOpening = false;
    QStringList _deletionList;
    BuddyList _sharingChangeList;
};

// The tab functions: pages by identifier through one process-wide map of
// identifiers to page object names, filled on first use.
void setGlobalTabMap();
// Removes the page of `tab`; false (an assertion trace) when there is none to remove.
bool deleteTabName(QTabWidget* tabWidget, OptionsDlg::TabName tab);
// The identifier of the page at `index`, or -1 (an assertion trace).
int findTabName(QTabWidget* tabWidget, int index);
// The index of the page of `tab`; 0 when it is not shown.
int findTabIndex(QTabWidget* tabWidget, OptionsDlg::TabName tab);
