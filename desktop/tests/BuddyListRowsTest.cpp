// The friends list's rows: person rows by state, computer rows by progress
// and load, the animation stepped frame by frame, the scan frame, the row
// heights, and the menu of a friend's row.

#include "BuddyTabFixture.h"

#include "ConfigManager.h"
#include "ExpectAssertion.h"

#include <QAction>
#include <QDesktopServices>
#include <QMenu>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

namespace {

using namespace buddytest;

// Checks how the friends list renders and answers clicks. The BuddyRows tests build list items by
// hand from BuddyRole data, pass them to the tab's display methods or to frameChanged, and read
// back text, font, tool tip, icon and background. Icons are reduced to 16 by 16 images so that
// they compare by content. The BuddyPointer tests work from a delivered roster instead: they press
// the mouse on a row of the shown window, answer the menu from a timer, and look for the effect in
// signals, message boxes and the provider's log.
QImage Picture(const QIcon& icon) {
    return icon.pixmap(16, 16).toImage();
}

class BuddyRows : public BuddyTabFixture {
protected:
    // Constructing the item with the list as parent appends it and gives the list ownership, so
    // the returned pointer is good until the list is cleared. Without a full name the role stays
    // unset rather than holding an empty string.
    QListWidgetItem* PersonRow(const QString& name, int state, const QString& fullName = QString()) {
        auto* row = new QListWidgetItem(name, tab->ui_buddyList);
        row->setData(BuddyRole::Type, BuddyRole::kPersonRow);
        row->setData(BuddyRole::ScreenName, name);
        row->setData(BuddyRole::State, state);
        if (!fullName.isEmpty())
            row->setData(BuddyRole::FullName, fullName);
        return row;
    }
    // The files already here go into LocalFiles and the total into RemoteFiles; the percentage is
    // the first over the second. A total of -1 means unknown. The row keeps its own copy of these
    // values, separate from the tab's stored state for the same computer.
    QListWidgetItem* ComputerRow(const QString& person, const QString& location, int done, int total,
                                 int load = 0, bool own = false, int peerId = 7) {
        auto* row = new QListWidgetItem(location, tab->ui_buddyList);
        row->setData(BuddyRole::Type, BuddyRole::kComputerRow);
        row->setData(BuddyRole::ScreenName, person);
        row->setData(BuddyRole::Location, location);
        row->setData(BuddyRole::Load, load);
        row->setData(BuddyRole::LocalFiles, done);
        row->setData(BuddyRole::RemoteFiles, total);
        row->setData(BuddyRole::Own, own);
        row->setData(BuddyRole::PeerId, peerId);
        return row;
    }
    // Overwrites all three estimates, so nothing carries over from an earlier call in the same
    // test.
    void Estimates(int music, int photo, int video = 0) {
        config.Config().SetFileCountEstimate(XMEDIA_TYPE_MUSIC, music);
        config.Config().SetFileCountEstimate(XMEDIA_TYPE_PHOTO, photo);
        config.Config().SetFileCountEstimate(XMEDIA_TYPE_VIDEO, video);
    }
    QImage Standard() const { return Picture(QIcon(":/images/standard.bmp")); }
    QImage Warning() const { return Picture(QIcon(":/images/warning.bmp")); }
    // The fixture has stopped the movie, so the frame read here is still the one the row was drawn
    // with.
    QImage Frame() const { return Picture(QIcon(tab->Animation()->currentPixmap())); }
};

// Italic has no column because it is the opposite of demiBold in these rows.
struct PersonCase {
    int state;
    const char* fullName;
    const char* text;
    bool demiBold;
};

TEST_F(BuddyRows, PersonRowsShowStateBySuffixAndFont) {
    const PersonCase table[] = {
        {1, "", "bob - connecting...", false}, {2, "", "bob - offline", false},
        {3, "", "bob", true},                   {4, "", "bob - pending invite", false},
        {8, "", "bob - pending invite", false}, {6, "", "bob - exceeds limit", false},
        {7, "", "bob - exceeds limit", false},  {9, "", "bob", true},
        {3, "Bob Brown", "bob (Bob Brown)", true},
        {2, "Bob Brown", "bob (Bob Brown) - offline", false},
    };
    for (const PersonCase& row : table) {
        SCOPED_TRACE(row.text);
        QListWidgetItem* item = PersonRow("bob", row.state, row.fullName);
        tab->updateAccountDisplay(item);
        EXPECT_EQ(item->text().toStdString(), row.text);
        EXPECT_EQ(item->font().weight(), row.demiBold ? QFont::DemiBold : QFont::Light);
        EXPECT_EQ(item->font().italic(), !row.demiBold);
        EXPECT_EQ(item->textAlignment(), int(Qt::AlignLeft | Qt::AlignVCenter));
        EXPECT_EQ(item->toolTip().toStdString(), "Click an item for more options");
    }
    // State 5 has no rendering of its own: it trips the assertion once, and the row keeps the bare
    // name in the italic font. The watcher is created after the loop so that it covers this state
    // alone.
    ExpectAssertion expected("false");
    QListWidgetItem* odd = PersonRow("bob", 5);
    tab->updateAccountDisplay(odd);
    EXPECT_EQ(expected.Seen(), 1u);
    EXPECT_EQ(odd->text().toStdString(), "bob");
    EXPECT_TRUE(odd->font().italic());
}

struct ComputerCase {
    const char* what;
    int done;
    int total;
    int load;
    const char* toolTip;
    enum { StandardIcon, WarningIcon, FrameIcon } icon;
};

TEST_F(BuddyRows, ComputerRowsShowProgressAndLoad) {
    // Percentages are truncated, but from 99 up a row counts as complete: 989 of 1000 is 98.9 and
    // reads 98%, while 995 of 1000 is 99.5 and reads 100%. A load of 66 is the first to bring the
    // warning icon. A total of -1, or local files against a total of 0, also counts as complete;
    // any other negative total, here -5, reads 0%.
    const ComputerCase table[] = {
        {"995 of 1000 is complete", 995, 1000, 0, "100% updated", ComputerCase::StandardIcon},
        {"989 of 1000 is updating", 989, 1000, 0, "98% updated", ComputerCase::FrameIcon},
        {"load 65", 1000, 1000, 65, "100% updated", ComputerCase::StandardIcon},
        {"load 66", 1000, 1000, 66, "100% updated", ComputerCase::WarningIcon},
        {"unknown total", 0, -1, 66, "100% updated", ComputerCase::WarningIcon},
        {"files without a total", 5, 0, 0, "100% updated", ComputerCase::StandardIcon},
        {"a negative total", 0, -5, 0, "0% updated", ComputerCase::FrameIcon},
        {"nothing shared", 0, 0, 66, "No files shared!", ComputerCase::WarningIcon},
    };
    for (const ComputerCase& row : table) {
        SCOPED_TRACE(row.what);
        QListWidgetItem* item = ComputerRow("bob", "Den", row.done, row.total, row.load);
        tab->updateLocationDisplay(item);
        EXPECT_EQ(item->text().toStdString(), "Den");
        EXPECT_EQ(item->toolTip().toStdString(), row.toolTip);
        const QImage expected = row.icon == ComputerCase::StandardIcon  ? Standard()
                                : row.icon == ComputerCase::WarningIcon ? Warning()
                                                                        : Frame();
        EXPECT_EQ(Picture(item->icon()), expected);
        // Rendering a row leaves the background alone; the progress bar is painted by
        // frameChanged.
        EXPECT_EQ(item->background().style(), Qt::NoBrush);
    }
    // Guards the table above: if the pictures were alike, for example because the resources failed
    // to load, its icon checks would prove nothing.
    EXPECT_NE(Standard(), Warning());
    EXPECT_NE(Frame(), Standard());
}

TEST_F(BuddyRows, OnlyThisComputerWithoutFilesIsTinted) {
    Estimates(0, 0);
    QListWidgetItem* own = ComputerRow(kSelf, kSelfLocation, 0, 0, 0, true);
    tab->updateLocationDisplay(own);
    EXPECT_EQ(own->toolTip().toStdString(), "No files shared!");
    EXPECT_EQ(own->background().color(), QColor::fromRgbF(1.0f, 0.7f, 0.7f, 1.0f));
    EXPECT_EQ(Picture(own->icon()), Standard());

    // A friend's computer, even one named like this one, is not tinted.
    for (const char* location : {"Den", kSelfLocation}) {
        QListWidgetItem* friendRow = ComputerRow("bob", location, 0, 0);
        tab->updateLocationDisplay(friendRow);
        EXPECT_EQ(friendRow->toolTip().toStdString(), "No files shared!");
        EXPECT_EQ(friendRow->background().style(), Qt::NoBrush);
    }

    // This computer's total is its own estimates.
    Estimates(60, 40, 900);
    // The total of 0 passed in the row is not used. The estimates give 60 + 40 = 100, so 50 files
    // are 50%; had the 900 videos counted, it would read 5%.
    QListWidgetItem* counted = ComputerRow(kSelf, kSelfLocation, 50, 0, 0, true);
    tab->updateLocationDisplay(counted);
    EXPECT_EQ(counted->toolTip().toStdString(), "50% updated");
    EXPECT_EQ(Picture(counted->icon()), Frame());
}

TEST_F(BuddyRows, EachFrameMovesTheProgressByAHundredthOfTheDistance) {
    Deliver({Item("bob", 0)});
    // After this roster bob is the second entry. The reference relies on the state list not being
    // rebuilt, so no further roster is delivered in this test.
    BuddyState& bob = tab->m_buddyStateList[1];
    // The subscript creates the record for "Den", whose progress starts at 0. Its peer id matches
    // the first row below.
    bob.locations["Den"].peerId = 7;
    // Deletes the rows made by the refresh, leaving just the three built here to be animated.
    tab->ui_buddyList->clear();
    QListWidgetItem* stored = ComputerRow("bob", "Den", 50, 100, 0, false, 7);
    QListWidgetItem* unknown = ComputerRow("bob", "Study", 30, 100, 0, false, 8);
    QListWidgetItem* complete = ComputerRow("bob", "Attic", 99, 100, 0, false, 9);
    // A text the renderer would not produce, so that any redraw of this row shows.
    complete->setToolTip("as rendered");

    float expected = 0.0f;
    for (int frame = 1; frame <= 10; ++frame) {
        SCOPED_TRACE(frame);
        tab->frameChanged();
        // With a target of 50 the first frame gives 0.5, the second 0.5 + 49.5 / 100 = 0.995 and
        // the third about 1.485, so the tool tip reads 0%, 0%, 1%. The steps shrink as the target
        // nears; after ten frames the value is about 4.78.
        expected = expected + (50.0f - expected) / 100.0f;
        EXPECT_FLOAT_EQ(bob.locations.at("Den").progress, expected);
        EXPECT_EQ(stored->toolTip().toStdString(), std::to_string(int(expected)) + "% updated");
        const QGradient* gradient = stored->background().gradient();
        ASSERT_NE(gradient, nullptr);
        ASSERT_EQ(gradient->stops().size(), 4);
        // Stop 2 ends the grey part. Gradient positions run from 0 to 1, hence the division by
        // 100.
        EXPECT_NEAR(gradient->stops()[2].first, expected / 100.0, 1e-6);
        EXPECT_EQ(Picture(stored->icon()), Frame());
    }
    EXPECT_LT(expected, 5.0f);

    // No stored record: drawn at the target at once, nothing stored.
    EXPECT_EQ(unknown->toolTip().toStdString(), "30% updated");
    ASSERT_NE(unknown->background().gradient(), nullptr);
    EXPECT_NEAR(unknown->background().gradient()->stops()[2].first, 0.30, 1e-6);
    // count is used because a subscript would create the very record whose absence is checked.
    EXPECT_EQ(bob.locations.count("Study"), 0u);
    // 99 or more: left as the last rendering made it.
    EXPECT_EQ(complete->toolTip().toStdString(), "as rendered");
    EXPECT_EQ(complete->background().style(), Qt::NoBrush);
}

TEST_F(BuddyRows, TheBarIsGreyUpToThePercentageOfTheRowsWidth) {
    QListWidgetItem* item = ComputerRow("bob", "Den", 1, 2);
    // A fixed width makes the end point of the gradient predictable.
    tab->ui_buddyList->resize(300, 200);
    tab->drawProgressBar(item, 30.0f);
    const QGradient* gradient = item->background().gradient();
    ASSERT_NE(gradient, nullptr);
    ASSERT_EQ(gradient->type(), QGradient::LinearGradient);
    const auto* linear = static_cast<const QLinearGradient*>(gradient);
    EXPECT_EQ(linear->start(), QPointF(20, 0));
    // The bar is inset by 20 on both sides, and room for the vertical scroll bar is taken off the
    // right whether or not it shows.
    EXPECT_EQ(linear->finalStop(),
              QPointF(300 - tab->ui_buddyList->verticalScrollBar()->sizeHint().width() - 20, 0));
    const QColor grey = QColor::fromRgbF(0.9f, 0.9f, 0.9f, 1.0f);
    const QGradientStops stops = gradient->stops();
    ASSERT_EQ(stops.size(), 4);
    EXPECT_EQ(stops[0], QGradientStop(0.0, QColor(Qt::white)));
    // The stops come in pairs 0.00001 apart, which makes hard edges instead of a fade: white at 0,
    // grey from 0.00001 to 0.3, white again from 0.30001.
    EXPECT_NEAR(stops[1].first, 0.00001, 1e-9);
    EXPECT_EQ(stops[1].second, grey);
    EXPECT_NEAR(stops[2].first, 0.3, 1e-6);
    EXPECT_EQ(stops[2].second, grey);
    EXPECT_NEAR(stops[3].first, 0.30001, 1e-6);
    EXPECT_EQ(stops[3].second, QColor(Qt::white));
    // Both limits count as outside: 0 and 100 give a plain white brush, like values beyond them.
    for (float outside : {0.0f, -3.0f, 100.0f, 140.0f}) {
        tab->drawProgressBar(item, outside);
        EXPECT_EQ(item->background(), QBrush(Qt::white)) << outside;
    }
}

// For rows with shown false, maximum and label are fillers; the loop moves on before reading them.
struct ScanCase {
    int status;
    int music;
    int scanned;
    bool shown;
    int maximum;
    const char* label;
};

TEST_F(BuddyRows, TheScanFrameFollowsTheScanStatus) {
    // In the second row the expected total is 200 music + 40 photo = 240, and 60 scanned files are
    // 25% of it; the 20 videos are left out. A maximum of 0 turns the progress bar into a busy
    // indicator with no percentage.
    const ScanCase table[] = {
        {5, 0, 10, true, 0, "Updating file list"},
        {5, 200, 60, true, 240, "Updating file list 25%"},
        {7, 20, 50, true, 0, "Updating file list"},
        {6, 200, 50, true, 0, "Reading library file"},
        {8, 200, 50, true, 0, "Updating playlists"},
        {4, 200, 50, false, -1, nullptr},
        {0, 200, 50, false, -1, nullptr},
    };
    for (const ScanCase& row : table) {
        SCOPED_TRACE(row.status);
        Estimates(row.music, 40, 20);  // no video estimate is kept
        config.Config().SetLastNumberOfFilesScanned(row.scanned);
        config.Config().SetLastFileScanStatus(static_cast<ConfigManager::FileScanStatus>(row.status));
        tab->frameChanged();
        // isHidden reports the frame's own flag, whereas isVisible would also depend on the window
        // around it being shown.
        EXPECT_EQ(!tab->ui_frameProgressBar->isHidden(), row.shown);
        if (!row.shown)
            continue;
        EXPECT_EQ(tab->ui_progressBar->maximum(), row.maximum);
        EXPECT_EQ(tab->ui_labelProgressBar->text().toStdString(), row.label);
    }
}

TEST_F(BuddyRows, PersonRowsAreTallerThanComputerRows) {
    QListWidgetItem* person = PersonRow("bob", 3);
    QListWidgetItem* computer = ComputerRow("bob", "Den", 1, 1);
    QAbstractItemDelegate* delegate = tab->ui_buddyList->itemDelegate();
    ASSERT_NE(qobject_cast<BuddyListDelegate*>(delegate), nullptr);
    const QStyleOptionViewItem option;
    // The height follows the row type stored in the item, so the default style option is enough
    // here.
    EXPECT_EQ(delegate->sizeHint(option, tab->ui_buddyList->indexFromItem(person)), QSize(50, 24));
    EXPECT_EQ(delegate->sizeHint(option, tab->ui_buddyList->indexFromItem(computer)), QSize(50, 18));
    EXPECT_EQ(tab->ui_buddyList->iconSize(), QSize(50, 50));
}

TEST_F(BuddyRows, InitNeedsEveryPointerAndTheMainSiteIsTheConfiguredHomePage) {
    // A separate widget, so that the refused Init does not touch the tab the fixture has set up.
    BuddyTabWidget spare(window.get());
    {
        ExpectAssertion expected("host && userSession && peerInterface");
        EXPECT_FALSE(spare.Init(window.get(), nullptr, PeerInterface::GetInstance()));
        EXPECT_EQ(expected.Seen(), 1u);
    }
    UrlCatcher catcher;
    // Both schemes are caught, so the test does not depend on which one the configured home page
    // uses and no browser opens.
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &catcher, "Open");
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "Open");
    tab->showMainSite();
    // The handlers are removed before the assertions, because a failing ASSERT returns at once and
    // would leave them pointing at the destroyed catcher.
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    ASSERT_EQ(catcher.Urls().size(), 1);
    EXPECT_EQ(catcher.Urls().front().toString().toStdString(),
              config.Config().GetXmlDefaults().DesktopConfig.HomePage);
}

class BuddyPointer : public BuddyTabFixture {
protected:
    // The online list is filled before the roster arrives because the refresh that follows reads
    // it. The window must be shown and laid out before rows can be hit by position.
    BuddyPointer() {
        online = {Online("bob", "Den", 11)};
        Deliver({Item("bob", 0)});
        window->show();
        QApplication::processEvents();
    }
    // Presses `button` on the row and answers the menu, if one opens, by
    // choosing `choice` (or closing it); the menu's entries, empty for none.
    std::vector<std::string> Press(const QString& rowText, Qt::MouseButton button,
                                   const QString& choice = QString()) {
        std::vector<std::string> entries;
        // Armed before the press, since a menu that runs its own event loop would hold up the
        // press until something closes it. If no menu opens, the timer fires in processEvents
        // below, finds no popup and leaves the entries empty.
        QTimer::singleShot(0, tab, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (menu == nullptr)
                return;
            QAction* chosen = nullptr;
            for (QAction* action : menu->actions()) {
                entries.push_back(action->text().toStdString());
                if (action->text() == choice)
                    chosen = action;
            }
            // The menu is closed first, so the chosen action, which may open a message box, does
            // not run under an open popup.
            menu->close();
            if (chosen != nullptr)
                chosen->trigger();
        });
        QListWidget* list = tab->ui_buddyList;
        QListWidgetItem* row = Row(rowText);
        EXPECT_NE(row, nullptr) << rowText.toStdString();
        if (row == nullptr)
            return entries;
        // visualItemRect is in viewport coordinates, so the events go to the viewport, not to the
        // list.
        QTest::mousePress(list->viewport(), button, {}, list->visualItemRect(row).center());
        QApplication::processEvents();
        QTest::mouseRelease(list->viewport(), button, {}, list->visualItemRect(row).center());
        return entries;
    }
    // Every account call made before it has reached the provider.
    void Barrier() {
        // The counter makes each name new; the log keeps earlier events, and a repeated name would
        // be found there at once.
        const std::string name = "barrier" + std::to_string(++barriers);
        window->m_userSession.FindAccountsByScreenName(name);
        ASSERT_TRUE(ProviderSaw("FindAccountsByScreenName:" + name));
    }
    int Count(const std::string& event) {
        int count = 0;
        for (const std::string& e : provider->log.Events())
            count += e == event;
        return count;
    }
    int barriers = 0;
};

TEST_F(BuddyPointer, AFriendsRowOpensTheMenuForEachButtonOthersNone) {
    const std::vector<std::string> menu = {"Start Chat", "Delete User"};
    for (Qt::MouseButton button : {Qt::LeftButton, Qt::RightButton, Qt::MiddleButton}) {
        SCOPED_TRACE(button);
        EXPECT_EQ(Press("bob", button), menu);
    }
    // The remaining cases open nothing: a button outside the three, the user's own row, and a
    // computer's row.
    EXPECT_TRUE(Press("bob", Qt::BackButton).empty());
    EXPECT_TRUE(Press("una", Qt::RightButton).empty());
    EXPECT_TRUE(Press("Den", Qt::RightButton).empty());
}

TEST_F(BuddyPointer, StartChatAsksForTheFriendsChatWindow) {
    QSignalSpy chats(tab, &BuddyTabWidget::openChatWindow);
    Press("bob", Qt::LeftButton, "Start Chat");
    ASSERT_EQ(chats.size(), 1);
    EXPECT_EQ(chats.front().at(0).toString().toStdString(), "bob");
    EXPECT_TRUE(tab->ui_buddyList->PressedName().isEmpty());
}

TEST_F(BuddyPointer, DeleteUserRemovesTheFriendOnlyAfterOk) {
    {
        ScriptedMessageBoxes boxes(QMessageBox::Cancel);
        Press("bob", Qt::RightButton, "Delete User");
        ASSERT_EQ(boxes.Requests().size(), 1);
        const MessageBoxRequest& request = boxes.Requests().front();
        EXPECT_EQ(request.kind, MessageKind::Warning);
        EXPECT_EQ(request.title.toStdString(), "Halvane Media");
        EXPECT_EQ(request.text.toStdString(), "Do you really want to remove user bob from your friends list?");
        EXPECT_EQ(request.buttons, QMessageBox::Ok | QMessageBox::Cancel);
        EXPECT_EQ(request.defaultButton, QMessageBox::Cancel);
        EXPECT_EQ(request.escapeButton, QMessageBox::Cancel);
        // Without the barrier a count of 0 could just mean that the request had not arrived yet.
        Barrier();
        EXPECT_EQ(Count("DeleteRosterItem:bob"), 0);
        // Cancelling leaves the pressed name in place; carrying out the deletion clears it, as the
        // end of this test checks.
        EXPECT_EQ(tab->ui_buddyList->PressedName().toStdString(), "bob");
    }
    // Another button, so that the second press is no double click.
    ScriptedMessageBoxes boxes(QMessageBox::Ok);
    Press("bob", Qt::LeftButton, "Delete User");
    Barrier();
    EXPECT_EQ(Count("DeleteRosterItem:bob"), 1);
    EXPECT_TRUE(tab->ui_buddyList->PressedName().isEmpty());
}

}  // namespace
