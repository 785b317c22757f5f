/*
 * Gives person rows more height than computer rows and opens a menu when a friend's row is
 * pressed. The press stores the screen name, and the two menu handlers turn that name into a
 * signal for the owner to act on. The name is kept rather than the row, so it outlives a rebuild
 * of the list.
 */
#include "BuddyListWidget.h"

#include "DesktopMessageBox.h"

#include <QMenu>
#include <QMouseEvent>

QSize BuddyListDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const {
    const bool person = index.data(BuddyRole::Type).toInt() == BuddyRole::kPersonRow;
    return QSize(50, person ? 24 : 18);
}

BuddyListWidget::BuddyListWidget(QWidget* parent) : QListWidget(parent) {}

void BuddyListWidget::mousePressEvent(QMouseEvent* event) {
    // The base class goes first, so the selection is up to date before the menu opens and blocks.
    QListWidget::mousePressEvent(event);
    const Qt::MouseButton button = event->button();
    if (button != Qt::LeftButton && button != Qt::RightButton && button != Qt::MiddleButton)
        return;
    QListWidgetItem* row = itemAt(event->position().toPoint());
    if (row == nullptr || row->data(BuddyRole::Type).toInt() != BuddyRole::kPersonRow)
        return;
    _pressedName = row->data(BuddyRole::ScreenName).toString();
    if (row->data(BuddyRole::Own).toBool())
        return;
    QMenu menu(this);
    menu.addAction(tr("Start Chat"), this, &BuddyListWidget::handleStartChat);
    menu.addAction(tr("Delete User"), this, &BuddyListWidget::handleDeleteUser);
    menu.exec(event->globalPosition().toPoint());
}

void BuddyListWidget::handleStartChat() {
    if (_pressedName.isEmpty())
        return;
    // Copied and cleared before the signal, so a second call without a new press does nothing.
    const QString name = _pressedName;
    _pressedName.clear();
    emit startChat(name);
}

void BuddyListWidget::handleDeleteUser() {
    if (_pressedName.isEmpty())
        return;
    MessageBoxRequest request;
    request.kind = MessageKind::Warning;
    request.title = DesktopMessageBox::DefaultTitle();
    request.text = tr("Do you really want to remove user %1 from your friends list?").arg(_pressedName);
    request.buttons = QMessageBox::Ok | QMessageBox::Cancel;
    request.defaultButton = QMessageBox::Cancel;
    request.escapeButton = QMessageBox::Cancel;
    // Cancel and Escape leave the stored name as it was.
    if (DesktopMessageBox::Show(this, request) != QMessageBox::Ok)
        return;
    const QString name = _pressedName;
    _pressedName.clear();
    emit deleteUser(name);
}
