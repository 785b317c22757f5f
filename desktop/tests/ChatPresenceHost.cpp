// A main window signed in as "una" with two friends, in a real X session,
// that receives a chat message from bob while it is minimised, for the
// presence checks of chat-presence-session.sh:
//   Desktop_ChatPresenceHost tray|taskbar REPORT GATE
// tray: "Run in Menu Bar" with a tray host; the chat window must come up
// minimised with the tray balloon. taskbar: the chat window comes up shown,
// the badge is drawn with the grown count, the taskbar entry asks for
// attention, and the badge is 0 once the application is active.
// The host writes REPORT (one "key: value" a line; "chat window: <id>" for
// the script's own look at the window) and ends, with status 0 when every
// check of its own held, once the file GATE exists.

#include "AccountManager.h"
#include "AppObject.h"
#include "AppUtils.h"
#include "BuddyTabFixture.h"
#include "BuddyTabWidget.h"
#include "ChatDlg.h"
#include "ChatRouter.h"
#include "ConfigManager.h"
#include "DesktopPlatform.h"
#include "DesktopTestSupport.h"
#include "LoginDlg.h"
#include "MainWindow.h"
#include "MainWindowMenus.h"
#include "MainWindowTabs.h"
#include "RecordingProvider.h"
#include "ThreadSyncHelpers.h"

#include <QFile>
#include <QGuiApplication>
#include <QSystemTrayIcon>
#include <QTextStream>
#include <QTimer>
#include <QWindow>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

extern "C" const char* __asan_default_options() {
    return "new_delete_type_mismatch=0";
}

namespace {

// Runs the event loop until `done` holds; false after `limit`.
template <class Condition>
bool RunUntil(Condition done, std::chrono::seconds limit = std::chrono::seconds(60)) {
    return WaitUntil(
        [&]() -> bool {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            return done();
        },
        limit);
}

// Whether the window manager has taken the window in: it has framed it (the
// frame extents it announces are read by Qt) and given it the focus. Until
// then an iconify request is lost.
bool Managed(QWidget& window) {
    const QWindow* handle = window.windowHandle();
    return handle != nullptr && handle->frameMargins().top() > 0 && window.isActiveWindow();
}

// Minimises the window until the application has lost the focus. Qt records
// the minimised state as soon as it is asked, so a request the window manager
// did not act on is only made again after the window is shown normally.
bool MinimiseUntilInactive(QWidget& window) {
    for (int attempt = 0; attempt < 4; ++attempt) {
        window.showNormal();
        RunUntil([&] { return Managed(window); }, std::chrono::seconds(20));
        window.showMinimized();
        if (RunUntil([] { return QGuiApplication::applicationState() != Qt::ApplicationActive; },
                     std::chrono::seconds(10)))
            return window.isMinimized();
    }
    return false;
}

class Report {
public:
    explicit Report(const char* file) : _file(QString::fromLocal8Bit(file)) {}
    void Line(const QString& key, const QString& value) {
        _lines << key + QStringLiteral(": ") + value;
    }
    bool Check(bool condition, const char* what) {
        if (!condition) {
            std::fprintf(stderr, "FAIL: %s\n", what);
            _failed = true;
        }
        return condition;
    }
    bool Failed() const { return _failed; }
    void Write() {
        QFile out(_file + QStringLiteral(".part"));
        if (!out.open(QIODevice::WriteOnly))
            return;
        QTextStream(&out) << _lines.join(QLatin1Char('\n')) << "\n";
        out.close();
        QFile::rename(_file + QStringLiteral(".part"), _file);
    }

private:
    QString _file;
    QStringList _lines;
    bool _failed = false;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s tray|taskbar REPORT GATE\n", argv[0]);
        return 2;
    }
    const bool tray = std::strcmp(argv[1], "tray") == 0;
    AppObject application(QStringLiteral("HalvaneMediaChatPresence"), argc, argv);
    Report report(argv[2]);
    const QString gate = QString::fromLocal8Bit(argv[3]);

    DesktopTestConfig config(0, 0);
    ConfigManager& settings = config.Config();
    settings.SetScreenName(VekUtf8String("una"));
    settings.SetLocation(VekUtf8String("Attic"));
    settings.SetMusicFileSharingType(ConfigManager::FileSharing_None);
    settings.SetPhotoFileSharingType(ConfigManager::FileSharing_None);
    settings.SetAppInDock(!tray);

    AccountManagementProviderCallbacks* callbacks = nullptr;
    AccountManager manager([&callbacks](AccountManagementProviderCallbacks& made) {
        callbacks = &made;
        return std::make_unique<RecordingProvider>(made);
    });
    AccountManager::_sInstance = &manager;
    MainWindow::SetLicenceAnswerForTest([](QWidget*) { return true; });
    MainWindow::SetProcessEndForTest([] {});

    std::vector<int> badges;
    std::vector<DesktopPlatform::Attention> attentions;
    AppUtils::SetDockIconSinkForTest(
        [&](const AppUtils::DockIconDrawing& drawing) { badges.push_back(drawing.count); });
    DesktopPlatform::SetAttentionWatcherForTest(
        [&](const DesktopPlatform::Attention& attention) { attentions.push_back(attention); });
    {
        MainWindow window(&application, QStringLiteral("https://127.0.0.1/v.txt"));
        // The sequence's sign-in dialog is put away: the session signs in here.
        QTimer::singleShot(0, &window, [&window] { qDeleteAll(window.findChildren<LoginDlg*>()); });
        RunUntil([&] { return window.findChildren<LoginDlg*>().isEmpty(); });
        report.Check(tray == (window.menus().m_trayIcon != nullptr), "the presence asked for");
        AccountLoginParameters parameters;
        parameters.screenName = "una";
        parameters.password = "pw";
        window.m_userSession.Login(parameters);
        window.m_userSession.OnLoggedIn(0x0100007f);
        using buddytest::Item;
        callbacks->RosterUpdate(VekRoster{Item("una", 0), Item("bob", 0), Item("carol", 0)});
        report.Check(RunUntil([&] { return window.tabs().m_buddyTabWidget->m_buddyStateList.size() == 3; }),
                     "the roster arrived");

        report.Check(MinimiseUntilInactive(window),
                     "the main window minimised and the application inactive");
        const size_t badgesBefore = badges.size();

        AccountMessage message;
        message.user = "bob";
        message.body = "hello una";
        callbacks->MessageReceived(message);
        ChatDlg* chat = nullptr;
        report.Check(RunUntil([&] {
                         const auto found = window.chats().m_chatWindows.find(QStringLiteral("bob"));
                         chat = found == window.chats().m_chatWindows.end() ? nullptr : found->second.get();
                         return chat != nullptr && chat->isVisible();
                     }),
                     "the chat window came up");
        if (chat != nullptr) {
            report.Line(QStringLiteral("chat window"), QString::number(chat->winId()));
            report.Line(QStringLiteral("chat minimised"),
                        chat->isMinimized() ? QStringLiteral("yes") : QStringLiteral("no"));
        }
        if (tray) {
            const bool balloon = attentions.size() == 1 &&
                                 attentions[0].kind == DesktopPlatform::Attention::TrayMessage;
            report.Check(balloon, "one tray balloon");
            if (balloon) {
                const DesktopPlatform::Attention& shown = attentions[0];
                report.Line(QStringLiteral("balloon"),
                            shown.title + QStringLiteral(" / ") + shown.text +
                                QStringLiteral(" / ") + QString::number(shown.icon) +
                                QStringLiteral(" / ") + QString::number(shown.milliseconds));
            }
            report.Check(chat != nullptr && chat->isMinimized(), "the chat window minimised");
            report.Check(badges.size() == badgesBefore, "no badge in the tray presence");
        } else {
            report.Check(chat != nullptr && !chat->isMinimized(), "the chat window shown normally");
            report.Check(badges.size() > badgesBefore && badges[badgesBefore] == 1,
                         "the badge drawn with the grown count");
            report.Check(attentions.size() == 1 &&
                             attentions[0].kind == DesktopPlatform::Attention::Alert &&
                             attentions[0].window == &window,
                         "the taskbar entry asked for attention");
            report.Check(RunUntil([] {
                             return QGuiApplication::applicationState() == Qt::ApplicationActive;
                         }),
                         "the application became active");
            report.Check(RunUntil([&] { return window.chats().m_unreadMessages == 0 && badges.back() == 0; }),
                         "the badge is 0 once the application is active");
            QStringList drawn;
            for (int count : badges)
                drawn << QString::number(count);
            report.Line(QStringLiteral("badges"), drawn.join(QLatin1Char(' ')));
        }
        report.Line(QStringLiteral("checks"),
                    report.Failed() ? QStringLiteral("failed") : QStringLiteral("passed"));
        report.Write();
        RunUntil([&] { return QFile::exists(gate); });
        window.signOut(false);
    }
    DesktopPlatform::SetAttentionWatcherForTest(nullptr);
    AppUtils::SetDockIconSinkForTest(nullptr);
    AccountManager::_sInstance = nullptr;
    return report.Failed() ? 1 : 0;
}
