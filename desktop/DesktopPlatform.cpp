/*
 * Answers where windows may be placed and hands URLs to Qt; one process-wide optional rectangle,
 * while set, takes the place of the real screen in geometry queries.
 */
#include "DesktopPlatform.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QScreen>

namespace {

// Built on first call, so it needs no static initialisation order.
std::optional<QRect>& injectedGeometry() {
    static std::optional<QRect> geometry;
    return geometry;
}

}  // namespace

namespace DesktopPlatform {

QRect AvailableGeometry() {
    if (injectedGeometry())
        return *injectedGeometry();
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen != nullptr ? screen->availableGeometry() : QRect();
}

void SetAvailableGeometryForTest(std::optional<QRect> geometry) {
    injectedGeometry() = geometry;
}

bool OpenUrl(const QUrl& url) {
    return QDesktopServices::openUrl(url);
}

}  // namespace DesktopPlatform
