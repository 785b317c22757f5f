// The preferences dialog in a main window offscreen, with the recording
// account provider: the form as built, the tab functions, the pages shown
// signed in and out, the values at opening, the restart table (questions
// answered through the scripted boxes), the checks of the account and
// computer pages, the friend changes of the Users tab and their call order,
// and the dialog opened from the main window.

#include "OptionsDlg.h"

#include "AccountManager.h"
#include "AppUtils.h"
#include "DesktopTestSupport.h"
#include "ExpectAssertion.h"
#include "MainWindow.h"
#include "RecordingProvider.h"

#include <QApplication>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabBar>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// The signed-in user. The name also stands in the friend list, where the Users tab has to leave it
// out, and inside "my-una-pw", which the password check has to refuse.
const char kSelf[] = "una";
// The computer name in force before each edit; a test that expects no write compares with it
// afterwards.
const char kStoredLocation[] = "Attic";
const char kAppRestart[] = "The application will restart itself to apply this change. Do you want to proceed?";
const char kConnectionsRestart[] =
    "Halvane Media will restart your connections to apply this change. Do you want to proceed?";

QStringList BoxTexts(const ScriptedMessageBoxes& boxes) {
    QStringList texts;
    for (const MessageBoxRequest& request : boxes.Requests())
        texts.append(request.text);
    return texts;
}

// GetLocation fills an argument instead of returning the name, so this wraps it for use inside a
// comparison.
std::string Location() {
    VekUtf8String location;
    TheConfig->GetLocation(location);
    return location.ToStdString();
}

// The page object names of the tab widget, in order.
std::vector<std::string> Pages(const QTabWidget* tabs) {
    // Object names identify a page even after others were removed, when its index has shifted.
    std::vector<std::string> pages;
    for (int i = 0; i < tabs->count(); ++i)
        pages.push_back(tabs->widget(i)->objectName().toStdString());
    return pages;
}

class OptionsDlgTest : public ::testing::Test {
protected:
    OptionsDlgTest()
        : config(9, 9),
          manager([this](AccountManagementProviderCallbacks& made) {
              auto recording = std::make_unique<RecordingProvider>(made);
              provider = recording.get();
              return recording;
          }),
          traceLevel(TheConfig->GetTraceLevel()) {
        // Set before the window is built, so whatever asks for the instance from then on gets this
        // manager. The destructor clears it again, as the pointer would outlive the fixture.
        AccountManager::_sInstance = &manager;
        TheConfig->SetLocation(VekUtf8String(kStoredLocation));
        TheConfig->SetScreenName(VekUtf8String(kSelf));
        window = std::make_unique<MainWindow>(nullptr, QString());
        // The sign-in sequence's own dialogs play no part here.
        QApplication::processEvents();
        // The events above run first, so dialogs opened from queued events exist by now and are
        // deleted too.
        qDeleteAll(window->findChildren<QDialog*>());
        // The first run's setup turns the autostart entry on.
        AppUtils::SetUiAutoStart(false);
        // The number sets the sharing boxes of the row: alice with 1 has music, bob with 3 has
        // music and photo, carol with 0 has neither.
        buddies = {OnlineFriend(kSelf, 3), OnlineFriend("alice", 1), OnlineFriend("bob", 3),
                   OnlineFriend("carol", 0)};
    }
    // The dialog goes before the window because it was given pointers to the window and its
    // session. The manager stays reachable until the window is gone, and the trace level is put
    // back last, after anything that could still change it.
    ~OptionsDlgTest() override {
        dialog.reset();
        window.reset();
        AccountManager::_sInstance = nullptr;
        TheConfig->ChangeTraceLevel(static_cast<unsigned>(traceLevel));
    }

    // Plays both sides of a sign-in: the request, then the success report called directly instead
    // of waiting for one. A failed ASSERT ends this helper but not the test that called it.
    void SignIn() {
        AccountLoginParameters parameters;
        parameters.screenName = kSelf;
        parameters.password = "pw";
        window->m_userSession.Login(parameters);
        window->m_userSession.OnLoggedIn(0x0100007f);
        ASSERT_TRUE(window->IsSignedIn());
    }
    // Builds a new dialog in place of the last one, so a reference from an earlier call is dead
    // afterwards. Fresh spies start each opening at a count of zero, and since they are attached
    // after construction they miss anything emitted while the dialog fills its fields.
    OptionsDlg& Open(OptionsDlg::TabName tab, const AccountAttributes* attributes = nullptr,
                     bool applyWithoutRestart = false) {
        dialog = std::make_unique<OptionsDlg>(window.get(), &window->m_userSession, &buddies, attributes,
                                              tab, applyWithoutRestart);
        uiRestarts = std::make_unique<QSignalSpy>(dialog.get(), &OptionsDlg::restartUi);
        peerRestarts = std::make_unique<QSignalSpy>(dialog.get(), &OptionsDlg::restartPeer);
        return *dialog;
    }
    // Goes through the real button, so the checks, the question, the writes and the closing all
    // run as they do for a user.
    void PressOk() { dialog->ui_buttonBox->button(QDialogButtonBox::Ok)->click(); }
    QWidget* CurrentPage() const { return dialog->ui_tabWidget->currentWidget(); }
    // The account operations that reached the provider, without the
    // sign-in's own: a look-up queued behind them marks when all have arrived.
    std::vector<std::string> AccountWrites() {
        // Call this once per test: a marker left in the log by an earlier call would end the wait
        // at once, before later writes have arrived.
        window->m_userSession.FindAccountsByScreenName("marker");
        // An EXPECT, because ASSERT macros return without a value and cannot be used in a function
        // that returns one.
        EXPECT_TRUE(ProviderSaw("FindAccountsByScreenName:marker"));
        std::vector<std::string> writes;
        for (const std::string& event : provider->log.Events()) {
            // rfind with position 0 matches at the start of the event alone, so it works as a
            // prefix test. Events of other kinds, such as the marker itself, are dropped, and the
            // order of arrival is kept.
            for (const char* kind : {"StoreAccountAttributes:", "ChangePassword:", "DeleteRosterItem:",
                                     "UpdateRosterGroups:"})
                if (event.rfind(kind, 0) == 0)
                    writes.push_back(event);
        }
        return writes;
    }
    // Handles pending events on each try, so that work queued to this thread can go on while the
    // test waits. Gives false if the event has not shown up when the wait ends.
    bool ProviderSaw(const std::string& event) {
        return WaitUntil([&] {
            QApplication::processEvents();
            return provider->log.Has(event);
        });
    }

    // Declared first, so the configuration exists before the other members are initialised,
    // traceLevel among them, and is destroyed after them.
    DesktopTestConfig config;
    // Declared before the manager on purpose: its null initialiser has then already run when the
    // factory sets it, even if the manager calls the factory from its constructor. The pointer
    // does not own the provider, which was handed to the manager.
    RecordingProvider* provider = nullptr;
    AccountManager manager;
    // The level found at the start, read through TheConfig and so dependent on config being built
    // first.
    const int traceLevel;
    std::unique_ptr<MainWindow> window;
    // Each dialog gets the address of this list, not a copy, so the list has to live longer than
    // the dialog.
    BuddyStateList buddies;
    std::unique_ptr<OptionsDlg> dialog;
    std::unique_ptr<QSignalSpy> uiRestarts;
    std::unique_ptr<QSignalSpy> peerRestarts;
};

// ---- the form ----

TEST_F(OptionsDlgTest, TheFormShowsEveryPageWholeAndTakesWhatAUserTypesWithinItsLimits) {
    // Works on the bare form in a plain dialog, so what is checked here comes from the form and
    // not from code in the dialog class.
    QDialog host;
    Ui::OptionsDlg form;
    form.setupUi(&host);
    EXPECT_EQ(host.windowTitle(), "Halvane Media - Options");
    EXPECT_EQ(form.ui_runInMenuBar->text(),
              "Run Halvane Media in the system tray instead of the taskbar\n(new messages are announced "
              "by the tray icon)");
    // Text clipping and tab positions depend on the real size, which a window has once it has been
    // shown.
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));

    // Every page's title is on the tab bar without scrolling, and every text
    // of every page shows whole at the size the dialog opens with.
    QTabWidget* tabs = form.ui_tabWidget;
    QStringList titles;
    for (int i = 0; i < tabs->count(); ++i)
        titles.append(tabs->tabText(i));
    EXPECT_EQ(titles.join(','), "Account,Computer,Music,Photo,Video,Users,Advanced");
    EXPECT_EQ(tabs->currentIndex(), 0);
    for (int i = 0; i < tabs->count(); ++i) {
        SCOPED_TRACE(tabs->tabText(i).toStdString());
        EXPECT_TRUE(tabs->tabBar()->rect().contains(tabs->tabBar()->tabRect(i)));
        // Each page is brought to the front before it is measured, since a page in the background
        // may not have been laid out yet.
        tabs->setCurrentIndex(i);
        EXPECT_EQ(ClippedTexts(&host), std::vector<std::string>{});
    }
    tabs->setCurrentIndex(0);

    // The account fields keep the first 64 characters a user types.
    const QString typed(70, QLatin1Char('x'));
    // Seventy characters are sent to each field, six more than fit, and the first 64 must remain.
    // Clearing afterwards leaves the form empty for the steps below.
    for (QLineEdit* field : {form.ui_fullName, form.ui_emailAddress, form.ui_newPassword, form.ui_newPassword2}) {
        field->setFocus();
        QTest::keyClicks(field, typed);
        EXPECT_EQ(field->text(), typed.left(64)) << field->objectName().toStdString();
        field->clear();
    }
    // A label's shortcut leads to its field.
    EXPECT_EQ(form.ui_nameLabel->buddy(), form.ui_fullName);
    EXPECT_EQ(form.label_9->buddy(), form.ui_computerName);
    EXPECT_TRUE(form.ui_buttonBox->button(QDialogButtonBox::Apply) != nullptr);

    // The spin box holds to 1..24.
    EXPECT_EQ(form.ui_rescanSpinbox->value(), 1);
    // setValue clamps instead of refusing: 0 becomes 1 and 30 becomes 24.
    form.ui_rescanSpinbox->setValue(0);
    EXPECT_EQ(form.ui_rescanSpinbox->value(), 1);
    form.ui_rescanSpinbox->setValue(30);
    EXPECT_EQ(form.ui_rescanSpinbox->value(), 24);

    // The two rescan choices exclude each other.
    form.ui_automaticRescan->click();
    // The automatic choice was clicked just before, so it is sure to be ticked when this click has
    // to clear it.
    form.ui_manualRescan->click();
    EXPECT_FALSE(form.ui_automaticRescan->isChecked());

    // Tab order: from the first field on, the focus chain meets the controls
    // in the order of the list (the tab widget holds them all, so Qt places
    // it by its pages).
    const std::vector<QWidget*> order = {
        form.ui_tabWidget, form.ui_fullName, form.ui_emailAddress, form.ui_newPassword, form.ui_newPassword2,
        form.ui_buttonBox, form.ui_computerName, form.ui_updateNotifCheckBox, form.ui_launchAtLoginCheckBox,
        form.ui_enableUpnpNetBroadcast, form.ui_emulateWindowsMediaConnect, form.ui_automountWebDAV,
        form.ui_runInMenuBar, form.ui_languageDropDown, form.ui_manageUsersList, form.ui_enableVerboseLog,
        form.ui_enableDemoPeer, form.ui_automaticRescan, form.ui_manualRescan, form.ui_rescanSpinbox};
    std::vector<QWidget*> met;
    QWidget* step = form.ui_fullName;
    // The focus chain is a ring that also passes through labels, pages and inner parts of
    // controls. The loop walks it once round from the full name field and keeps each listed
    // control the first time it is met; the tab widget, at the head of the list, is left out of
    // the comparison.
    do {
        if (std::find(order.begin() + 1, order.end(), step) != order.end() &&
            std::find(met.begin(), met.end(), step) == met.end())
            met.push_back(step);
        step = step->nextInFocusChain();
    } while (step != form.ui_fullName);
    EXPECT_EQ(met, std::vector<QWidget*>(order.begin() + 1, order.end()));

    // Return in each account field moves on to the next one.
    host.show();
    host.activateWindow();
    // hasFocus() is true only in the active window, so the focus checks below mean nothing before
    // activation.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&host));
    const std::pair<QLineEdit*, QLineEdit*> chain[] = {{form.ui_fullName, form.ui_emailAddress},
                                                       {form.ui_emailAddress, form.ui_newPassword},
                                                       {form.ui_newPassword, form.ui_newPassword2}};
    for (const auto& [from, to] : chain) {
        from->setFocus();
        // The dialog has a default button as well, so the key must be used by the field to move
        // the focus and not end in closing the form.
        QTest::keyClick(from, Qt::Key_Return);
        EXPECT_TRUE(to->hasFocus()) << from->objectName().toStdString();
    }
}

// ---- tab functions ----

TEST_F(OptionsDlgTest, TabFunctionsFindPagesByObjectNameWhateverTheirIndex) {
    QDialog host;
    Ui::OptionsDlg form;
    form.setupUi(&host);
    QTabWidget* tabs = form.ui_tabWidget;
    EXPECT_EQ(findTabIndex(tabs, OptionsDlg::AdvancedTab), 6);
    EXPECT_EQ(findTabName(tabs, 3), OptionsDlg::PhotoTab);
    EXPECT_TRUE(deleteTabName(tabs, OptionsDlg::AccountTab));
    EXPECT_TRUE(deleteTabName(tabs, OptionsDlg::VideoTab));
    // Two of the pages in front of it are gone, so index 6 has become 4; a stored index would now
    // point elsewhere.
    EXPECT_EQ(findTabIndex(tabs, OptionsDlg::AdvancedTab), 4);
    EXPECT_EQ(findTabName(tabs, 0), OptionsDlg::ComputerTab);
    // A removed page, an identifier without page and no widget: index 0.
    EXPECT_EQ(findTabIndex(tabs, OptionsDlg::VideoTab), 0);
    EXPECT_EQ(findTabIndex(tabs, static_cast<OptionsDlg::TabName>(99)), 0);
    EXPECT_EQ(findTabIndex(nullptr, OptionsDlg::UsersTab), 0);
    {
        // Unlike findTabIndex above, the deletions and the look-ups by index trace an assertion
        // when they fail.
        ExpectAssertion expected("<false>");
        EXPECT_FALSE(deleteTabName(nullptr, OptionsDlg::UsersTab));
        EXPECT_FALSE(deleteTabName(tabs, static_cast<OptionsDlg::TabName>(98)));
        // The look-up goes by object name, so renaming a page takes it out of the map although it
        // is still in the widget.
        tabs->widget(1)->setObjectName(QStringLiteral("ui_somethingElse"));
        EXPECT_EQ(findTabName(tabs, 1), -1);
        EXPECT_EQ(findTabName(tabs, 40), -1);
        // Two deletions, without a widget and with an unknown identifier, and two look-ups, of a
        // renamed page and of an index past the end, make four traces.
        EXPECT_EQ(expected.Seen(), 4);
    }
}

// ---- opening ----

TEST_F(OptionsDlgTest, SignedOutOnlyComputerMusicPhotoAndAdvancedAreShown) {
    // Users, Account and Video have no page while signed out, so asking for one lands on the first
    // page left, the computer page. Photo and Advanced open as asked.
    const struct {
        OptionsDlg::TabName asked;
        const char* shown;
    } cases[] = {
        {OptionsDlg::UsersTab, "ui_computerTab"},      {OptionsDlg::AccountTab, "ui_computerTab"},
        {OptionsDlg::VideoTab, "ui_computerTab"},      {OptionsDlg::PhotoTab, "ui_photoSharingTab"},
        {OptionsDlg::AdvancedTab, "ui_advancedTab"},
    };
    for (const auto& c : cases) {
        Open(c.asked);
        EXPECT_EQ(Pages(dialog->ui_tabWidget),
                  (std::vector<std::string>{"ui_computerTab", "ui_musicSharingTab", "ui_photoSharingTab",
                                            "ui_advancedTab"}));
        EXPECT_EQ(CurrentPage()->objectName().toStdString(), c.shown) << c.asked;
    }
    EXPECT_EQ(dialog->windowTitle(), "Halvane Media Preferences");
    // Open() never calls show(), so the dialog must have shown itself while it was built.
    EXPECT_TRUE(dialog->isVisible());
}

TEST_F(OptionsDlgTest, SignedInTheAccountAndUsersPagesAreShownAndVideoNever) {
    SignIn();
    // The same fallback as when signed out, but the first page is now the account page. Video has
    // no page here either, and neither does the cast value.
    const struct {
        OptionsDlg::TabName asked;
        const char* shown;
    } cases[] = {
        {OptionsDlg::UsersTab, "ui_usersTab"},
        {OptionsDlg::AccountTab, "ui_accountTab"},
        {OptionsDlg::VideoTab, "ui_accountTab"},
        {static_cast<OptionsDlg::TabName>(7), "ui_accountTab"},
    };
    for (const auto& c : cases) {
        Open(c.asked);
        EXPECT_EQ(Pages(dialog->ui_tabWidget),
                  (std::vector<std::string>{"ui_accountTab", "ui_computerTab", "ui_musicSharingTab",
                                            "ui_photoSharingTab", "ui_usersTab", "ui_advancedTab"}));
        EXPECT_EQ(CurrentPage()->objectName().toStdString(), c.shown) << c.asked;
    }
    EXPECT_TRUE(dialog->ui_emulateWindowsMediaConnect->isHidden());
    EXPECT_TRUE(dialog->ui_automountWebDAV->isHidden());
    EXPECT_TRUE(dialog->ui_languageGroupBox->isHidden());
    EXPECT_FALSE(dialog->ui_runInMenuBar->isHidden());
    // The button is part of the form but is hidden from the user; another test still clicks it
    // from code.
    EXPECT_TRUE(dialog->ui_buttonBox->button(QDialogButtonBox::Apply)->isHidden());
    EXPECT_EQ(dialog->ui_newPassword->echoMode(), QLineEdit::Password);
    EXPECT_EQ(dialog->ui_newPassword2->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(dialog->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(dialog->windowFlags() & Qt::WindowMaximizeButtonHint);
}

TEST_F(OptionsDlgTest, ValuesAtOpeningComeFromTheStoredSettingsAndSetNoMark) {
    SignIn();
    // The first three settings are stored the other way round from their boxes: hiding
    // notifications clears the notification box, "local only" clears the broadcast box, and being
    // in the dock clears the menu bar box. A mix of values makes a missing inversion show up.
    TheConfig->SetHidesUpdateNotifications(true);
    TheConfig->SetUPnPLocalOnly(false);
    TheConfig->SetAppInDock(false);
    TheConfig->SetHalvaneDemoEnabled(true);
    // The logging box is ticked for a level below 3, so 2 counts as verbose and the 3 set further
    // down does not.
    TheConfig->ChangeTraceLevel(2);
    // The letters outside ASCII show that the name is read as UTF-8 and not byte by byte.
    const AccountAttributes attributes{"una@test.example", "Una Ångström"};
    Open(OptionsDlg::AccountTab, &attributes);
    EXPECT_EQ(dialog->ui_fullName->text(), "Una Ångström");
    EXPECT_EQ(dialog->ui_emailAddress->text(), "una@test.example");
    EXPECT_EQ(dialog->ui_computerName->text(), kStoredLocation);
    EXPECT_FALSE(dialog->ui_updateNotifCheckBox->isChecked());
    EXPECT_FALSE(dialog->ui_launchAtLoginCheckBox->isChecked());
    EXPECT_TRUE(dialog->ui_enableUpnpNetBroadcast->isChecked());
    EXPECT_TRUE(dialog->ui_runInMenuBar->isChecked());
    EXPECT_TRUE(dialog->ui_enableDemoPeer->isChecked());
    EXPECT_TRUE(dialog->ui_enableVerboseLog->isChecked());
    // Putting the stored values into the fields also changes them, and that must not count as an
    // edit, or OK on an untouched dialog would ask for a restart.
    const OptionsDlg::ChangeMarks& marks = dialog->Marks();
    EXPECT_FALSE(marks.accountAttributesChanged || marks.computerNameChanged || marks.preferencesChanged ||
                 marks.advancePrefsChanged || marks.rescanChanged || marks.musicSharingChanged ||
                 marks.photoSharingChanged || marks.proxySettingsChanged || marks.userSharingChanged);

    // Stored values are read when a dialog opens, so a second one has to be opened to see the new
    // level.
    TheConfig->ChangeTraceLevel(3);
    Open(OptionsDlg::AdvancedTab);
    EXPECT_FALSE(dialog->ui_enableVerboseLog->isChecked());
}

TEST_F(OptionsDlgTest, TheStoredRescanIntervalChoosesAutomaticOrTheManualHours) {
    // Seconds against spin box hours: 7200 / 3600 gives 2. The values 10 and 30 mean automatic,
    // while 100 is manual and shows the minimum of 1. From 25 hours up the box shows 1 and not 24,
    // so a stored value that is too large is replaced, not clamped; 24 hours is the last one kept.
    const struct {
        unsigned stored;
        bool manual;
        int hours;
    } cases[] = {{7200, true, 2}, {30, false, 1}, {10, false, 1}, {100, true, 1}, {25 * 3600, true, 1},
                 {26 * 3600, true, 1}, {24 * 3600, true, 24}};
    for (const auto& c : cases) {
        TheConfig->SetServerRescanInterval(c.stored);
        Open(OptionsDlg::AdvancedTab);
        EXPECT_EQ(dialog->ui_manualRescan->isChecked(), c.manual) << c.stored;
        EXPECT_EQ(dialog->ui_automaticRescan->isChecked(), !c.manual) << c.stored;
        EXPECT_EQ(dialog->ui_rescanSpinbox->value(), c.hours) << c.stored;
    }
}

TEST_F(OptionsDlgTest, WithoutSessionOrFriendsTheAssertionIsTracedAndTheDialogStillOpens) {
    ExpectAssertion expected("userSession && buddies");
    // Built directly, because Open() always passes a session and a friend list. Without a session
    // the pages are those of a signed-out user, four in all.
    OptionsDlg options(window.get(), nullptr, nullptr, nullptr, OptionsDlg::AdvancedTab, false);
    EXPECT_EQ(expected.Seen(), 1);
    EXPECT_EQ(options.ui_tabWidget->currentWidget(), options.ui_advancedTab);
    EXPECT_EQ(options.ui_tabWidget->count(), 4);
}

TEST_F(OptionsDlgTest, APageOutsideTheTabMapFailsTheApply) {
    ScriptedMessageBoxes boxes(QMessageBox::Ok);
    Open(OptionsDlg::ComputerTab);
    // A valid edit on an earlier page gives the apply something to write, so the unchanged
    // location at the end proves that nothing was written.
    dialog->ui_computerName->setText(QStringLiteral("Cellar"));
    // Renamed after opening, so the page is still there but can no longer be matched to a tab
    // identifier when the apply reaches it.
    dialog->ui_photoSharingTab->setObjectName(QStringLiteral("ui_otherTab"));
    ExpectAssertion expected("<false>");
    EXPECT_FALSE(dialog->applyChanges());
    EXPECT_EQ(expected.Seen(), 1);
    // The apply stops with the page that failed in front.
    EXPECT_EQ(CurrentPage(), dialog->ui_photoSharingTab);
    EXPECT_TRUE(boxes.Requests().isEmpty());
    EXPECT_EQ(Location(), kStoredLocation);
}

TEST_F(OptionsDlgTest, TheApplyButtonWritesAndLeavesTheDialogOpenAndCancelWritesNothing) {
    ScriptedMessageBoxes boxes(QMessageBox::Ok);
    // Starts with the logging box clear, so the click below ticks it and has to store level 1.
    TheConfig->ChangeTraceLevel(3);
    Open(OptionsDlg::AdvancedTab);
    dialog->ui_enableVerboseLog->click();
    // click() works on a hidden button too, which is how this path can be reached here.
    dialog->ui_buttonBox->button(QDialogButtonBox::Apply)->click();
    EXPECT_EQ(TheConfig->GetTraceLevel(), 1);
    EXPECT_TRUE(dialog->isVisible());
    // Applying leaves the mark set while the dialog stays open.
    EXPECT_TRUE(dialog->Marks().advancePrefsChanged);

    dialog->ui_enableDemoPeer->click();
    // The demo box was ticked after the apply and before this click, so its setting must still be
    // off.
    dialog->ui_buttonBox->button(QDialogButtonBox::Cancel)->click();
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    EXPECT_FALSE(TheConfig->GetHalvaneDemoEnabled());
    EXPECT_TRUE(boxes.Requests().isEmpty());
}

// ---- the restart table ----

struct RestartCase {
    const char* name;
    // Run on a freshly opened dialog, just before OK is pressed.
    std::function<void(OptionsDlg&)> edit;
    const char* question;  // null: none asked
    int signal;            // 0 none, 1 restartUi, 2 restartPeer
    // Expected first argument of the restart signal: whether the databases are to be reset. Not
    // looked at when signal is 0.
    bool resetDb;
    std::function<void()> stored;  // what must be stored afterwards
};

TEST_F(OptionsDlgTest, RestartTable) {
    // The computer name and the demo friend restart the application with a database reset; the
    // menu bar, notification and UPnP boxes restart it without one. The rescan settings restart
    // the connections alone, and logging or automatic start by itself asks nothing. An edit taken
    // back counts as no change.
    const RestartCase cases[] = {
        {"computer name changed", [](OptionsDlg& d) { d.ui_computerName->setText(QStringLiteral("Cellar")); },
         kAppRestart, 1, true, [] { EXPECT_EQ(Location(), "Cellar"); }},
        {"computer name typed back",
         [](OptionsDlg& d) {
             // A letter typed and erased leaves the stored text in the field. The field was
             // edited, but OK must compare values and ask nothing.
             d.ui_computerName->setFocus();
             QTest::keyClick(d.ui_computerName, Qt::Key_X);
             QTest::keyClick(d.ui_computerName, Qt::Key_Backspace);
         },
         nullptr, 0, false, [] { EXPECT_EQ(Location(), kStoredLocation); }},
        {"rescan only",
         [](OptionsDlg& d) {
             d.ui_manualRescan->click();
             // Five hours are stored as 5 * 3600 = 18000 seconds.
             d.ui_rescanSpinbox->setValue(5);
         },
         kConnectionsRestart, 2, false, [] { EXPECT_EQ(TheConfig->GetServerRescanInterval(), 18000u); }},
        {"rescan back to automatic", [](OptionsDlg& d) { d.ui_automaticRescan->click(); }, kConnectionsRestart, 2,
         false, [] { EXPECT_EQ(TheConfig->GetServerRescanInterval(), 30u); }},
        {"demo friend toggled", [](OptionsDlg& d) { d.ui_enableDemoPeer->click(); }, kAppRestart, 1, true,
         [] { EXPECT_TRUE(TheConfig->GetHalvaneDemoEnabled()); }},
        {"menu bar ticked", [](OptionsDlg& d) { d.ui_runInMenuBar->click(); }, kAppRestart, 1, false,
         [] { EXPECT_FALSE(TheConfig->IsAppInDock()); }},
        {"menu bar ticked and unticked",
         [](OptionsDlg& d) {
             // The second click returns the box to its opening state, so no restart may be asked
             // for.
             d.ui_runInMenuBar->click();
             d.ui_runInMenuBar->click();
         },
         nullptr, 0, false, [] { EXPECT_TRUE(TheConfig->IsAppInDock()); }},
        {"logging alone", [](OptionsDlg& d) { d.ui_enableVerboseLog->click(); }, nullptr, 0, false,
         [] { EXPECT_EQ(TheConfig->GetTraceLevel(), 1); }},
        {"logging with a computer box",
         [](OptionsDlg& d) {
             d.ui_enableVerboseLog->click();
             // The logging change needs no restart, but this box does, and both must be stored.
             // The box starts ticked because notifications are not hidden, so clicking it sets the
             // hiding to true.
             d.ui_updateNotifCheckBox->click();
         },
         kAppRestart, 1, false,
         [] {
             EXPECT_EQ(TheConfig->GetTraceLevel(), 1);
             EXPECT_TRUE(TheConfig->GetHidesUpdateNotifications());
         }},
        {"UPnP over the local network", [](OptionsDlg& d) { d.ui_enableUpnpNetBroadcast->click(); }, kAppRestart, 1,
         false, [] { EXPECT_FALSE(TheConfig->GetUPnPLocalOnly()); }},
        {"start automatically alone", [](OptionsDlg& d) { d.ui_launchAtLoginCheckBox->click(); }, nullptr, 0, false,
         [] {
             EXPECT_TRUE(AppUtils::GetUiAutoStart());
             // The neighbouring computer settings must keep their values when the automatic start
             // is the one box changed.
             EXPECT_FALSE(TheConfig->GetHidesUpdateNotifications());
             EXPECT_TRUE(TheConfig->GetUPnPLocalOnly());
             EXPECT_TRUE(TheConfig->EmulateWindowsMediaConnect());
             // The automatic start is not among the values the loop resets, so this case has to
             // turn it off again itself.
             AppUtils::SetUiAutoStart(false);
         }},
    };
    for (const RestartCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Puts every setting back before the dialog opens, so no case sees what an earlier one
        // stored. It has to come before Open(), as the dialog takes its values while it is being
        // built.
        TheConfig->SetLocation(VekUtf8String(kStoredLocation));
        TheConfig->SetServerRescanInterval(7200);
        TheConfig->SetHalvaneDemoEnabled(false);
        TheConfig->SetHidesUpdateNotifications(false);
        TheConfig->SetUPnPLocalOnly(true);
        TheConfig->ChangeTraceLevel(3);
        TheConfig->SetAppInDock(true);
        // Created inside the loop, so each case counts its own questions and answers them with OK.
        ScriptedMessageBoxes boxes(QMessageBox::Ok);
        Open(OptionsDlg::ComputerTab);
        c.edit(*dialog);
        PressOk();
        EXPECT_EQ(BoxTexts(boxes), c.question ? QStringList{QString::fromUtf8(c.question)} : QStringList());
        EXPECT_EQ(uiRestarts->count(), c.signal == 1 ? 1 : 0);
        EXPECT_EQ(peerRestarts->count(), c.signal == 2 ? 1 : 0);
        // When no restart is expected the spies are empty and there is no argument to read.
        if (c.signal != 0) {
            const QSignalSpy& spy = c.signal == 1 ? *uiRestarts : *peerRestarts;
            EXPECT_EQ(spy.at(0).at(0).toBool(), c.resetDb);
        }
        EXPECT_FALSE(dialog->isVisible());
        EXPECT_EQ(dialog->result(), QDialog::Accepted);
        // Runs last, after the dialog has closed, so it looks at what OK stored and not at what
        // the fields hold.
        c.stored();
    }
}

TEST_F(OptionsDlgTest, UntickingTheLoggingBoxAloneSetsTheErrorLevelAtOnce) {
    TheConfig->ChangeTraceLevel(0);
    ScriptedMessageBoxes boxes(QMessageBox::Ok);
    Open(OptionsDlg::AdvancedTab);
    // If the box were clear, the click would tick it and the test would be checking the opposite
    // change.
    ASSERT_TRUE(dialog->ui_enableVerboseLog->isChecked());
    dialog->ui_enableVerboseLog->click();
    PressOk();
    EXPECT_TRUE(boxes.Requests().isEmpty());
    EXPECT_EQ(uiRestarts->count() + peerRestarts->count(), 0);
    // Clearing the box stores 3, not the level 0 that was set before, and it takes effect without
    // a restart.
    EXPECT_EQ(TheConfig->GetTraceLevel(), 3);
    EXPECT_FALSE(dialog->isVisible());
}

TEST_F(OptionsDlgTest, ProxyOnlyAsksForTheConnectionsAndRestartsThePeer) {
    std::string error;
    ASSERT_TRUE(config.Session().StartSecretService(error)) << error;
    ScriptedMessageBoxes boxes(QMessageBox::Ok);
    Open(OptionsDlg::AdvancedTab);
    ProxySettingsWidget* proxy = dialog->ui_proxySettingsWidget;
    proxy->ui_enableProxyCheckBox->click();
    proxy->ui_Socks5ProxyRadioButton->click();
    proxy->ui_proxyAddress->setText(QStringLiteral("cache-1"));
    proxy->ui_proxyPort->setText(QStringLiteral("1080"));
    PressOk();
    EXPECT_EQ(BoxTexts(boxes), QStringList{kConnectionsRestart});
    ASSERT_EQ(peerRestarts->count(), 1);
    // A proxy change restarts the connections but keeps the databases, hence false.
    EXPECT_FALSE(peerRestarts->at(0).at(0).toBool());
    EXPECT_EQ(uiRestarts->count(), 0);
    EXPECT_TRUE(TheConfig->GetNetworkProxyEnabled());
}

TEST_F(OptionsDlgTest, CancelAtTheQuestionWritesNothingAndKeepsTheDialogOpen) {
    ScriptedMessageBoxes boxes(QMessageBox::Cancel);
    Open(OptionsDlg::ComputerTab);
    dialog->ui_computerName->setText(QStringLiteral("Cellar"));
    // Two changes that both need the application restarted must still lead to a single question.
    dialog->ui_enableDemoPeer->click();
    PressOk();
    EXPECT_EQ(BoxTexts(boxes), QStringList{kAppRestart});
    ASSERT_EQ(boxes.Requests().size(), 1);
    // Return therefore goes ahead with the restart, and Escape or closing the box counts as
    // Cancel.
    EXPECT_EQ(boxes.Requests()[0].defaultButton, QMessageBox::Ok);
    EXPECT_EQ(boxes.Requests()[0].escapeButton, QMessageBox::Cancel);
    EXPECT_TRUE(dialog->isVisible());
    // The question comes before the first write, so Cancel finds nothing to undo.
    EXPECT_EQ(Location(), kStoredLocation);
    EXPECT_FALSE(TheConfig->GetHalvaneDemoEnabled());
    EXPECT_EQ(uiRestarts->count() + peerRestarts->count(), 0);
    // The marks stay: OK again asks again.
    EXPECT_TRUE(dialog->Marks().computerNameChanged);
}

TEST_F(OptionsDlgTest, NothingChangedWritesNothingAsksNothingAndCloses) {
    SignIn();
    // An interval that the form cannot show exactly: 100 seconds appear as 1 hour by hand. Writing
    // the fields back untouched would turn it into 3600.
    TheConfig->SetServerRescanInterval(100);
    const AccountAttributes attributes{"una@test.example", "Una"};
    ScriptedMessageBoxes boxes(QMessageBox::Ok);
    // Signed in and with account values given, so the account and user pages also take part in the
    // apply and must find nothing to do.
    Open(OptionsDlg::UsersTab, &attributes);
    PressOk();
    EXPECT_TRUE(boxes.Requests().isEmpty());
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(uiRestarts->count() + peerRestarts->count(), 0);
    EXPECT_EQ(TheConfig->GetServerRescanInterval(), 100u);
    EXPECT_EQ(Location(), kStoredLocation);
    EXPECT_TRUE(TheConfig->IsAppInDock());
    EXPECT_FALSE(AppUtils::GetUiAutoStart());
    EXPECT_TRUE(AccountWrites().empty());
}

TEST_F(OptionsDlgTest, WithoutRestartNothingIsAskedOrSignalledAndTheDatabasesGoAtOnce) {
    const std::string database = TheConfig->GetDatabaseFolder().ToStdString() + "/ClientDatabase.db";
    // The unnamed stream is closed at the end of this statement, so the file is complete on disk
    // before the dialog opens.
    std::ofstream(database) << "x";
    ScriptedMessageBoxes boxes(QMessageBox::Ok);
    // The last argument selects applying without a restart. A changed computer name calls for a
    // database reset, and with no restart signal to carry that request the dialog has to delete
    // the file itself.
    Open(OptionsDlg::ComputerTab, nullptr, true);
    dialog->ui_computerName->setText(QStringLiteral("Cellar"));
    PressOk();
    EXPECT_TRUE(boxes.Requests().isEmpty());
    EXPECT_EQ(uiRestarts->count() + peerRestarts->count(), 0);
    EXPECT_EQ(Location(), "Cellar");
    // Opening it for reading must fail, which shows the file is gone.
    EXPECT_FALSE(std::ifstream(database).good());
    EXPECT_FALSE(dialog->isVisible());
}

// ---- the checks ----

struct AccountCase {
    const char* name;
    // Typed into a dialog opened without account values, so an empty string here is no edit of the
    // address.
    const char* email;
    const char* password;
    const char* confirmation;
    const char* message;  // empty: accepted
};

TEST_F(OptionsDlgTest, AccountChecksTable) {
    SignIn();
    // The address is checked even if only the password changed. "abc def" has an allowed length of
    // 7 and is refused for its blank, with the same message as for length; the long password has
    // 33 characters, one too many. The screen name is found in the middle of "my-una-pw". The last
    // case shows that " secret-99 " is trimmed before it is compared with its confirmation.
    const AccountCase cases[] = {
        {"password only with an empty e-mail", "", "secret-99", "secret-99", "A valid email address is required"},
        {"e-mail without domain", "una@", "", "", "A valid email address is required"},
        {"passwords differ", "una@test.example", "secret-99", "secret-98", "Passwords are not identical"},
        {"short password", "una@test.example", "abc", "abc", "Passwords must be between 6 and 32 characters"},
        {"blank inside", "una@test.example", "abc def", "abc def", "Passwords must be between 6 and 32 characters"},
        {"too long", "una@test.example", "abcdefghijklmnopqrstuvwxyz0123456", "abcdefghijklmnopqrstuvwxyz0123456",
         "Passwords must be between 6 and 32 characters"},
        {"holds the screen name", "una@test.example", "my-una-pw", "my-una-pw",
         "Screen name and password are too similar"},
        {"blanks around are trimmed", "una@test.example", " secret-99 ", "secret-99", ""},
    };
    for (const AccountCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedMessageBoxes boxes(QMessageBox::Ok);
        // Opens on another page, so the account page being in front afterwards is the work of the
        // failed check.
        Open(OptionsDlg::ComputerTab);
        dialog->ui_emailAddress->setText(QString::fromUtf8(c.email));
        dialog->ui_newPassword->setText(QString::fromUtf8(c.password));
        dialog->ui_newPassword2->setText(QString::fromUtf8(c.confirmation));
        PressOk();
        if (*c.message != '\0') {
            EXPECT_EQ(BoxTexts(boxes), QStringList{QString::fromUtf8(c.message)});
            EXPECT_EQ(CurrentPage(), dialog->ui_accountTab);
            EXPECT_TRUE(dialog->isVisible());
        } else {
            EXPECT_TRUE(boxes.Requests().isEmpty());
            EXPECT_FALSE(dialog->isVisible());
        }
    }
    // Only the accepted case reached the account.
    EXPECT_EQ(AccountWrites(), (std::vector<std::string>{"StoreAccountAttributes:una@test.example/",
                                                         "ChangePassword:secret-99"}));
}

TEST_F(OptionsDlgTest, PasswordsTypedAndClearedChangeNoPasswordWhileTheNameStillApplies) {
    SignIn();
    const AccountAttributes attributes{"una@test.example", "Una"};
    ScriptedMessageBoxes boxes(QMessageBox::Ok);
    Open(OptionsDlg::AccountTab, &attributes);
    // These two differ and are too short, so they would be refused if they were still there.
    // Clearing them has to withdraw the password change altogether, not leave an empty password to
    // be checked.
    QTest::keyClicks(dialog->ui_newPassword, QStringLiteral("abc"));
    QTest::keyClicks(dialog->ui_newPassword2, QStringLiteral("x"));
    dialog->ui_newPassword->clear();
    dialog->ui_newPassword2->clear();
    dialog->ui_fullName->setText(QStringLiteral("  Una Two "));
    PressOk();
    EXPECT_TRUE(boxes.Requests().isEmpty());
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_FALSE(dialog->Marks().passwordChanged);
    // The blanks around the name are gone, the one inside it is kept, and no ChangePassword
    // follows.
    EXPECT_EQ(AccountWrites(), std::vector<std::string>{"StoreAccountAttributes:una@test.example/Una Two"});
}

TEST_F(OptionsDlgTest, ComputerNameChecksTable) {
    SignIn();
    // Length is measured after trimming: "  ab  " has six characters but counts as two. The long
    // name has 33, one over the limit. The last three have a valid length and fail for a blank, an
    // @ and a slash.
    const struct {
        const char* name;
        const char* message;
    } cases[] = {
        {"ab", "Your computer name must be between 3 and 32 characters"},
        {"  ab  ", "Your computer name must be between 3 and 32 characters"},
        {"abcdefghijklmnopqrstuvwxyz0123456", "Your computer name must be between 3 and 32 characters"},
        {"my desk", "spaces double-quotes & ' / : < > and @ are not allowed in computer names"},
        {"desk@home", "spaces double-quotes & ' / : < > and @ are not allowed in computer names"},
        {"a/b/c", "spaces double-quotes & ' / : < > and @ are not allowed in computer names"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedMessageBoxes boxes(QMessageBox::Ok);
        // Signing in above makes the account page available, so the dialog starts away from the
        // computer page and the failed check has to bring that one forward.
        Open(OptionsDlg::AccountTab);
        dialog->ui_computerName->setText(QString::fromUtf8(c.name));
        PressOk();
        EXPECT_EQ(BoxTexts(boxes), QStringList{QString::fromUtf8(c.message)});
        EXPECT_EQ(CurrentPage(), dialog->ui_computerTab);
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_EQ(Location(), kStoredLocation);
    }
}

TEST_F(OptionsDlgTest, AFormRefusingItsInputDuringTheChecksStopsEveryWrite) {
    std::string error;
    ASSERT_TRUE(config.Session().StartSecretService(error)) << error;
    ScriptedMessageBoxes boxes(QMessageBox::Ok);
    Open(OptionsDlg::ComputerTab);
    // This edit is valid and belongs to an earlier page than the proxy. It would be stored first
    // if each page were written as soon as it had passed its own check.
    dialog->ui_computerName->setText(QStringLiteral("Cellar"));
    ProxySettingsWidget* proxy = dialog->ui_proxySettingsWidget;
    proxy->ui_enableProxyCheckBox->click();
    proxy->ui_Socks5ProxyRadioButton->click();
    // An incomplete address that the proxy form refuses, with the rest of its input filled in.
    proxy->ui_proxyAddress->setText(QStringLiteral("10.1"));
    proxy->ui_proxyPort->setText(QStringLiteral("1080"));
    PressOk();
    EXPECT_EQ(BoxTexts(boxes), QStringList{"Invalid proxy server address"});
    EXPECT_EQ(CurrentPage(), dialog->ui_advancedTab);
    // All pages are checked before any is written, so a refusal on the last page keeps the
    // computer name as it was.
    EXPECT_EQ(Location(), kStoredLocation);
    EXPECT_FALSE(TheConfig->GetNetworkProxyEnabled());
    EXPECT_TRUE(dialog->isVisible());
}

// ---- the Users tab ----

TEST_F(OptionsDlgTest, FriendChangesKeepTheLastChoiceAndRemovalsGoFirst) {
    SignIn();
    ScriptedMessageBoxes boxes(QMessageBox::Ok);
    Open(OptionsDlg::UsersTab);
    const QList<ManageUserItemWidget*> rows = dialog->ui_manageUsersList->Rows();
    // Four friends are in the list but three rows appear: the user's own entry is left out.
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0]->Name(), "alice");
    EXPECT_TRUE(rows[0]->ui_shareMusic->isChecked());
    EXPECT_FALSE(rows[0]->ui_sharePhoto->isChecked());
    EXPECT_TRUE(rows[1]->ui_sharePhoto->isChecked());
    EXPECT_EQ(rows[2]->Name(), "carol");
    EXPECT_FALSE(rows[2]->ui_shareMusic->isChecked());

    rows[0]->ui_shareMusic->click();  // alice: nothing
    rows[0]->ui_sharePhoto->click();  // alice: photo
    rows[2]->ui_shareMusic->click();  // carol: music
    rows[1]->ui_shareMusic->click();  // bob: photo, then rejected
    rows[1]->ui_deleteItem->click();
    QApplication::processEvents();
    EXPECT_EQ(dialog->DeletionList(), QStringList{"bob"});
    // Rejecting bob also drops the sharing change made for him just before. Alice was clicked
    // twice and still has one entry, which holds the final state: photo without music.
    ASSERT_EQ(dialog->SharingChangeList().buddies.size(), 2u);
    EXPECT_EQ(dialog->SharingChangeList().buddies[0].name, "alice");
    EXPECT_EQ(dialog->SharingChangeList().buddies[0].groups, std::vector<std::string>{"Photo"});
    EXPECT_TRUE(dialog->Marks().userSharingChanged);

    PressOk();
    // Friend changes need no restart, so they are sent without a question.
    EXPECT_TRUE(boxes.Requests().isEmpty());
    EXPECT_FALSE(dialog->isVisible());
    ASSERT_TRUE(ProviderSaw("UpdateRosterGroups:alice[Photo;]carol[Music;]"));
    // The removal goes out before the group update, and bob does not appear in that update.
    EXPECT_EQ(AccountWrites(), (std::vector<std::string>{"DeleteRosterItem:bob",
                                                         "UpdateRosterGroups:alice[Photo;]carol[Music;]"}));
}

TEST_F(OptionsDlgTest, ARejectedFriendWithoutOtherChangesSendsOnlyHisRemoval) {
    SignIn();
    ScriptedMessageBoxes boxes(QMessageBox::Ok);
    Open(OptionsDlg::UsersTab);
    dialog->ui_manageUsersList->Rows()[2]->ui_deleteItem->click();
    QApplication::processEvents();
    PressOk();
    ASSERT_TRUE(ProviderSaw("DeleteRosterItem:carol"));
    // With no sharing changes left, no group update is sent, not even an empty one.
    EXPECT_EQ(AccountWrites(), std::vector<std::string>{"DeleteRosterItem:carol"});
}

// ---- from the main window ----

TEST_F(OptionsDlgTest, TheMainWindowOpensItOnTheAskedTabAndStopsThePeerForItWhenSignedOut) {
    QSignalSpy stops(window.get(), &MainWindow::StopPeer);
    ScriptedMessageBoxes boxes(QMessageBox::Ok);
    QString shownPage;
    // allSettings does not return until the dialog closes, so the dialog has to be operated from
    // inside its event loop. The timer fires once that loop runs, and the captured locals are
    // still alive then.
    QTimer::singleShot(0, window.get(), [&] {
        auto* options = qobject_cast<OptionsDlg*>(window->m_optionsDlg);
        ASSERT_NE(options, nullptr);
        shownPage = options->ui_tabWidget->currentWidget()->objectName();
        options->ui_automaticRescan->click();
        options->ui_buttonBox->button(QDialogButtonBox::Ok)->click();
    });
    // Set after the timer is queued but still in time, as no events run before allSettings. With
    // two hours stored, clicking the automatic choice is a real change.
    TheConfig->SetServerRescanInterval(7200);
    // True reports a dialog closed with OK; the Cancel further down gives false.
    EXPECT_TRUE(window->allSettings(OptionsDlg::AdvancedTab));
    EXPECT_EQ(shownPage, "ui_advancedTab");
    EXPECT_EQ(BoxTexts(boxes), QStringList{kConnectionsRestart});
    ASSERT_EQ(stops.count(), 1);
    // A rescan change resets no database, so the request to stop the peer carries false.
    EXPECT_FALSE(stops.at(0).at(0).toBool());
    // The window forgets the dialog once it has closed, so a second call can open a new one.
    EXPECT_EQ(window->m_optionsDlg, nullptr);

    QTimer::singleShot(0, window.get(), [&] {
        window->m_optionsDlg->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
    });
    EXPECT_FALSE(window->allSettings(OptionsDlg::UsersTab));
    // Still the 30 seconds stored by the first dialog; the cancelled one wrote nothing.
    EXPECT_EQ(TheConfig->GetServerRescanInterval(), 30u);
    DrainEngineRequests();
}

}  // namespace
