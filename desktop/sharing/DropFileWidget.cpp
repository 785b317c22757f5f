/*
 * Accepts whatever is dragged over it and, on a drop, emits itemDropped for each local URL that
 * leads to an existing folder; it adds no rows itself.
 */
#include "DropFileWidget.h"

#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>

DropFileWidget::DropFileWidget(QWidget* parent) : QListWidget(parent) {}

void DropFileWidget::dragEnterEvent(QDragEnterEvent* event) {
    event->acceptProposedAction();
}

void DropFileWidget::dragMoveEvent(QDragMoveEvent* event) {
    event->acceptProposedAction();
}

void DropFileWidget::dragLeaveEvent(QDragLeaveEvent* event) {
    event->accept();
}

void DropFileWidget::dropEvent(QDropEvent* event) {
    const QMimeData* data = event->mimeData();
    if (data != nullptr && data->hasUrls()) {
        // The limit applies before the filter: of 40 URLs the last 8 are ignored, even if plain
        // files fill the first 32.
        const QList<QUrl> urls = data->urls().mid(0, kMaxDroppedUrls);
        for (const QUrl& url : urls) {
            // Only local files name a folder here; any other URL's path would
            // merely look like one.
            const QString path = url.toLocalFile();
            if (path.isEmpty())
                continue;
            // Links are resolved to their target; a path that does not exist gives an empty
            // string.
            const QString canonical = QFileInfo(path).canonicalFilePath();
            if (!canonical.isEmpty() && QFileInfo(canonical).isDir())
                emit itemDropped(canonical);
        }
    }
    event->acceptProposedAction();
}
