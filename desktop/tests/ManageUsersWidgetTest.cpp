// The friend management list: the row form, what the buttons and boxes
// emit and in which order, deferred disposal of a removed row, clearing,
// and use before Init.

#include "ManageUsersWidget.h"

#include "ExpectAssertion.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QSignalSpy>
#include <QVBoxLayout>

namespace {

// Every signal of the list, in the order it arrived.
struct SignalLog {
    QStringList entries;
    // The lambdas capture this and the connections have no context object to end them, so the log
    // must stay at one address and the list must not emit once the log is gone.
    explicit SignalLog(ManageUsersWidget& list) {
        QObject::connect(&list, &ManageUsersWidget::itemListChanged, [this] { entries << "changed"; });
        QObject::connect(&list, &ManageUsersWidget::itemAccepted, [this](QString n, bool m, bool p, bool v) {
            // The three digits are the music, photo and video flags as 0 or 1: a row with music
            // and photo ticked gives "accepted ovidia 110".
            entries << QString("accepted %1 %2%3%4").arg(n).arg(m).arg(p).arg(v);
        });
        QObject::connect(&list, &ManageUsersWidget::itemRejected,
                         [this](QString n) { entries << "rejected " + n; });
        QObject::connect(&list, &ManageUsersWidget::itemUpdated, [this](QString n, bool m, bool p, bool v) {
            entries << QString("updated %1 %2%3%4").arg(n).arg(m).arg(p).arg(v);
        });
    }
};

QStringList Names(const ManageUsersWidget& list) {
    QStringList names;
    for (const ManageUserItemWidget* row : list.Rows())
        names << row->ui_itemName->text();
    return names;
}

}  // namespace

TEST(ManageUsers, RowFormFollowsTheFlags) {
    ManageUsersWidget list;
    list.Init();
    list.Init();  // a second call keeps the same layout
    // After the name come the flags for the "Add" button, music, photo and video. This row
    // therefore has a visible "Add", music ticked, photo clear, and a video flag that must have no
    // effect.
    list.AddItem("ovidia", true, true, false, true);
    list.AddItem("bertrand", false, false, true, false);
    EXPECT_EQ(Names(list), (QStringList{"ovidia", "bertrand"}));
    // Rows, then the trailing stretch.
    ASSERT_EQ(list.Layout()->count(), 3);
    EXPECT_NE(list.Layout()->itemAt(2)->spacerItem(), nullptr);
    EXPECT_EQ(list.palette().color(QPalette::Inactive, QPalette::Window), QColor(255, 255, 255));

    const auto rows = list.Rows();
    ManageUserItemWidget* invited = rows[0];
    EXPECT_EQ(invited->ui_addItem->text(), "Add");
    EXPECT_EQ(invited->ui_deleteItem->text(), "Delete");
    // The list is never shown, so isVisible() would be false for each child; isHidden() tells
    // whether the row itself hid the button.
    EXPECT_FALSE(invited->ui_addItem->isHidden());
    EXPECT_TRUE(invited->ui_shareMusic->isChecked());
    EXPECT_FALSE(invited->ui_sharePhoto->isChecked());
    // The video flag is never shown nor ticked.
    EXPECT_TRUE(invited->ui_shareVideo->isHidden());
    EXPECT_FALSE(invited->ui_shareVideo->isChecked());
    EXPECT_GE(invited->height(), 30);
    // Equal minimum and maximum mean a fixed height, so the layout cannot stretch a row.
    EXPECT_EQ(invited->minimumHeight(), invited->maximumHeight());

    ManageUserItemWidget* friendRow = rows[1];
    EXPECT_TRUE(friendRow->ui_addItem->isHidden());
    EXPECT_FALSE(friendRow->ui_shareMusic->isChecked());
    EXPECT_TRUE(friendRow->ui_sharePhoto->isChecked());
    EXPECT_EQ(friendRow->ui_shareMusic->text(), "Music");
    EXPECT_EQ(friendRow->ui_sharePhoto->text(), "Photo");
    // The size hint covers the name only.
    EXPECT_LT(friendRow->sizeHint().width(), friendRow->ui_deleteItem->sizeHint().width() * 3);
    EXPECT_GT(friendRow->sizeHint().width(), 0);
}

TEST(ManageUsers, DeleteWithoutAcceptFlagRejects) {
    ManageUsersWidget list;
    list.Init();
    list.AddItem("bertrand", false, true, true, false);
    SignalLog log(list);
    // A QPointer turns null when its object is destroyed, which lets the test tell a removed row
    // from a deleted one.
    QPointer<ManageUserItemWidget> row = list.Rows().first();
    // Clicking the hidden "Add" button does nothing: it is not connected.
    row->ui_addItem->click();
    EXPECT_TRUE(log.entries.isEmpty());
    row->ui_deleteItem->click();
    // The friend is named first and the general change follows, when the row is already out of
    // Rows().
    EXPECT_EQ(log.entries, (QStringList{"rejected bertrand", "changed"}));
    EXPECT_TRUE(list.Rows().isEmpty());
    // Disposed of only once the click handling has returned.
    ASSERT_FALSE(row.isNull());
    // No event loop runs in this test, so the deferred deletion has to be delivered by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(row.isNull());
}

TEST(ManageUsers, TickingABoxUpdatesAndAddAccepts) {
    ManageUsersWidget list;
    list.Init();
    list.AddItem("ovidia", true, true, false, false);
    // A second row shows that accepting the first one removes that row alone.
    list.AddItem("marthe", true, true, false, false);
    SignalLog log(list);
    ManageUserItemWidget* row = list.Rows().first();
    row->ui_sharePhoto->click();
    // Here "changed" comes first, the reverse of accepting and rejecting, where it comes last. The
    // flags are those after the click: photo went from 0 to 1.
    EXPECT_EQ(log.entries, (QStringList{"changed", "updated ovidia 110"}));
    log.entries.clear();

    row->ui_addItem->click();
    EXPECT_EQ(log.entries, (QStringList{"accepted ovidia 110", "changed"}));
    EXPECT_EQ(Names(list), QStringList{"marthe"});
    // A null row is ignored.
    log.entries.clear();
    list.acceptWidgetFromList(nullptr, true, true, true);
    list.rejectWidgetFromList(nullptr);
    EXPECT_TRUE(log.entries.isEmpty());
}

TEST(ManageUsers, ClearRemovesEveryRowAndKeepsTheStretch) {
    ManageUsersWidget list;
    list.Init();
    for (const char* name : {"ovidia", "marthe", "bertrand"})
        list.AddItem(name, true, true, false, false);
    // Attached after the rows are added, so the log holds what clearing emits and nothing from
    // AddItem.
    SignalLog log(list);
    list.ClearList();
    EXPECT_TRUE(list.Rows().isEmpty());
    ASSERT_EQ(list.Layout()->count(), 1);
    EXPECT_NE(list.Layout()->itemAt(0)->spacerItem(), nullptr);
    // One signal for three rows, and no "rejected" for the friends whose rows go.
    EXPECT_EQ(log.entries, QStringList{"changed"});
    // Rows added afterwards keep their order.
    list.AddItem("zelie", false, false, false, false);
    list.AddItem("anouk", false, false, false, false);
    EXPECT_EQ(Names(list), (QStringList{"zelie", "anouk"}));
}

TEST(ManageUsers, UseBeforeInitIsTraced) {
    ManageUsersWidget list;
    ExpectAssertion expected("_layout");
    list.AddItem("ovidia", true, true, false, false);
    list.ClearList();
    // A widget that was never a row of this list, passed while there is still no layout to remove
    // it from.
    QWidget stray;
    list.rejectWidgetFromList(&stray);
    // Three calls made without a layout, adding, clearing and rejecting, leave three traces, and
    // none of them may crash or keep a row.
    EXPECT_EQ(expected.Seen(), 3);
    EXPECT_TRUE(list.Rows().isEmpty());
}
