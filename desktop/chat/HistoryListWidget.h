#pragma once
// The "Messages" tab: one line per event (a friend playing a song from the
// user's library, a notice of the service), newest at the bottom. A double
// click on a line that names a friend opens the chat with that friend. The
// lines are plain list items, so nothing in them is read as markup; their
// height follows their wrapped text.

#include <QItemDelegate>
#include <QListWidget>
#include <QString>

class HistoryListDelegate : public QItemDelegate {
    Q_OBJECT
public:
    // The margin added to a line's text before it is measured against the
    // list's width.
    static constexpr int kTextMargin = 80;

    // `parent`, the list, must not be null: the lines are sized to its width.
    explicit HistoryListDelegate(QListWidget* parent);

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;

private:
    QListWidget* _list;
};

class HistoryListWidget : public QListWidget {
    Q_OBJECT
public:
    explicit HistoryListWidget(QWidget* parent = nullptr);

    // Appends "[time] text", selects it and scrolls to it; `buddyName` (may
    // be empty) is the friend a double click opens the chat with.
    void AddMessageToHistory(const QString& text, const QString& buddyName);

signals:
    void openChatWindow(QString buddyName);

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    // Every line's height depends on the width: the layout starts over.
    void resizeEvent(QResizeEvent* event) override;
};
