// AppUtils::UpdateDockIcon: the application icon with a number badge, set as
// the icon of the application's windows (the taskbar shows it). The badge
// belongs to that presence only; the tray icon keeps its own logo.

#include "AppUtils.h"

#include "DesktopResources.h"

#include <QApplication>
#include <QFont>
#include <QFontMetrics>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QWidget>

#include <cmath>

namespace {

constexpr int kIconSize = 128;

AppUtils::DockIconSink& sink() {
    static AppUtils::DockIconSink instance;
    return instance;
}

QImage loadImage(const char* name) {
    InitDesktopResources();
    return QImage(QStringLiteral(":/images/") + QLatin1String(name));
}

const char* badgeFileFor(int digits) {
    switch (digits) {
        case 1:
        case 2:
            return "Badge1&2.png";
        case 3:
            return "Badge3.png";
        case 4:
            return "Badge4.png";
        default:
            return "Badge5.png";
    }
}

// The drawing follows the icon's geometry with its origin at the bottom
// left: the badge's bottom edge at 78, its right edge at 125, the number
// centred on it with its baseline 7 below the badge's middle.
QImage draw(const QImage& icon, const QImage& badge, int count) {
    QImage tile(kIconSize, kIconSize, QImage::Format_ARGB32_Premultiplied);
    tile.fill(Qt::transparent);
    QPainter painter(&tile);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.drawImage(QRect(0, 0, kIconSize, kIconSize), icon);
    if (!badge.isNull()) {
        const int width = badge.width();
        const int height = badge.height();
        const double x = 125.0 - width;
        const double bottom = 78.0;
        painter.drawImage(QRectF(x, kIconSize - bottom - height, width, height), badge);
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(24);
        font.setWeight(QFont::Bold);
        painter.setFont(font);
        const QString text = QString::number(count);
        const int measured = static_cast<int>(QFontMetricsF(font).horizontalAdvance(text));
        const double textX = x + (width / 2) - (measured / 2);
        const double baseline = (height / 2) + bottom - 7.0;
        painter.setPen(Qt::white);
        painter.drawText(QPointF(textX, kIconSize - baseline), text);
    }
    painter.end();
    return tile;
}

void present(const QImage& tile, const QImage& badge, int count) {
    if (sink()) {
        sink()(AppUtils::DockIconDrawing{tile, badge, count});
        return;
    }
    const QIcon icon(QPixmap::fromImage(tile));
    QApplication::setWindowIcon(icon);
    for (QWidget* window : QApplication::topLevelWidgets())
        window->setWindowIcon(icon);
}

}  // namespace

void AppUtils::SetDockIconSinkForTest(DockIconSink s) {
    sink() = std::move(s);
}

void AppUtils::UpdateDockIcon(int count) {
    static int previousCount = 0;
    static int previousDigits = 0;
    static QImage iconImage;
    static QImage badgeImage;

    bool withBadge = false;
    if (count == 0) {
        if (previousCount == 0)
            return;
        previousCount = 0;
    } else {
        previousCount = count;
        if (count >= 1 && count <= 99999) {
            withBadge = true;
            const int digits = static_cast<int>(std::log10(count)) + 1;
            // One and two digits share their badge, which is kept between them.
            if (!badgeImage.isNull() && badgeFileFor(previousDigits) != badgeFileFor(digits))
                badgeImage = QImage();
            if (badgeImage.isNull())
                badgeImage = loadImage(badgeFileFor(digits));
            previousDigits = digits;
        }
    }
    if (iconImage.isNull())
        iconImage = loadImage("Icon128x128x32bits.png");
    if (iconImage.isNull())
        return;
    const QImage badge = withBadge ? badgeImage : QImage();
    present(draw(iconImage, badge, count), badge, count);
}
