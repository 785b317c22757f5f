#pragma once
// The folder list of the folder selector: folders dropped from the desktop
// become itemDropped signals with their canonical paths.

#include <QListWidget>
#include <QString>

class DropFileWidget : public QListWidget {
    Q_OBJECT
public:
    // A drop hands over at most this many URLs, in order.
    static constexpr int kMaxDroppedUrls = 32;

    explicit DropFileWidget(QWidget* parent = nullptr);

signals:
    void itemDropped(const QString& item);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};
