// The friends list's merges: rosters (states, duplicates, removals,
// invitations, the invite line and the new-invitation notice), attributes,
// and the refresh with the online list, the statistics and the media line.

#include "BuddyTabFixture.h"

#include "ConfigManager.h"
#include "ExpectAssertion.h"
#include "MainWindowMenus.h"
#include "VekTrace.h"

#include <QSignalSpy>
#include <QTimer>

namespace {

using namespace buddytest;

using BuddyMerge = BuddyTabFixture;

// Gives the names of the invitation rows in the order they stand in the widget, so a comparison
// with its result checks order and number as well as the names.
std::vector<std::string> InvitationRows(BuddyTabWidget& tab) {
    std::vector<std::string> names;
    for (ManageUserItemWidget* row : tab.ui_invitationsReceived->Rows())
        names.push_back(row->Name().toStdString());
    return names;
}

// A QSignalSpy is a list of emissions, each with its argument list. Just the first argument is
// taken here, so the signal watched must carry a name or text in that place.
std::vector<std::string> Names(const QSignalSpy& spy) {
    std::vector<std::string> names;
    for (const QList<QVariant>& call : spy)
        names.push_back(call.at(0).toString().toStdString());
    return names;
}

// The first roster meets a list without friends, so each state comes from the status and the
// active flag alone: 0 and 1 give 1 and 4 when active, 6 and 7 when not, and 2 gives 8. Status 3
// makes no row in the friends list but one among the invitations. The second roster then meets
// known persons and shows who is kept, dropped or added.
TEST_F(BuddyMerge, RosterTableGivesStatesInvitationRowsAndRemovals) {
    QSignalSpy closed(tab, &BuddyTabWidget::closeChatWindow);
    Deliver({Item("bob", 0), Item("cara", 1), Item("dan", 2), Item("eve", 3), Item("fay", 0, false),
             Item("gus", 1, false), Item("bob", 2), Item("ida", 3)});

    // The second bob, with status 2, adds no row and does not touch the first, or bob would read
    // "pending invite". dan came third in the roster but stands last, behind the persons outside
    // the limit.
    const std::vector<std::string> rows = {"una",
                                           "bob - connecting...",
                                           "cara - pending invite",
                                           "fay - exceeds limit",
                                           "gus - exceeds limit",
                                           "dan - pending invite"};
    EXPECT_EQ(Rows(), rows);
    // The numbers tell apart what the rows do not: cara (4) and dan (8) both read "pending
    // invite", fay (6) and gus (7) both read "exceeds limit". The person at index 0 is the user's
    // own entry, with state 9.
    const std::pair<const char*, int> states[] = {{"una", 9}, {"bob", 1}, {"cara", 4},
                                                  {"fay", 6}, {"gus", 7}, {"dan", 8}};
    ASSERT_EQ(tab->m_buddyStateList.size(), 6);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(tab->m_buddyStateList[i].name.toStdString(), states[i].first);
        EXPECT_EQ(tab->m_buddyStateList[i].state, states[i].second) << states[i].first;
    }
    // The media kinds are a bit mask. una's 7 holds the 1 that bob has and the 6 that hal gets
    // further down from Photo and Video.
    EXPECT_EQ(tab->m_buddyStateList[0].mediaBits, 7);
    EXPECT_EQ(Person("bob")->mediaBits, 1);

    EXPECT_EQ(InvitationRows(*tab), (std::vector<std::string>{"eve", "ida"}));
    for (ManageUserItemWidget* row : tab->ui_invitationsReceived->Rows()) {
        EXPECT_FALSE(row->ui_addItem->isHidden());
        EXPECT_TRUE(row->ui_shareMusic->isChecked());
        EXPECT_FALSE(row->ui_sharePhoto->isChecked());
    }
    // isHidden() tells whether the widget itself was hidden, so it does not depend on the window
    // being on the screen.
    EXPECT_FALSE(tab->ui_invitationsReceivedText->isHidden());
    EXPECT_FALSE(tab->ui_invitationsReceived->isHidden());
    EXPECT_TRUE(closed.isEmpty());

    // cara and gus leave, hal arrives: the others keep their places.
    Deliver({Item("bob", 0), Item("dan", 2), Item("fay", 0, false), Item("hal", 0, true, {"Photo", "Video"})});
    // Friends who leave the roster have their chat windows closed. eve and ida vanish in the same
    // merge but were mere invitations, so the signal does not name them.
    EXPECT_EQ(Names(closed), (std::vector<std::string>{"cara", "gus"}));
    const std::vector<std::string> after = {"una", "bob - connecting...", "fay - exceeds limit",
                                            "dan - pending invite", "hal - connecting..."};
    // hal lands behind dan: a person who is new to an existing list goes to its end, even after a
    // sent invitation.
    EXPECT_EQ(Rows(), after);
    EXPECT_EQ(Person("hal")->mediaBits, 6);
    EXPECT_TRUE(InvitationRows(*tab).empty());
    EXPECT_TRUE(tab->ui_invitationsReceivedText->isHidden());
    EXPECT_TRUE(tab->ui_fixedSpace->isHidden());
}

// One step of the merge for a person already in the list: the state before, the roster's status
// and active flag, and the state expected after.
struct Transition {
    int state;
    int status;
    bool active;
    int expected;
};

TEST_F(BuddyMerge, KnownPersonsChangeStateByTheirRosterStatus) {
    // Status 0 on an active friend leads back to 1 even from 3. Status 2 leaves the states 3, 4
    // and 8 as they are, and the own state 9 survives status 0. Losing the active flag gives 6 for
    // status 0 and 7 for status 1, as it does for a new person.
    const Transition table[] = {
        {1, 0, true, 1}, {2, 0, true, 1}, {3, 0, true, 1},  {6, 0, true, 1}, {3, 0, false, 6},
        {2, 1, true, 2}, {3, 2, true, 3}, {4, 0, true, 1},  {4, 1, false, 7}, {7, 1, true, 4},
        {8, 1, true, 4}, {8, 0, false, 6}, {8, 2, true, 8}, {4, 2, true, 4}, {9, 0, true, 9},
    };
    Deliver({Item("bob", 0)});
    for (const Transition& row : table) {
        SCOPED_TRACE(testing::Message() << row.state << " with status " << row.status);
        // bob stands at index 1, behind the user's own entry. Writing his state directly puts him
        // at the start of the table's row whatever the row before left behind.
        tab->m_buddyStateList[1].state = row.state;
        // The callback is called directly, so the state is read straight after the merge, before
        // the event loop runs again. The events left over are processed once after the loop.
        tab->onRosterUpdateCallback(VekRoster{Item("bob", row.status, row.active)});
        EXPECT_EQ(Person("bob")->state, row.expected);
    }
    QApplication::processEvents();
}

TEST_F(BuddyMerge, InviteLineCountsFriendsInsideTheLimitOnly) {
    // The number left is 30 less the count, so 28 friends leave 2. One place left has its own
    // wording, a full list has an empty line, and the 31st friend changes the line to the one
    // about the first 30.
    const std::pair<int, const char*> table[] = {
        {0, "Invite up to 30 friends"},
        {1, "Invite 29 more friends (limit 30) "},
        {28, "Invite 2 more friends (limit 30) "},
        {29, "Invite another friend (limit 30) "},
        {30, ""},
        {31, "Connected to the first 30 friends"},
    };
    for (const auto& [count, text] : table) {
        SCOPED_TRACE(count);
        // Sent invitations and persons outside the limit are not counted.
        std::vector<VekRosterItem> roster = {Item("zoe", 2), Item("yan", 0, false)};
        // The friends alternate between status 0 and 1, so persons who read "pending invite"
        // through status 1 take up a place just as connected ones do. zoe, with status 2, does
        // not.
        for (int i = 0; i < count; ++i)
            roster.push_back(Item("f" + std::to_string(100 + i), i % 2));
        Deliver(roster);
        EXPECT_EQ(tab->FriendCount(), count);
        EXPECT_EQ(tab->ui_inviteOthersText->text().toStdString(), text);
    }
    // A reset drops the friends of the last round, so the next refresh words the line for a count
    // of 0 again.
    tab->ResetUiData();
    tab->updateBuddyList();
    EXPECT_EQ(tab->ui_inviteOthersText->text().toStdString(), "Invite up to 30 friends");
}

TEST_F(BuddyMerge, OnlyAGrowingInvitationListBringsTheWindowForward) {
    // Without a tray icon a new invitation has to show the window itself. The first half of the
    // test rests on this, so it stops here if an icon exists.
    ASSERT_EQ(window->menus().m_trayIcon, nullptr);
    window->hide();
    Deliver({Item("bob", 0), Item("eve", 3)});
    EXPECT_TRUE(window->isVisible());

    window->hide();
    // eve's invitation goes and the list shrinks from one row to none, which must leave a hidden
    // window hidden. The next roster grows it from none to two.
    Deliver({Item("bob", 0)});
    EXPECT_FALSE(window->isVisible());
    Deliver({Item("bob", 0), Item("eve", 3), Item("ida", 3)});
    EXPECT_TRUE(window->isVisible());

    // With a tray icon the balloon tells instead: the window stays hidden.
    window->hide();
    window->createTrayIcon();
    Deliver({Item("bob", 0), Item("eve", 3), Item("ida", 3), Item("kim", 3)});
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(InvitationRows(*tab), (std::vector<std::string>{"eve", "ida", "kim"}));
}

// An answer with attributes fills two maps at once, but the rows keep their old text until
// updateBuddyList() builds them again.
TEST_F(BuddyMerge, AttributesFillTheMapsAndShowFromTheNextRebuild) {
    Deliver({Item("bob", 0), Item("cara", 0)});
    DeliverAttributes("bob", "bob@example.test", "Bob Brown");
    EXPECT_EQ(Rows()[1], "bob - connecting...");
    tab->updateBuddyList();
    EXPECT_EQ(Rows()[1], "bob (Bob Brown) - connecting...");
    EXPECT_EQ(tab->Maps()->attributes.value("bob").email, "bob@example.test");

    // An e-mail alone replaces the attributes but keeps the known full name.
    DeliverAttributes("cara", "c@example.test", "");
    // An empty full name makes no entry in fullNames, so contains() can tell a friend without a
    // known name from one with it.
    EXPECT_FALSE(tab->Maps()->fullNames.contains("cara"));
    DeliverAttributes("bob", "new@example.test", "");
    // The two maps part here: the attributes entry is replaced as a whole and loses the name,
    // while fullNames keeps "Bob Brown" from the answer before.
    EXPECT_EQ(tab->Maps()->attributes.value("bob").fullName, "");
    EXPECT_EQ(tab->Maps()->fullNames.value("bob").toStdString(), "Bob Brown");

    // Both empty: nothing changes (a later answer shows it went through).
    callbacks->RetrieveAccountAttributesComplete(AccountWithAttributes{"dan", "", ""});
    DeliverAttributes("eve", "e@example.test", "Eve");
    EXPECT_FALSE(tab->Maps()->attributes.contains("dan"));

    tab->ResetUiData();
    EXPECT_TRUE(tab->Maps()->attributes.isEmpty());
    EXPECT_TRUE(tab->Maps()->fullNames.isEmpty());
    EXPECT_TRUE(tab->m_buddyStateList.isEmpty());
    EXPECT_EQ(tab->ui_fileStatsText->text().toStdString(), "Updating statistics...");
}

TEST_F(BuddyMerge, AcceptingAndDecliningInvitationsCallTheAccountLayer) {
    Deliver({Item("eve", 3), Item("ida", 3), Item("kim", 3)});
    // These pointers are used until the last click, so a row has to outlive the accepting of the
    // rows before it.
    QList<ManageUserItemWidget*> rows = tab->ui_invitationsReceived->Rows();
    ASSERT_EQ(rows.size(), 3);
    // Music starts out ticked, so this click clears it and leaves no kind chosen.
    rows[0]->ui_shareMusic->click();  // nothing ticked: music is shared all the same
    rows[0]->ui_addItem->click();
    EXPECT_TRUE(ProviderSaw("AcceptInvitation:eve"));
    EXPECT_TRUE(ProviderSaw("UpdateRosterGroups:eve[Music;]"));
    // Music is still ticked on this row, so ticking Photo adds to it and both groups are sent.
    rows[1]->ui_sharePhoto->click();
    rows[1]->ui_addItem->click();
    EXPECT_TRUE(ProviderSaw("UpdateRosterGroups:ida[Music;Photo;]"));
    rows[2]->ui_deleteItem->click();
    EXPECT_TRUE(ProviderSaw("DeclineInvitation:kim"));

    // The three flags stand for Music, Photo and Video in that order. With two other kinds chosen,
    // Music is not added.
    tab->addUser("lea", false, true, true);
    EXPECT_TRUE(ProviderSaw("UpdateRosterGroups:lea[Photo;Video;]"));
}

using BuddyRefresh = BuddyTabFixture;

TEST_F(BuddyRefresh, EmptyAndPartialOnlineListsTurnFriendsOffline) {
    Deliver({Item("bob", 0), Item("cara", 0)});
    EXPECT_EQ(Person("bob")->state, 1);
    EXPECT_EQ(Person("cara")->state, 1);

    // Two entries with one screen name are two computers of the same friend. They become two rows
    // below bob, and each keeps its own peer number.
    online = {Online("bob", "Den", 11), Online("bob", "Study", 12)};
    tab->updateBuddyList();
    EXPECT_EQ(Person("bob")->state, 3);
    EXPECT_EQ(Person("cara")->state, 2);  // a list without her computers
    EXPECT_EQ(Rows(), (std::vector<std::string>{"una", "bob", "Den", "Study", "cara - offline"}));
    EXPECT_EQ(Row("Den")->data(BuddyRole::PeerId).toInt(), 11);

    online = {Online("bob", "Study", 12)};
    tab->updateBuddyList();
    EXPECT_EQ(Rows(), (std::vector<std::string>{"una", "bob", "Study", "cara - offline"}));

    // A roster change makes bob "connecting" again; an empty list leaves
    // "connecting" persons as they are and turns online ones offline.
    online.clear();
    tab->onRosterUpdateCallback(VekRoster{Item("bob", 0), Item("cara", 0), Item("dan", 0)});
    // The roster has just set bob to 1, and an empty online list would leave him there. Setting
    // him to 3 lets one refresh meet an online person and connecting ones together.
    tab->m_buddyStateList[1].state = 3;
    tab->updateBuddyList();
    EXPECT_EQ(Person("bob")->state, 2);
    EXPECT_TRUE(Person("bob")->locations.empty());
    EXPECT_EQ(Person("dan")->state, 1);
    EXPECT_EQ(Person("cara")->state, 1);
    QApplication::processEvents();
}

// The same failed read is made twice. With nobody known, the refresh traces and stops before it
// words the invite line. With bob known, it goes on as if the list were empty: he turns from 3 to
// 2 and the trace is not repeated.
TEST_F(BuddyRefresh, AFailedReadCountsAsAnEmptyListUnlessNobodyIsKnown) {
    TraceCapture traces;
    onlineAnswers = false;
    tab->updateBuddyList();
    EXPECT_EQ(traces.Count("Everyone is offline"), 1u);
    EXPECT_TRUE(tab->ui_inviteOthersText->text().isEmpty());

    onlineAnswers = true;
    online = {Online("bob", "Den", 11)};
    Deliver({Item("bob", 0)});
    EXPECT_EQ(Person("bob")->state, 3);
    onlineAnswers = false;
    tab->updateBuddyList();
    EXPECT_EQ(Person("bob")->state, 2);
    EXPECT_EQ(traces.Count("Everyone is offline"), 1u);
}

TEST_F(BuddyRefresh, AnUnknownScreenNameIsOnlyTraced) {
    TraceCapture traces;
    online = {Online("zed", "Box", 5)};
    Deliver({Item("bob", 0)});
    // zed gets a warning and no row. His entry still makes the online list non-empty, so bob, who
    // is missing from it, turns offline instead of staying "connecting".
    EXPECT_EQ(traces.Count("Peer reported presence for buddy zed which is missing from the roster",
                           VekTrace::kWarning),
              1u);
    EXPECT_EQ(Rows(), (std::vector<std::string>{"una", "bob - offline"}));
}

TEST_F(BuddyRefresh, StatisticsAddComputersUntilTheNextRefresh) {
    online = {Online("bob", "Den", 11)};
    // Den is in the online list and gains figures here. Laptop is known from the statistics alone
    // and still gets a row, while zed is not in the roster and gets none. The load of Den is sent
    // with the bit 0x80 set, and the row must show 66 without it.
    peerStats = {PeerEntry("bob", "Den", 11, Files(10, 0), Files(40, 0), 0x80 | 66),
                 PeerEntry("bob", "Laptop", 13, Files(1, 1), Files(2, 2)),
                 PeerEntry("zed", "Box", 5, Files(1, 0), Files(1, 0))};
    Deliver({Item("bob", 0)});
    EXPECT_EQ(Rows(), (std::vector<std::string>{"una", "bob", "Den", "Laptop"}));
    QListWidgetItem* den = Row("Den");
    EXPECT_EQ(den->data(BuddyRole::Load).toInt(), 66);
    EXPECT_EQ(den->data(BuddyRole::LocalFiles).toInt(), 10);
    EXPECT_EQ(den->data(BuddyRole::RemoteFiles).toInt(), 40);
    EXPECT_EQ(Row("Laptop")->data(BuddyRole::PeerId).toInt(), 13);
    // The row holds one sum over the kinds: 2 and 2 remote files make 4.
    EXPECT_EQ(Row("Laptop")->data(BuddyRole::RemoteFiles).toInt(), 4);

    // The animation's progress survives the merges.
    tab->m_buddyStateList[1].locations.at("Den").progress = 12.5f;
    // Without statistics Laptop has nothing to hold it in the list and goes. Den stays through the
    // online list, but its file counts fall back to 0.
    peerStats.clear();
    tab->updateBuddyList();
    EXPECT_EQ(Rows(), (std::vector<std::string>{"una", "bob", "Den"}));
    EXPECT_FLOAT_EQ(Person("bob")->locations.at("Den").progress, 12.5f);
    EXPECT_EQ(Row("Den")->data(BuddyRole::RemoteFiles).toInt(), 0);
}

TEST_F(BuddyRefresh, OwnComputersShowFromTheSecondRefresh) {
    TraceCapture traces;
    online = {Online(kSelf, kSelfLocation, 1), Online("bob", "Den", 11)};
    Deliver({Item("bob", 0)});
    EXPECT_EQ(Rows(), (std::vector<std::string>{"una", "bob", "Den"}));
    // The first refresh does not take the own computer in and traces it at info level. The same
    // online list gives the Attic row on the next refresh.
    EXPECT_TRUE(traces.Contains("Peer reported presence for buddy una which exceeds the roster maximum",
                                VekTrace::kInfo));
    tab->updateBuddyList();
    EXPECT_EQ(Rows(), (std::vector<std::string>{"una", "Attic", "bob", "Den"}));
    EXPECT_TRUE(Row("Attic")->data(BuddyRole::Own).toBool());
    EXPECT_FALSE(Row("Den")->data(BuddyRole::Own).toBool());
    EXPECT_TRUE(Row("una")->data(BuddyRole::Own).toBool());
}

struct MediaLineCase {
    MediaStats local;
    MediaStats remote;
    const char* line;
};

TEST_F(BuddyRefresh, MediaLineSumsLocalCopiesOrSaysWhyThereAreNone) {
    QSignalSpy announced(tab, &BuddyTabWidget::newFileStats);
    // Just the local totals are worded: 7 local tracks beside 9 remote ones read as 7. A kind with
    // a count of 0 is left out, and the third kind has no words of its own, so 2 of it leave the
    // bare "Available: ".
    const MediaLineCase table[] = {
        {Files(3, 2), Files(3, 2), "Available: 3 music tracks. 2 photos. "},
        {Files(7, 0), Files(9, 9), "Available: 7 music tracks. "},
        {Files(0, 4), Files(0, 4), "Available: 4 photos. "},
        {Files(0, 0, 2), Files(0, 0, 2), "Available: "},
        {Files(0, 0), Files(0, 0), "Initializing..."},  // serving role on
    };
    for (const MediaLineCase& row : table) {
        SCOPED_TRACE(row.line);
        localTotal = row.local;
        remoteTotal = row.remote;
        announced.clear();
        tab->updateBuddyList();
        EXPECT_EQ(tab->ui_fileStatsText->text().toStdString(), row.line);
        // Each refresh announces the line once, with the same text as the label shows.
        ASSERT_EQ(announced.size(), 1);
        EXPECT_EQ(announced.front().at(0).toString().toStdString(), row.line);
    }
    // A failed read leaves the line.
    statsAnswer = false;
    // Had these totals been used, the line would name one track and one photo. It stays at the
    // text of the table's last row, and nothing is announced.
    localTotal = Files(1, 1);
    announced.clear();
    tab->updateBuddyList();
    EXPECT_EQ(tab->ui_fileStatsText->text().toStdString(), "Initializing...");
    EXPECT_TRUE(announced.isEmpty());
}

// The serving role is read from the configuration, so it is switched off through the fixture's
// settings before the test body starts.
class BuddyRefreshNotServing : public BuddyTabFixture {
protected:
    BuddyRefreshNotServing() : BuddyTabFixture("<RunServer>false</RunServer>") {}
};

TEST_F(BuddyRefreshNotServing, MediaLineWithoutTheServingRole) {
    // With no local files and no serving role, the remote total decides: 5 remote files mean the
    // line is still "Initializing...", none mean "No playable files". In the serving role the same
    // zeros read "Initializing...".
    remoteTotal = Files(5, 0);
    tab->updateBuddyList();
    EXPECT_EQ(tab->ui_fileStatsText->text().toStdString(), "Initializing...");
    remoteTotal = Files(0, 0);
    tab->updateBuddyList();
    EXPECT_EQ(tab->ui_fileStatsText->text().toStdString(), "No playable files");
}

// The timer does not exist before the first refresh. Later refreshes must keep the same object, or
// each one would add another timer.
TEST_F(BuddyRefresh, TheFirstRefreshStartsARepeatingFifteenSecondTimer) {
    EXPECT_EQ(tab->RefreshTimer(), nullptr);
    tab->updateBuddyList();
    QTimer* timer = tab->RefreshTimer();
    ASSERT_NE(timer, nullptr);
    EXPECT_TRUE(timer->isActive());
    EXPECT_FALSE(timer->isSingleShot());
    EXPECT_EQ(timer->interval(), 15000);
    tab->updateBuddyList();
    EXPECT_EQ(tab->RefreshTimer(), timer);
}

TEST_F(BuddyRefresh, TheTimerRefreshesWithoutARosterChange) {
    // The scale has to be set before the roster arrives, because the refresh that follows it makes
    // the timer with the interval that holds at that moment.
    SetDesktopIntervalScaleForTest(15000);
    Deliver({Item("bob", 0)});
    ASSERT_EQ(tab->RefreshTimer()->interval(), DesktopIntervalMs(DesktopInterval::FifteenSeconds));
    online = {Online("bob", "Den", 11)};
    // No roster is delivered after this point, so a further read of the online list can come from
    // the timer alone.
    const int before = onlineReads;
    ASSERT_TRUE(RunUntil([&] { return onlineReads > before; }));
    EXPECT_EQ(Rows(), (std::vector<std::string>{"una", "bob", "Den"}));
}

}  // namespace
