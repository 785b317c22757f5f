// The main window offscreen, with the application object as the program's
// application: its layout and menus, its placement on an injected available
// area, closing, showing while signed out and in, the activation that clears
// the badge, the about box, the FAQ page, the preferences opened twice and
// the user's own attributes.

#include "AccountManager.h"
#include "AppObject.h"
#include "AppUtils.h"
#include "ChatRouter.h"
#include "DesktopPlatform.h"
#include "DesktopTestSupport.h"
#include "MainWindow.h"
#include "MainWindowMenus.h"
#include "MainWindowTabs.h"
#include "RecordingProvider.h"
#include "TraceCapture.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDialog>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMenu>
#include <QMenuBar>
#include <QSignalSpy>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

// The FAQ and about box tests compare against these two addresses letter for letter, so a change
// here has to be made in those expectations too.
const char kDesktopValues[] =
    "<FaqPage>http://127.0.0.1:9/faq.html</FaqPage>"
    "<HomePage>http://127.0.0.1:9/home/</HomePage>";

// The cast gives null unless the process was started with an AppObject as its application, so the
// program that runs these tests has to create one first.
AppObject* Application() {
    return qobject_cast<AppObject*>(QCoreApplication::instance());
}

// The action texts of a menu, "-" for a separator, with object names.
std::vector<std::string> Entries(const QMenu& menu) {
    std::vector<std::string> entries;
    for (const QAction* action : menu.actions())
        entries.push_back(action->isSeparator()
                              ? "-"
                              : action->text().toStdString() + " " + action->objectName().toStdString());
    return entries;
}

class MainWindowTest : public ::testing::Test {
protected:
    // The manager is handed a factory that makes a RecordingProvider, so the account calls of
    // these tests end in a recorder.
    MainWindowTest()
        : config(9, 9, "", kDesktopValues),
          manager([](AccountManagementProviderCallbacks& callbacks) {
              return std::make_unique<RecordingProvider>(callbacks);
          }) {
        // The instance pointer is set before the window is built, so that the window finds this
        // manager from its constructor on.
        AccountManager::_sInstance = &manager;
        window = std::make_unique<MainWindow>(Application(), QStringLiteral("https://127.0.0.1/v.txt"));
    }
    // Undoes the setup in reverse: the window goes while the manager is still registered, then the
    // pointer is cleared, before the manager itself is destroyed as a member. Dropping the
    // geometry override keeps one test's screen area from leaking into the next.
    ~MainWindowTest() override {
        window.reset();
        AccountManager::_sInstance = nullptr;
        DesktopPlatform::SetAvailableGeometryForTest(std::nullopt);
    }

    // Calls Login and then OnLoggedIn directly, in place of a provider's answer, so the session is
    // signed in as soon as this returns. A failed ASSERT here leaves just this helper; the calling
    // test goes on.
    void SignIn(const std::string& name) {
        AccountLoginParameters parameters;
        parameters.screenName = name;
        parameters.password = "pw-" + name;
        window->m_userSession.Login(parameters);
        window->m_userSession.OnLoggedIn(0x0100007f);
        ASSERT_TRUE(window->IsSignedIn());
    }

    // The order of these members matters: they are built from top to bottom, so the configuration
    // exists before the manager, and the manager before the window.
    DesktopTestConfig config;
    AccountManager manager;
    std::unique_ptr<MainWindow> window;
};

TEST_F(MainWindowTest, IsBuiltHiddenCentredWithTwoTabsAtTheBottom) {
    DesktopPlatform::SetAvailableGeometryForTest(QRect(0, 0, 1000, 800));
    // A second window next to the fixture's, because the injected area has to be in place before
    // the constructor runs for the initial placement to follow it.
    MainWindow fresh(Application(), QString());
    EXPECT_EQ(fresh.windowTitle().toStdString(), "Halvane Media - Media List");
    EXPECT_EQ(fresh.size(), fresh.FirstSize());
    EXPECT_TRUE(fresh.isHidden());
    // QRect's centre is computed from its last pixel, not its width: (0 + 999) / 2 = 499 and (0 +
    // 799) / 2 = 399, rounded down.
    EXPECT_EQ(fresh.frameGeometry().center(), QPoint(499, 399));
    // Masking with the three flags checks that they are set and lets the window carry others as
    // well.
    EXPECT_EQ(fresh.windowFlags() & (Qt::Window | Qt::WindowTitleHint | Qt::WindowMinimizeButtonHint),
              Qt::Window | Qt::WindowTitleHint | Qt::WindowMinimizeButtonHint);
    QTabWidget* tabs = fresh.tabs().m_tabWidget;
    ASSERT_NE(tabs, nullptr);
    EXPECT_EQ(tabs->tabPosition(), QTabWidget::South);
    ASSERT_EQ(tabs->count(), 2);
    EXPECT_EQ(tabs->tabText(0).toStdString(), "Status");
    EXPECT_EQ(tabs->tabText(1).toStdString(), "Messages");
    EXPECT_EQ(fresh.centralWidget()->layout()->contentsMargins(), QMargins(4, 4, 4, 12));
    EXPECT_EQ(tabs->widget(0)->layout()->contentsMargins(), QMargins(2, 2, 2, 2));
    // The fixture's window is still alive at this point, so the application object must point to
    // the window built last.
    EXPECT_EQ(Application()->_mainWindow, &fresh);
}

TEST_F(MainWindowTest, OpensWithItsTitleAndTheStatusTabWhole) {
    DesktopPlatform::SetAvailableGeometryForTest(QRect(0, 0, 1280, 800));
    MainWindow fresh(Application(), QString());
    // Taken before the window is shown and compared again afterwards: showing must not make the
    // layout grow or shrink it.
    const QSize first = fresh.size();
    EXPECT_GE(first.width(), 250);
    EXPECT_GE(first.height(), 300);
    // The title in the window manager's bold face, with room for the
    // window's icon and three buttons beside it.
    QFont titleFont = QApplication::font("QMdiSubWindowTitleBar");
    titleFont.setBold(true);
    const int titleBar = fresh.style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, &fresh);
    // The icon and the three buttons are each counted as a square with the title bar's height as
    // its side, which gives the factor 4.
    EXPECT_GE(first.width(), QFontMetrics(titleFont).horizontalAdvance(fresh.windowTitle()) + 4 * titleBar);
    EXPECT_TRUE(first.width() >= fresh.minimumSizeHint().width() &&
                first.height() >= fresh.minimumSizeHint().height());
    fresh.show();
    // Lets the pending show and layout events run, so that the size and the texts are measured in
    // their final state.
    QApplication::processEvents();
    ASSERT_TRUE(fresh.isVisible());
    EXPECT_EQ(fresh.size(), first);
    const std::vector<std::string> clipped = ClippedTexts(&fresh);
    EXPECT_TRUE(clipped.empty()) << ::testing::PrintToString(clipped);
    fresh.hide();
}

TEST_F(MainWindowTest, TheMenuBarHoldsOneTitledMenuInOrderWithTheActionsRoles) {
    const QList<QAction*> menus = window->menuBar()->actions();
    ASSERT_EQ(menus.size(), 1);
    QMenu* menu = menus.front()->menu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->title().toStdString(), "Halvane Media");
    const std::vector<std::string> expected = {
        "About m_actionAbout", "Halvane Viewer m_actionStartHalvaneViewer", "-",
        "FAQ m_actionFAQ", "Tutorial m_actionTutorial", "Troubleshooting m_actionTroubleshoot",
        "Sign out m_actionSignOut", "Preferences... m_actionOptions", "Quit m_actionShutdown"};
    EXPECT_EQ(Entries(*menu), expected);
    EXPECT_EQ(window->menus().m_actionAbout->menuRole(), QAction::AboutRole);
    EXPECT_EQ(window->menus().m_actionOptions->menuRole(), QAction::PreferencesRole);
    EXPECT_EQ(window->menus().m_actionShutdown->menuRole(), QAction::QuitRole);
    EXPECT_EQ(window->menus().m_actionFAQ->menuRole(), QAction::ApplicationSpecificRole);
    // Offscreen there is no tray: the taskbar presence has no menu of its own.
    EXPECT_EQ(window->menus().m_trayIcon, nullptr);
    EXPECT_EQ(window->menus().m_trayMenu, nullptr);
    EXPECT_EQ(window->menus().m_actionShowMainWindow, nullptr);
}

TEST_F(MainWindowTest, TheTrayMenuStartsWithItsDefaultActionFollowedByTheUsualOrder) {
    // The fixture's window starts without a tray icon, so the test has to ask for one. The second
    // call below must keep the same icon instead of replacing it.
    window->createTrayIcon();
    QSystemTrayIcon* tray = window->menus().m_trayIcon;
    ASSERT_NE(tray, nullptr);
    window->createTrayIcon();
    EXPECT_EQ(window->menus().m_trayIcon, tray);
    ASSERT_EQ(tray->contextMenu(), window->menus().m_trayMenu);
    const std::vector<std::string> expected = {
        "Open Halvane Media m_actionShowMainWindow", "Halvane Viewer m_actionStartHalvaneViewer",
        "FAQ m_actionFAQ", "Tutorial m_actionTutorial", "-", "Preferences... m_actionOptions",
        "Troubleshooting m_actionTroubleshoot", "About m_actionAbout", "-",
        "Sign out m_actionSignOut", "Quit m_actionShutdown"};
    EXPECT_EQ(Entries(*window->menus().m_trayMenu), expected);
    EXPECT_EQ(window->menus().m_trayMenu->defaultAction(), window->menus().m_actionShowMainWindow);
    EXPECT_FALSE(tray->isVisible());
}

struct PlacementCase {
    QRect available;
    QSize size;
    QPoint start;
    QRect aboveTaskBar;      // the frame after positionAboveTaskBar
    QPoint insideDesktop;    // the frame's corner after positionInsideDesktop from `start`
};

// Each case runs both placements on the same window. The expected frames have exactly the size
// given to resize, so the numbers count on this never shown window having a frame without margins.
TEST_F(MainWindowTest, PlacementFollowsTheAvailableArea) {
    // The last pixel of an area is origin + size - 1, so 1280 x 800 at 0,0 ends at 1279,799.
    // positionAboveTaskBar puts the corner at right - max(width, height) and bottom - height: for
    // 250 x 300 that is 1279 - 300 = 979 and 799 - 300 = 499. positionInsideDesktop pulls back a
    // frame past the right or bottom edge, as in 999 - 250 = 749 and 729 - 300 = 429, but leaves
    // negative coordinates such as -50,-40 as they are.
    const PlacementCase cases[] = {
        // Tall: bottom on the bottom edge, right edge (300 - 250) left of it.
        {QRect(0, 0, 1280, 800), QSize(250, 300), QPoint(10, 10), QRect(979, 499, 250, 300),
         QPoint(10, 10)},
        // Another area's origin, and a frame past the right and bottom edges.
        {QRect(100, 30, 900, 700), QSize(250, 300), QPoint(900, 600), QRect(699, 429, 250, 300),
         QPoint(749, 429)},
        // Wide: ends at the right edge.
        {QRect(0, 0, 1280, 800), QSize(400, 200), QPoint(-50, -40), QRect(879, 599, 400, 200),
         QPoint(-50, -40)},
        // Past the right edge only: the top stays.
        {QRect(0, 0, 1280, 800), QSize(400, 200), QPoint(1100, 5), QRect(879, 599, 400, 200),
         QPoint(879, 5)},
    };
    for (const PlacementCase& c : cases) {
        DesktopPlatform::SetAvailableGeometryForTest(c.available);
        window->resize(c.size);
        // Starting from the second tab makes the later check for index 0 meaningful: both
        // placements also have to switch back to the first tab. It is set again before the second
        // placement for the same reason.
        window->tabs().m_tabWidget->setCurrentIndex(1);
        window->positionAboveTaskBar();
        EXPECT_EQ(window->frameGeometry(), c.aboveTaskBar);
        EXPECT_EQ(window->tabs().m_tabWidget->currentIndex(), 0);
        window->move(c.start);
        window->tabs().m_tabWidget->setCurrentIndex(1);
        window->positionInsideDesktop();
        EXPECT_EQ(window->frameGeometry().topLeft(), c.insideDesktop);
        EXPECT_EQ(window->tabs().m_tabWidget->currentIndex(), 0);
    }
}

TEST_F(MainWindowTest, ClosingMinimisesInTheTaskbarAndHidesWithATrayButNeverEnds) {
    window->show();
    QCloseEvent close;
    // A QCloseEvent starts out accepted, so finding it not accepted afterwards proves that the
    // window refused it. Without a tray icon the window must stay reachable, hence minimised and
    // not hidden.
    QCoreApplication::sendEvent(window.get(), &close);
    EXPECT_FALSE(close.isAccepted());
    EXPECT_TRUE(window->isMinimized());
    EXPECT_FALSE(window->isHidden());

    window->showNormal();
    // The presence of a tray icon is what switches closing from minimising to hiding. The window
    // is restored first, so that the second half doesn't start from the minimised state.
    window->createTrayIcon();
    window->closeEvent();
    EXPECT_TRUE(window->isHidden());
    // Already hidden: nothing more happens, and the event is still refused.
    QCloseEvent again;
    QCoreApplication::sendEvent(window.get(), &again);
    EXPECT_FALSE(again.isAccepted());
    EXPECT_TRUE(window->isHidden());
}

TEST_F(MainWindowTest, OpeningWhileSignedOutAsksForTheSignInDialogOnly) {
    // The action that opens the window is null until the tray icon has been created, so this has
    // to come before the trigger.
    window->createTrayIcon();
    QSignalSpy login(window.get(), &MainWindow::makeLoginVisible);
    window->menus().m_actionShowMainWindow->trigger();
    EXPECT_EQ(login.count(), 1);
    EXPECT_TRUE(window->isHidden());
}

TEST_F(MainWindowTest, OpeningWhileSignedInPlacesAHiddenWindowAboveTheTaskBar) {
    SignIn("alice");
    // The sign-in showed the window (a first run): hidden again, as later.
    window->hide();
    DesktopPlatform::SetAvailableGeometryForTest(QRect(0, 0, 1280, 800));
    // Read while the window is still hidden, since showing it may change the frame and the
    // position is computed beforehand.
    const QSize frame = window->frameGeometry().size();
    QSignalSpy login(window.get(), &MainWindow::makeLoginVisible);
    window->showMainWindow();
    EXPECT_EQ(login.count(), 0);
    EXPECT_TRUE(window->isVisible());
    // Placed with the frame it had while hidden.
    EXPECT_EQ(window->frameGeometry().topLeft(),
              QPoint(1279 - std::max(frame.width(), frame.height()), 799 - frame.height()));
    EXPECT_EQ(window->tabs().m_tabWidget->currentIndex(), 0);
}

TEST_F(MainWindowTest, AnApplicationActivationClearsTheBadge) {
    std::vector<AppUtils::DockIconDrawing> drawings;
    // The sink collects the icon drawings in a local vector, which it holds by reference.
    AppUtils::SetDockIconSinkForTest([&](const AppUtils::DockIconDrawing& d) { drawings.push_back(d); });
    AppUtils::UpdateDockIcon(3);
    window->chats().m_unreadMessages = 3;
    TraceCapture traces;
    QApplicationStateChangeEvent active(Qt::ApplicationActive);
    // The event goes to the application object, not to the window; the window sees it through its
    // event filter, as the trace checked below confirms.
    QCoreApplication::sendEvent(Application(), &active);
    // Removed before the assertions, because a failed ASSERT leaves the test at once and the sink
    // would then refer to a vector that is gone.
    AppUtils::SetDockIconSinkForTest(nullptr);
    EXPECT_EQ(window->chats().m_unreadMessages, 0);
    // One drawing comes from UpdateDockIcon(3) above and one from the activation, and the latter
    // must carry no badge.
    ASSERT_EQ(drawings.size(), 2u);
    EXPECT_TRUE(drawings.back().badge.isNull());
    EXPECT_TRUE(traces.Contains("MainWindow::eventFilter()", 0));
    // Already 0: still 0, and an inactive application changes nothing.
    QApplicationStateChangeEvent inactive(Qt::ApplicationInactive);
    // A count other than 0 is needed here, or a wrongly cleared counter would look the same as an
    // untouched one.
    window->chats().m_unreadMessages = 2;
    QCoreApplication::sendEvent(Application(), &inactive);
    EXPECT_EQ(window->chats().m_unreadMessages, 2);
}

TEST_F(MainWindowTest, TheAboutBoxShowsVersionHomePageAndCopyright) {
    // Has to exist before the action is triggered, so that the box is recorded and answered with
    // Ok instead of waiting for a user.
    ScriptedMessageBoxes boxes(QMessageBox::Ok);
    window->menus().m_actionAbout->trigger();
    ASSERT_EQ(boxes.Requests().size(), 1u);
    const MessageBoxRequest& box = boxes.Requests().front();
    EXPECT_EQ(box.kind, MessageKind::About);
    EXPECT_EQ(box.title.toStdString(), "About");
    const std::string text = box.text.toStdString();
    // Searching backwards from position 0 can match at the very start alone, so this is a test for
    // the text's beginning.
    EXPECT_EQ(text.rfind("<b>Halvane Media 2.5.1810</b>", 0), 0u) << text;
    EXPECT_NE(text.find("<a href=\"http://127.0.0.1:9/home/\">http://127.0.0.1:9/home/</a>"),
              std::string::npos) << text;
    EXPECT_NE(text.find("Copyright"), std::string::npos) << text;
}

TEST_F(MainWindowTest, TheFaqIsTheConfiguredPage) {
    UrlCatcher catcher;
    // Qt finds the handler's slot by the name given as a string, so renaming Open in UrlCatcher
    // would compile and fail at run time.
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &catcher, "Open");
    window->menus().m_actionFAQ->trigger();
    // Unregistered before the checks, so that a failed ASSERT can't leave the handler in place for
    // later tests.
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    ASSERT_EQ(catcher.Urls().size(), 1);
    EXPECT_EQ(catcher.Urls().front(), QUrl(QStringLiteral("http://127.0.0.1:9/faq.html")));
}

// A window whose preferences dialog is a plain dialog.
class WindowWithPreferences : public MainWindow {
public:
    using MainWindow::MainWindow;
    QDialog* createOptionsDlg(const AccountAttributes* attributes, int tabIndex, bool) override {
        ++made;
        lastTab = tabIndex;
        withAttributes = attributes != nullptr;
        return new QDialog(this);
    }
    int made = 0;
    int lastTab = -1;
    bool withAttributes = false;
};

TEST_F(MainWindowTest, OpeningThePreferencesTwiceLeavesOneDialogBroughtToTheFront) {
    WindowWithPreferences preferences(Application(), QString());
    // Starts as true so that the final check for false also proves that the timer's function ran.
    bool second = true;
    // The timer fires once an event loop runs, which happens inside the first allSettings call
    // while its dialog is open. The function therefore acts as a second request in the middle of
    // the first, and must be queued before it.
    QTimer::singleShot(0, &preferences, [&] {
        QDialog* open = preferences.m_optionsDlg;
        ASSERT_NE(open, nullptr);
        // Hidden on purpose: the second request has to bring the existing dialog back into view,
        // and it returns false because it opened none.
        open->hide();
        second = preferences.allSettings(106);
        EXPECT_TRUE(open->isVisible());
        // Ends the dialog, which lets the outer allSettings call return true.
        open->accept();
    });
    EXPECT_TRUE(preferences.allSettings(105));
    EXPECT_FALSE(second);
    EXPECT_EQ(preferences.made, 1);
    // Still 105, the first request's tab: the 106 of the second never reached the creation of a
    // dialog.
    EXPECT_EQ(preferences.lastTab, 105);
    EXPECT_FALSE(preferences.withAttributes);
    // The pointer must be cleared once the dialog has ended, or the next request would take a
    // finished dialog for an open one.
    EXPECT_EQ(preferences.m_optionsDlg, nullptr);
}

TEST_F(MainWindowTest, TheUsersOwnAttributesAreReadAndUpdatedOnlyWhileSignedIn) {
    // Filled in beforehand, so that the empty fields below show that a refused read clears the
    // caller's values and doesn't merely leave them alone.
    AccountAttributes attributes{"x@y", "X"};
    // The entry exists before anyone signs in, so the refusal that follows comes from the missing
    // sign-in and not from missing data.
    window->m_friendsMaps.attributes[QStringLiteral("alice")] = AccountAttributes{"a@test", "Alice"};
    EXPECT_FALSE(window->GetLoggedAccountAttributes(attributes));
    EXPECT_TRUE(attributes.email.empty() && attributes.fullName.empty());
    window->updateFullNameAndEmail(QStringLiteral("Nobody"), QStringLiteral("n@test"));
    EXPECT_TRUE(window->m_friendsMaps.fullNames.isEmpty());

    SignIn("alice");
    ASSERT_TRUE(window->GetLoggedAccountAttributes(attributes));
    EXPECT_EQ(attributes.email, "a@test");
    // Changed through the session, not the window: the new values have to arrive both in the map
    // of full names and in the attribute entry.
    window->m_userSession.SetNameAndEmail(QStringLiteral("Alice Ångström"), QStringLiteral("new@test"));
    EXPECT_EQ(window->m_friendsMaps.fullNames.value(QStringLiteral("alice")),
              QStringLiteral("Alice Ångström"));
    ASSERT_TRUE(window->GetLoggedAccountAttributes(attributes));
    EXPECT_EQ(attributes.email, "new@test");
    EXPECT_EQ(attributes.fullName, "Alice Ångström");

    // Without an attribute entry of its own, none is created.
    window->m_friendsMaps.attributes.clear();
    window->updateFullNameAndEmail(QStringLiteral("A"), QStringLiteral("b@test"));
    EXPECT_TRUE(window->m_friendsMaps.attributes.isEmpty());
    // The two maps are updated independently: the full name is stored even though there is no
    // attribute entry to change.
    EXPECT_EQ(window->m_friendsMaps.fullNames.value(QStringLiteral("alice")), QStringLiteral("A"));
}

}  // namespace
