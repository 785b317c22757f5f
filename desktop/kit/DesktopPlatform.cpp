/*
 * Wraps screen geometry, address opening and attention requests around two pieces of replaceable
 * state, an injected geometry and a watcher. Both live in function-local statics and are empty
 * until a test sets them. Placement goes through AvailableGeometry, so an injected rectangle
 * steers it too.
 */
#include "DesktopPlatform.h"

#include <QApplication>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace {

std::optional<QRect>& injectedGeometry() {
    static std::optional<QRect> geometry;
    return geometry;
}

DesktopPlatform::AttentionWatcher& watcher() {
    static DesktopPlatform::AttentionWatcher instance;
    return instance;
}

}  // namespace

namespace DesktopPlatform {

QRect AvailableGeometry() {
    // The test is for a value being present, so an injected empty rectangle still replaces the
    // screen.
    if (injectedGeometry())
        return *injectedGeometry();
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen != nullptr ? screen->availableGeometry() : QRect();
}

void SetAvailableGeometryForTest(std::optional<QRect> geometry) {
    injectedGeometry() = geometry;
}

void PlaceInCentre(QWidget& widget) {
    // The frame includes the window's decorations, and move() takes the frame's corner. A 400x300
    // frame in a 1920x1040 area at (0, 0) gets centre (959, 519) and lands at (760, 370).
    QRect frame = widget.frameGeometry();
    frame.moveCenter(AvailableGeometry().center());
    widget.move(frame.topLeft());
}

bool OpenUrl(const QUrl& url) {
    return QDesktopServices::openUrl(url);
}

void ShowTrayMessage(QSystemTrayIcon& tray, const QString& title, const QString& text,
                     QSystemTrayIcon::MessageIcon icon, int milliseconds) {
    tray.showMessage(title, text, icon, milliseconds);
    if (watcher()) {
        Attention attention;
        attention.kind = Attention::TrayMessage;
        attention.title = title;
        attention.text = text;
        attention.icon = icon;
        attention.milliseconds = milliseconds;
        watcher()(attention);
    }
}

void Alert(QWidget* window) {
    QApplication::alert(window);
    if (watcher()) {
        Attention attention;
        attention.kind = Attention::Alert;
        attention.window = window;
        watcher()(attention);
    }
}

void SetAttentionWatcherForTest(AttentionWatcher w) {
    watcher() = std::move(w);
}

}  // namespace DesktopPlatform
