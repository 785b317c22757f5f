#pragma once
// The few places where the desktop meets the screen and the user's browser,
// each with a seam for tests: the space windows are placed in, and the
// opening of addresses (always through QDesktopServices, so a test captures
// them with QDesktopServices::setUrlHandler), and the ways the application
// asks for the user's attention (a tray balloon, the taskbar entry's alert),
// which a test may watch.

#include <QRect>
#include <QString>
#include <QSystemTrayIcon>
#include <QUrl>

#include <functional>
#include <optional>

namespace DesktopPlatform {

// The available geometry of the primary screen (the injected one in tests);
// an empty rectangle when there is no screen.
QRect AvailableGeometry();
// Placement maths then sees `geometry`; std::nullopt puts the screen back.
void SetAvailableGeometryForTest(std::optional<QRect> geometry);
// Moves `widget` so that its frame's centre is the available area's.
void PlaceInCentre(QWidget& widget);

// Opens an address with the desktop's handler for its scheme.
bool OpenUrl(const QUrl& url);

// The tray icon's balloon message.
void ShowTrayMessage(QSystemTrayIcon& tray, const QString& title, const QString& text,
                     QSystemTrayIcon::MessageIcon icon, int milliseconds);
// Marks the taskbar entry of `window`'s application as wanting attention
// (QApplication::alert, once).
void Alert(QWidget* window);

// What a watcher sees of each request for attention (after it was made).
struct Attention {
    enum Kind { TrayMessage, Alert } kind = TrayMessage;
    QString title;  // tray messages
    QString text;
    QSystemTrayIcon::MessageIcon icon = QSystemTrayIcon::NoIcon;
    int milliseconds = 0;
    QWidget* window = nullptr;  // alerts
};
using AttentionWatcher = std::function<void(const Attention&)>;
// Sees every request while set; an empty function removes it.
void SetAttentionWatcherForTest(AttentionWatcher watcher);

}  // namespace DesktopPlatform
