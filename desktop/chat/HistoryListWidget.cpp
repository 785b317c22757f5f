/*
 * Keeps a running list of timed event lines, each carrying a friend's name as item data for the
 * double click. The list installs the delegate that sizes and draws its lines; since their heights
 * depend on the list's width, a resize resets the view.
 */
#include "HistoryListWidget.h"

#include "VekTrace.h"

#include <QDateTime>
#include <QFontMetrics>
#include <QMouseEvent>

#include <algorithm>

HistoryListDelegate::HistoryListDelegate(QListWidget* parent)
    : QItemDelegate(parent), _list(parent) {
    VEK_ASSERT(parent);
}

QSize HistoryListDelegate::sizeHint(const QStyleOptionViewItem& option,
                                    const QModelIndex& index) const {
    const QFontMetrics metrics(option.font);
    // The unwrapped width decides the line count: 520 pixels of text plus the margin of 80 in a
    // list 300 wide give 600 / 300 + 1 = 3 lines. At a font height of 16 that is (16 + 4) * 3 = 60
    // pixels.
    const int textWidth = metrics.horizontalAdvance(index.data(Qt::DisplayRole).toString());
    const int lineHeight = metrics.height();
    const int listWidth = _list != nullptr ? _list->width() : 0;
    // A list without width yet (not laid out) gets one line per item.
    const int lines = listWidth > 0 ? (textWidth + kTextMargin) / listWidth + 1 : 1;
    return QSize(std::max(listWidth, 0), (lineHeight + 4) * lines);
}

void HistoryListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
    drawDisplay(painter, option, option.rect, index.data(Qt::DisplayRole).toString());
}

HistoryListWidget::HistoryListWidget(QWidget* parent) : QListWidget(parent) {
    // setItemDelegate() does not take ownership; the delegate is freed with the list because the
    // list is its parent.
    setItemDelegate(new HistoryListDelegate(this));
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWordWrap(true);
    setTextElideMode(Qt::ElideNone);
}

void HistoryListWidget::AddMessageToHistory(const QString& text, const QString& buddyName) {
    const QString time = QDateTime::currentDateTime().toString(
        tr("MMM d @ HH:mm:ss", "History List time format"));
    auto* item = new QListWidgetItem(tr("[%1]", "Chat Window").arg(time) + QLatin1Char(' ') + text);
    item->setData(Qt::UserRole, buddyName);
    addItem(item);
    setCurrentItem(item);
    scrollToBottom();
}

void HistoryListWidget::mouseDoubleClickEvent(QMouseEvent* event) {
    const QListWidgetItem* item = itemAt(event->position().toPoint());
    if (item == nullptr)
        return;
    const QString name = item->data(Qt::UserRole).toString();
    if (!name.isEmpty())
        emit openChatWindow(name);
}

void HistoryListWidget::resizeEvent(QResizeEvent*) {
    reset();
}
