#pragma once
// The few places where the desktop meets the screen and the user's browser,
// each with a seam for tests: the space windows are placed in, and the
// opening of addresses (always through QDesktopServices, so a test captures
// them with QDesktopServices::setUrlHandler).

#include <QRect>
#include <QUrl>

#include <optional>

namespace DesktopPlatform {

// The available geometry of the primary screen (the injected one in tests);
// an empty rectangle when there is no screen.
QRect AvailableGeometry();
// Placement maths then sees `geometry`; std::nullopt puts the screen back.
void SetAvailableGeometryForTest(std::optional<QRect> geometry);

// Opens an address with the desktop's handler for its scheme.
bool OpenUrl(const QUrl& url);

}  // namespace DesktopPlatform
