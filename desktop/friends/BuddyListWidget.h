#pragma once
// The friends list itself: rows of two heights, and a menu on a friend's
// row with which the user starts a chat or removes the friend.

#include <QItemDelegate>
#include <QListWidget>
#include <QString>

// The data roles of the friends list's rows.
namespace BuddyRole {
enum : int {
    Type = 32,         // kPersonRow or kComputerRow
    ScreenName = 33,   // the person's screen name (both kinds)
    FullName = 34,     // person rows, only when known
    State = 35,        // person rows: BuddyState::State
    Location = 36,     // computer rows
    Load = 37,         // computer rows: peerLoad
    LocalFiles = 38,   // computer rows: music plus photo files cached here
    RemoteFiles = 40,  // computer rows: music plus photo files advertised
    Own = 41,          // the user's own account or computers
    PeerId = 42,       // computer rows
};
constexpr int kPersonRow = 1000;
constexpr int kComputerRow = 1001;
}  // namespace BuddyRole

class BuddyListDelegate : public QItemDelegate {
    Q_OBJECT
public:
    using QItemDelegate::QItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

class BuddyListWidget : public QListWidget {
    Q_OBJECT
public:
    explicit BuddyListWidget(QWidget* parent = nullptr);

    // The friend whose row was last pressed; empty when none.
    const QString& PressedName() const { return _pressedName; }

signals:
    void startChat(QString item);
    void deleteUser(QString item);

public slots:
    void handleStartChat();
    void handleDeleteUser();

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    QString _pressedName;
};
