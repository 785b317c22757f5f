#pragma once
// For programs shown by gui-session.sh: once the first frame has been
// painted, the file named by HALVANE_GUI_READY tells the session that the
// screenshot may be taken.

#include <QChildEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

// Call from the first paint of the window; the file is made once the event
// loop has finished that frame.
inline void TellGuiSessionPainted(QObject* context) {
    QTimer::singleShot(0, context, [] {
        const QString ready = qEnvironmentVariable("HALVANE_GUI_READY");
        if (!ready.isEmpty()) {
            QFile file(ready);
            file.open(QIODevice::WriteOnly);
        }
    });
}

// Installed as event filter on the window: tells the session after the
// window's first paint on screen (Qt may paint into the backing store before
// the window manager has mapped the window).
class GuiFirstPaint : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !_told && onScreen(watched)) {
            _told = true;
            TellGuiSessionPainted(this);
        }
        return QObject::eventFilter(watched, event);
    }
    static bool onScreen(QObject* watched) {
        auto* widget = qobject_cast<QWidget*>(watched);
        const QWindow* window = widget != nullptr ? widget->window()->windowHandle() : nullptr;
        return window == nullptr || window->isExposed();
    }

private:
    bool _told = false;
};

// The session stops a shown program with SIGTERM: call once the application
// exists, so that the signal ends the event loops instead and the program's
// temporary folders and private desktop session are removed on the way out.
inline void QuitOnTermination() {
    static int pair[2] = {-1, -1};
    if (pair[0] != -1 || socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return;
    struct sigaction action {};
    action.sa_handler = [](int) {
        const char byte = 1;
        if (write(pair[1], &byte, 1) < 0) {
            // Nothing can be done inside a signal handler.
        }
    };
    sigaction(SIGTERM, &action, nullptr);
    auto* notifier = new QSocketNotifier(pair[0], QSocketNotifier::Read, QCoreApplication::instance());
    // exit(), not quit(): quit() first asks every window to close, and the main
    // window refuses (it hides or minimises instead), which cancels the quit.
    QObject::connect(notifier, &QSocketNotifier::activated, [] { QCoreApplication::exit(0); });
}

// Keeps the sign-in dialog that a main window's start opens off the screen.
// It is kept, not deleted: a window that appears and goes again while the
// session searches the windows can make that search fail.
class OffScreenSignIn : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::ChildAdded) {
            QObject* child = static_cast<QChildEvent*>(event)->child();
            if (child->isWidgetType())
                static_cast<QWidget*>(child)->setAttribute(Qt::WA_DontShowOnScreen);
        }
        return QObject::eventFilter(watched, event);
    }
};

// Runs the events a main window's start posted, with its sign-in dialog
// kept off the screen.
inline void StartWithSignInOffScreen(QWidget& window) {
    OffScreenSignIn offScreen;
    window.installEventFilter(&offScreen);
    bool putAway = false;
    QTimer::singleShot(0, &window, [&] {
        window.removeEventFilter(&offScreen);
        putAway = true;
    });
    while (!putAway)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}
