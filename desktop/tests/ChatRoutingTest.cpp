// The main window's routing of what the account layer and the peer engine
// report, offscreen, signed in as "una" with the recording account provider:
// friends' messages to their chat windows (strangers dropped), encoded song
// events to the "Messages" tab, the service's notices (the "test" ones only
// for the staff), the chat windows' map, the album-limit box and the review
// after the friends' silent move into sharing groups. Offscreen there is no
// tray, so the window is in the taskbar presence.

#include "AppUtils.h"
#include "Base64.h"
#include "BuddyTabFixture.h"
#include "Callable.h"
#include "ChatDlg.h"
#include "ChatRouter.h"
#include "DesktopPlatform.h"
#include "HistoryListWidget.h"
#include "MainWindowTabs.h"
#include "OptionsDlg.h"
#include "TextDocumentChecks.h"
#include "PeerClientEvents.h"
#include "QTEventLoop.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTimer>
#include <QTextDocument>

namespace {

using buddytest::BuddyTabFixture;
using buddytest::Item;

// The tags would vanish if this were rendered as rich text, leaving "xy" as plain text. The tests
// therefore look for these exact characters and for the absence of an anchor in the document.
const char kMarkup[] = "<b>x</b><a href='http://example.invalid/'>y</a>";

// Builds the body with the event class itself, so the tests feed the window the same encoding that
// the class produces. The owner is the person whose library the song belongs to, not the sender;
// the sender is the user passed to Receive.
std::string SongEvent(const std::string& owner, const std::string& name,
                      const std::string& album, const std::string& artist) {
    PeerClientMusicEvent event;
    event.peerName = owner;
    event.music.name = name;
    event.music.album = album;
    event.music.artist = artist;
    return event.ToChatBody();
}

// The length is taken from the string, so zero bytes inside it are encoded too. The cases with a
// zero byte in the event document depend on that.
std::string Base64Of(const std::string& bytes) {
    std::string text;
    Base64::Encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), text, false);
    return text;
}

// Undoes the Base64 layer of an event body, so that a test can damage the document inside and wrap
// it again with Base64Of.
std::string Decoded(const std::string& body) {
    std::string bytes;
    Base64::Decode(body.data(), body.size(), bytes);
    return bytes;
}

// The recorders below are fed by process-wide hooks, and the helpers read the window's own tabs
// and chat map. A test normally calls Receive and then looks at the result at once, because
// Receive returns only after the routing has run.
class ChatRouting : public BuddyTabFixture {
protected:
    // The desktop text goes unchanged to the base fixture's configuration. It is empty by default;
    // the staff fixture passes an element with the signed-in name.
    explicit ChatRouting(const std::string& desktop = "") : BuddyTabFixture("", desktop) {
        // The hooks are in place before the roster is delivered. Both lambdas capture this object,
        // so the destructor has to take them out again.
        AppUtils::SetDockIconSinkForTest(
            [this](const AppUtils::DockIconDrawing& drawing) { badges.push_back(drawing.count); });
        DesktopPlatform::SetAttentionWatcherForTest(
            [this](const DesktopPlatform::Attention& attention) { attentions.push_back(attention); });
        // This roster decides who counts as a friend: bob and carol do, while names missing from
        // it, such as mallory and eve, are strangers.
        Deliver({Item(kSelf, 0), Item("bob", 0), Item("carol", 0)});
        // The friends list places the window half a second after a roster,
        // on its first tab: that must be behind us before a test looks at
        // which tab a message chose, however slow the machine. A timer of
        // the same length started later fires after it.
        bool placed = false;
        QTimer::singleShot(500, [&] { placed = true; });
        // EXPECT and not ASSERT, because the ASSERT macros return from the function and cannot be
        // used in a constructor.
        EXPECT_TRUE(RunUntil([&] { return placed; }));
    }
    // The hooks are static and would outlive this object, so they go first. Only then is the
    // window activated, which sets the unread count back to zero; with the hooks still in, that
    // would be recorded as well. The window belongs to the base fixture and is still alive here.
    ~ChatRouting() override {
        DesktopPlatform::SetAttentionWatcherForTest(nullptr);
        AppUtils::SetDockIconSinkForTest(nullptr);
        window->macUiActivated();
    }

    // Hands a message to the account layer's callbacks, as the provider
    // would, and runs the GUI loop until the window has routed it.
    void Receive(const std::string& user, const std::string& body,
                 const std::string& subject = "", const std::string& location = "") {
        AccountMessage message;
        message.user = user;
        message.body = body;
        message.subject = subject;
        message.location = location;
        bool routed = false;
        // Called directly on the callbacks object, with an empty user standing for a notice of the
        // service and the subject "XML" for an encoded event.
        callbacks->MessageReceived(message);
        // The connector queued the delivery on the GUI loop: a call queued
        // behind it marks its end.
        QTMainEventLoop::Loop()->QueueCallable(new FunctionCallable([&] { routed = true; }));
        // A failed ASSERT leaves only this helper; the calling test carries on with its next line.
        ASSERT_TRUE(RunUntil([&] { return routed; }));
    }
    // Looks the name up without creating anything, unlike getChatWindow, so a null result proves
    // that routing made no window. The map keeps ownership of the dialog, and the pointer is good
    // only until the entry is removed, for example by signing out.
    ChatDlg* Chat(const QString& name) const {
        const auto found = window->chats().m_chatWindows.find(name);
        return found == window->chats().m_chatWindows.end() ? nullptr : found->second.get();
    }
    // Copies the texts of the "Messages" tab in list order, so the newest line of a test is the
    // last one.
    QStringList History() const {
        QStringList lines;
        for (int i = 0; i < window->tabs().m_historyList->count(); ++i)
            lines << window->tabs().m_historyList->item(i)->text();
        return lines;
    }
    // Reads the text as the user sees it: markup taken as formatting would be missing here, markup
    // taken as text is still present.
    static QString ChatText(const ChatDlg& chat) {
        return chat.ui_chatHistoryCtrl->document()->toPlainText();
    }
    // Compares the widgets and not an index, so the position of the tab does not matter.
    bool OnMessagesTab() const {
        return window->tabs().m_tabWidget->currentWidget() == window->tabs().m_messagesTab;
    }

    // One entry for each drawing of the icon, in order, holding the unread count drawn.
    std::vector<int> badges;
    // The requests for the user's attention in the order they were made, each with its kind and
    // the window it is for.
    std::vector<DesktopPlatform::Attention> attentions;
};

TEST_F(ChatRouting, AFriendsMessageOpensTheChatWindow) {
    // Brings the main window into view, which is what keeps the unread count at zero below; the
    // badge test hides it instead.
    window->showNormal();
    Receive("bob", "hello una");
    ChatDlg* chat = Chat(QStringLiteral("bob"));
    ASSERT_NE(chat, nullptr);
    EXPECT_TRUE(chat->isVisible());
    EXPECT_FALSE(chat->isMinimized());
    // Only the end is compared, so what stands before the sender's name on the line is left open.
    EXPECT_TRUE(ChatText(*chat).endsWith(QStringLiteral("bob wrote:  hello una")));
    // In view: no badge, no alert.
    EXPECT_EQ(window->chats().m_unreadMessages, 0);
    EXPECT_TRUE(attentions.empty());

    // What the user answers goes to bob through the session.
    chat->ui_chatInputCtrl->insertPlainText(QStringLiteral("hi bob\n"));
    // The newline typed at the end sends the line and is not part of the text that reaches the
    // provider.
    EXPECT_TRUE(ProviderSaw("SendMessage:bob/hi bob//"));
    Receive("bob", "second");
    // A second message goes to the window that exists already: same pointer, and still one entry
    // in the map.
    EXPECT_EQ(Chat(QStringLiteral("bob")), chat);
    EXPECT_EQ(window->chats().m_chatWindows.size(), 1u);
}

TEST_F(ChatRouting, AMessageToAFriendShownOfflineSaysSoUnderTheLine) {
    // bob has a computer online, carol none.
    online = {buddytest::Online("bob", "Den", 7)};
    // The roster is delivered again with the new online list, so that the states asserted below
    // reflect it.
    Deliver({Item(kSelf, 0), Item("bob", 0), Item("carol", 0)});
    // Gives 0 for a name that is not in the list. The two assertions that follow make sure the
    // rest of the test starts from one friend online and one offline.
    auto stateOf = [&](const QString& name) {
        for (const BuddyState& person : tab->m_buddyStateList)
            if (person.name == name)
                return person.state;
        return 0;
    };
    ASSERT_EQ(stateOf(QStringLiteral("bob")), BuddyState::Online);
    ASSERT_EQ(stateOf(QStringLiteral("carol")), BuddyState::Offline);

    ChatDlg* carol = window->openChatWindow(QStringLiteral("carol"));
    ASSERT_NE(carol, nullptr);
    carol->ui_chatInputCtrl->insertPlainText(QStringLiteral("are you there\n"));
    EXPECT_TRUE(ProviderSaw("SendMessage:carol/are you there//"));
    const QStringList lines = ChatText(*carol).split(QLatin1Char('\n'));
    // Guards the index below: the sent line is expected last but one and the offline remark last,
    // so at least two lines must exist.
    ASSERT_GE(lines.size(), 2);
    EXPECT_TRUE(lines[lines.size() - 2].endsWith(QStringLiteral("you wrote:  are you there")))
        << ChatText(*carol).toStdString();
    EXPECT_TRUE(lines.last().endsWith(QStringLiteral("carol is offline: the message may not be delivered.")))
        << ChatText(*carol).toStdString();

    ChatDlg* bob = window->openChatWindow(QStringLiteral("bob"));
    ASSERT_NE(bob, nullptr);
    bob->ui_chatInputCtrl->insertPlainText(QStringLiteral("hi bob\n"));
    EXPECT_TRUE(ProviderSaw("SendMessage:bob/hi bob//"));
    // The counterpart to carol: the same steps for a friend who is online must add no remark.
    EXPECT_FALSE(ChatText(*bob).contains(QStringLiteral("offline"))) << ChatText(*bob).toStdString();
}

TEST_F(ChatRouting, AMessageWhileTheWindowIsOutOfViewRaisesTheBadge) {
    // With the main window hidden, messages count as unread even though their chat windows open.
    window->hide();
    Receive("bob", "one");
    Receive("carol", "two");
    ASSERT_NE(Chat(QStringLiteral("carol")), nullptr);
    EXPECT_TRUE(Chat(QStringLiteral("bob"))->isVisible());
    EXPECT_TRUE(Chat(QStringLiteral("carol"))->isVisible());
    // Bob's window shown does not make carol's message count as seen.
    EXPECT_EQ(window->chats().m_unreadMessages, 2);
    // The exact sequence matters: one drawing per message, with 1 after bob's and 2 after carol's,
    // and none in between.
    EXPECT_EQ(badges, (std::vector<int>{1, 2}));
    ASSERT_EQ(attentions.size(), 2u);
    EXPECT_EQ(attentions[1].kind, DesktopPlatform::Attention::Alert);
    // The alert is raised for the main window, not for the chat window that received the message.
    EXPECT_EQ(attentions[1].window, window.get());
    // Activating the application marks everything as seen: the count drops from 2 to 0 and the
    // icon is drawn again with 0.
    window->macUiActivated();
    EXPECT_EQ(window->chats().m_unreadMessages, 0);
    EXPECT_EQ(badges.back(), 0);
}

TEST_F(ChatRouting, AStrangersMessageIsDroppedAndItsWindowHidden) {
    // openChatWindow does not ask whether the name is a friend, so a stranger's window can be open
    // before the message arrives.
    window->openChatWindow(QStringLiteral("mallory"));
    ASSERT_TRUE(Chat(QStringLiteral("mallory"))->isVisible());
    Receive("mallory", "buy now");
    Receive("eve", "hello");
    // The window is hidden but stays in the map, without the text. For eve, who had no window,
    // none is made.
    EXPECT_TRUE(Chat(QStringLiteral("mallory"))->isHidden());
    EXPECT_TRUE(ChatText(*Chat(QStringLiteral("mallory"))).isEmpty());
    EXPECT_EQ(Chat(QStringLiteral("eve")), nullptr);
    EXPECT_TRUE(History().isEmpty());
}

TEST_F(ChatRouting, AFriendsMarkupIsShownAsText) {
    window->showNormal();
    Receive("bob", kMarkup);
    const QTextDocument& document = *Chat(QStringLiteral("bob"))->ui_chatHistoryCtrl->document();
    // Rendered as rich text the line would end in "xy"; the tags must appear literally.
    EXPECT_TRUE(document.toPlainText().endsWith(QStringLiteral("bob wrote:  ") + kMarkup))
        << document.toPlainText().toStdString();
    EXPECT_FALSE(DocumentHasAnchor(document));
}

TEST_F(ChatRouting, ANoticeOfTheServiceGoesToTheHistoryAndTheNoticeWindow) {
    window->showNormal();
    // The spaces in front and the newline behind check the trimming: the history line must have
    // the markup directly after "notification: " and end with it.
    Receive("", std::string("  ") + kMarkup + "\n");
    ASSERT_EQ(History().size(), 1);
    EXPECT_TRUE(History()[0].endsWith(QStringLiteral("] Halvane Media notification: ") + kMarkup))
        << History()[0].toStdString();
    // The item data holds the sender to chat with. A notice has none, whereas a song event line
    // carries the friend's name.
    EXPECT_TRUE(window->tabs().m_historyList->item(0)->data(Qt::UserRole).toString().isEmpty());
    EXPECT_TRUE(OnMessagesTab());
    ChatDlg* notice = Chat(ChatDlg::NoticeWindowName());
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(notice->isVisible());
    EXPECT_EQ(notice->windowTitle(), QStringLiteral("Urgent Notification"));
    // The notice window is a chat window without its input field, so a notice cannot be answered.
    EXPECT_TRUE(notice->ui_chatInputCtrl->isHidden());
    const QTextDocument& document = *notice->ui_chatHistoryCtrl->document();
    // Here the text is searched for and not compared at the end, so the window may show more after
    // it.
    EXPECT_TRUE(document.toPlainText().contains(QStringLiteral("The Administator wrote:   ") +
                                                kMarkup))
        << document.toPlainText().toStdString();
    EXPECT_FALSE(DocumentHasAnchor(document));
}

// An empty user marks a notice, which needs a body and must have neither subject nor location; the
// first three cases break one of these each. The last shows that a friend's message needs a body
// too.
TEST_F(ChatRouting, MalformedNoticesAreTracedAndDropped) {
    struct Case {
        const char* user;
        const char* body;
        const char* subject;
        const char* location;
    } cases[] = {
        {"", "", "", ""},
        {"", "text", "XML", ""},
        {"", "text", "", "Attic"},
        {"bob", "", "", ""},
    };
    for (const Case& c : cases) {
        // A fresh capture for each case, so the expected count is 1 and does not add up over the
        // loop.
        TraceCapture trace;
        Receive(c.user, c.body, c.subject, c.location);
        EXPECT_EQ(trace.Count("Received an invalid message, ignored.", 3), 1u) << c.user << c.body;
    }
    EXPECT_TRUE(History().isEmpty());
    // The friend's empty message must not open a window for bob either.
    EXPECT_TRUE(window->chats().m_chatWindows.empty());
}

// The prefix is compared with case: "test of the notices" is dropped and "Test is not the prefix"
// is shown, which leaves exactly one line.
TEST_F(ChatRouting, TestNoticesAreNotShownToOtherUsers) {
    Receive("", "test of the notices");
    Receive("", "Test is not the prefix");
    ASSERT_EQ(History().size(), 1);
    EXPECT_TRUE(History()[0].endsWith(QStringLiteral("notification: Test is not the prefix")));
}

// The same fixture with the signed-in user named as staff in the configuration, so only that
// setting differs from the test above.
class ChatRoutingStaff : public ChatRouting {
protected:
    ChatRoutingStaff() : ChatRouting("<StaffName>una</StaffName>") {}
};

TEST_F(ChatRoutingStaff, TestNoticesAreShownToTheStaff) {
    Receive("", "test of the notices");
    ASSERT_EQ(History().size(), 1);
    EXPECT_TRUE(History()[0].endsWith(QStringLiteral("notification: test of the notices")));
}

// The cases cover album and artist present or missing. A missing album takes its parentheses with
// it, and a missing artist the word "by".
TEST_F(ChatRouting, SongEventsFromTheUsersLibrary) {
    struct Case {
        const char* album;
        const char* artist;
        const char* text;
    } cases[] = {
        {"Blue", "Joni", "bob is listening to River (Blue) by Joni from your library"},
        {"Blue", "", "bob is listening to River (Blue) from your library"},
        {"", "Joni", "bob is listening to River by Joni from your library"},
        {"", "", "bob is listening to River from your library"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Back to the first tab before each event; otherwise the check for the "Messages" tab
        // would hold from the second case on without any switch.
        window->tabs().m_tabWidget->setCurrentIndex(0);
        const int before = window->tabs().m_historyList->count();
        // The owner is the signed-in user and the sender is bob, which gives "bob ... from your
        // library".
        Receive("bob", SongEvent(kSelf, "River", c.album, c.artist), "XML");
        ASSERT_EQ(window->tabs().m_historyList->count(), before + 1);
        // Lines are appended, so the old count is the index of the new line: with 2 lines before,
        // it is item 2.
        const QListWidgetItem* line = window->tabs().m_historyList->item(before);
        EXPECT_TRUE(line->text().endsWith(QStringLiteral("] ") + c.text)) << line->text().toStdString();
        EXPECT_EQ(line->data(Qt::UserRole).toString(), QStringLiteral("bob"));
        EXPECT_TRUE(OnMessagesTab());
    }
    // A double click on the line opens the chat with bob.
    emit window->tabs().m_historyList->openChatWindow(QStringLiteral("bob"));
    ASSERT_NE(Chat(QStringLiteral("bob")), nullptr);
    EXPECT_TRUE(Chat(QStringLiteral("bob"))->isVisible());
}

// Two reasons for silence: the library belongs to someone else, or the user is the sender. Both
// events are well formed, so they must be ignored without the trace of an invalid one.
TEST_F(ChatRouting, SongEventsAboutAnotherLibraryShowNothing) {
    TraceCapture trace;
    Receive("bob", SongEvent("carol", "River", "Blue", "Joni"), "XML");
    Receive(kSelf, SongEvent(kSelf, "River", "Blue", "Joni"), "XML");
    EXPECT_TRUE(History().isEmpty());
    EXPECT_FALSE(OnMessagesTab());
    EXPECT_FALSE(trace.Contains("Received an invalid PeerClientMusicEvent"));
    EXPECT_TRUE(window->chats().m_chatWindows.empty());
}

TEST_F(ChatRouting, UnreadableSongEventsAreTraced) {
    const std::string document = Decoded(SongEvent(kSelf, "River", "", ""));
    // The cases below put in zero bytes of their own, which only tests something if the plain
    // document has none.
    ASSERT_EQ(document.find('\0'), std::string::npos);
    // Reading skips bytes in front of the document and stops at the first zero byte. Text behind a
    // zero byte at the end is therefore harmless, while a zero byte after 30 bytes cuts the
    // document short and makes it unreadable.
    struct Case {
        const char* what;
        std::string body;
        bool readable;
    } cases[] = {
        {"not Base64", "%%% not base64 %%%", false},
        {"no document", Base64Of("just some bytes"), false},
        {"a cut document", Base64Of(document.substr(0, document.size() / 2)), false},
        {"no zero byte", Base64Of(document), true},
        {"bytes before the document", Base64Of("junk" + document), true},
        {"the document ends at the zero byte", Base64Of(document + std::string(1, '\0') + "<junk"),
         true},
        {"a zero byte inside", Base64Of(document.substr(0, 30) + std::string(1, '\0') +
                                        document.substr(30)),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TraceCapture trace;
        const int before = window->tabs().m_historyList->count();
        Receive("bob", c.body, "XML");
        // A body is either shown or traced, never both: a readable one adds a line and no trace,
        // an unreadable one a trace and no line.
        EXPECT_EQ(trace.Count("Received an invalid PeerClientMusicEvent", 3), c.readable ? 0u : 1u)
            << trace.Dump();
        EXPECT_EQ(window->tabs().m_historyList->count(), before + (c.readable ? 1 : 0));
    }
}

TEST_F(ChatRouting, TheChatWindowsMap) {
    // Closing a name without a window returns false; closing an existing one returns true.
    EXPECT_FALSE(window->closeChatWindow(QStringLiteral("bob")));
    // getChatWindow makes the window if needed but leaves it hidden; openChatWindow finds the same
    // one and shows it.
    ChatDlg* made = window->getChatWindow(QStringLiteral("bob"));
    ASSERT_NE(made, nullptr);
    EXPECT_TRUE(made->isHidden());
    EXPECT_EQ(window->getChatWindow(QStringLiteral("bob")), made);
    EXPECT_EQ(window->openChatWindow(QStringLiteral("bob")), made);
    EXPECT_TRUE(made->isVisible());
    EXPECT_TRUE(window->closeChatWindow(QStringLiteral("bob")));
    EXPECT_TRUE(made->isHidden());
    // Closing only hides the window. It keeps its entry, and with it the conversation, until
    // signing out.
    EXPECT_EQ(window->chats().m_chatWindows.size(), 1u);

    // The friends list's signals reach the same windows.
    emit tab->openChatWindow(QStringLiteral("carol"));
    ASSERT_NE(Chat(QStringLiteral("carol")), nullptr);
    EXPECT_TRUE(Chat(QStringLiteral("carol"))->isVisible());
    emit tab->closeChatWindow(QStringLiteral("carol"));
    EXPECT_TRUE(Chat(QStringLiteral("carol"))->isHidden());

    // Signing out deletes them all.
    QPointer<ChatDlg> watched(made);
    window->signOut(false);
    EXPECT_TRUE(window->chats().m_chatWindows.empty());
    // The guarded pointer turns null only when the dialog is destroyed, so this proves more than
    // an empty map. The plain pointer above must not be used from here on.
    EXPECT_TRUE(watched.isNull());
}

TEST_F(ChatRouting, TheAlbumLimitBox) {
    ScriptedMessageBoxes boxes(QMessageBox::Close);
    PeerClientDpapLimitEvent event;
    event.peerName = "bob";
    event.numberOfAlbums = 1201;
    event.maxNumberOfAlbums = 1000;
    // Emitted on the global signal that the peer engine uses. The test then waits for the box, so
    // it does not matter whether the window handles the event at once or through the event loop.
    PeerSignals::_gSignals.PeerClientDpapLimitEvent.Emit(event);
    ASSERT_TRUE(RunUntil([&] { return !boxes.Requests().isEmpty(); }));
    const MessageBoxRequest& box = boxes.Requests().front();
    EXPECT_EQ(box.kind, MessageKind::Critical);
    EXPECT_EQ(box.title, QStringLiteral("Halvane Media"));
    EXPECT_EQ(box.text, QStringLiteral("The number of photo albums shown from peer \"bob\" was "
                                       "trimmed from 1201 to 1000. This action was taken to "
                                       "prevent performance problems in iPhoto."));
    EXPECT_EQ(box.buttons, QMessageBox::StandardButtons(QMessageBox::Close));
    EXPECT_EQ(box.escapeButton, QMessageBox::Close);
}

TEST_F(ChatRouting, TheSilentRosterUpgradeIsReviewedOnce) {
    ScriptedMessageBoxes boxes(QMessageBox::Ok);
    // The case that needs a review stands last, because the checks after the loop read the last
    // box requested.
    struct Case {
        ConfigManager::RosterUpgradeStatus status;
        bool reviewed;
    } cases[] = {
        {ConfigManager::RosterUpgrade_NotRun, false},
        {ConfigManager::RosterUpgrade_Reviewed, false},
        {ConfigManager::RosterUpgrade_ReviewNeeded, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        config.Config().SetRosterGroupsSilentlyUpdated(c.status);
        TraceCapture trace;
        const int before = boxes.Requests().size();
        // The preferences dialog that opens is read and closed at once.
        QString shownPage;
        // The dialog runs inside the call below, so only something driven by the event loop can
        // reach it. Without this timer nothing would dismiss the dialog.
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* options = qobject_cast<OptionsDlg*>(window->m_optionsDlg);
            // The cast also gives null when there is no dialog yet; the timer then simply tries
            // again.
            if (options == nullptr || !options->isVisible())
                return;
            shownPage = options->ui_tabWidget->currentWidget()->objectName();
            options->reject();
        });
        poll.start(10);
        window->checkOnRosterSilentUpgrade();
        poll.stop();
        EXPECT_EQ(boxes.Requests().size(), before + (c.reviewed ? 1 : 0));
        // An empty name means that the poll never saw the dialog, which is what the cases without
        // a review expect.
        EXPECT_EQ(shownPage, c.reviewed ? QStringLiteral("ui_usersTab") : QString());
        EXPECT_EQ(trace.Contains("User roster upgraded, user now prompted to review settings", 1),
                  c.reviewed);
        // After the review the stored status becomes Reviewed, and the second case shows that this
        // status brings up no box. The other statuses are left as they were.
        EXPECT_EQ(config.Config().GetRosterGroupsSilentlyUpdated(),
                  c.reviewed ? ConfigManager::RosterUpgrade_Reviewed : c.status);
    }
    const MessageBoxRequest& box = boxes.Requests().back();
    EXPECT_EQ(box.kind, MessageKind::Warning);
    EXPECT_EQ(box.text, QStringLiteral("Please note that by default you are only sharing music with "
                                       "others. Please click OK and review your settings."));
    EXPECT_EQ(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    EXPECT_EQ(box.defaultButton, QMessageBox::Ok);
}

}  // namespace
