// The invite dialog offscreen, in a main window signed in as "una" with the
// recording account provider: the form, the screen-name rules and what is
// sent, the invitation text, the mail program's address (caught with a URL
// handler), the clipboard, and the main window opening the dialog only
// while signed in.

#include "BuddyTabFixture.h"
#include "ExpectAssertion.h"
#include "InviteUserDlg.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QRegularExpressionValidator>
#include <QTest>
#include <QTimer>
#include <QUrlQuery>

namespace {

using buddytest::BuddyTabFixture;

// The fixture writes this address into the configuration as the welcome page, and
// TheInvitationText expects it back in the middle of the text.
const char kWelcome[] = "http://127.0.0.1:9/welcome/";

// Whether the widgets follow one another in this order along the focus
// chain (other widgets, such as a text edit's viewport, may lie between).
bool InFocusChainOrder(std::initializer_list<QWidget*> widgets) {
    QWidget* at = *widgets.begin();
    for (QWidget* next : widgets) {
        int steps = 0;
        while (at != next && ++steps < 200)
            at = at->nextInFocusChain();
        if (at != next)
            return false;
    }
    return true;
}

class InviteDialog : public BuddyTabFixture {
protected:
    // The base class is complete before the member initialisers run, so the window and its session
    // already exist when the dialog takes pointers to them.
    InviteDialog()
        : BuddyTabFixture("", std::string("<WelcomePage>") + kWelcome + "</WelcomePage>"),
          dialog(std::make_unique<InviteUserDlg>(window.get(), &window->m_userSession)) {
        // Shown with show() rather than exec(), so the test body keeps control and can drive the
        // widgets itself.
        dialog->show();
    }

    // Types into the screen-name field as the user would.
    void Type(const QString& text) {
        // keyClicks adds to what is there, hence the clear. Typing is needed because setText would
        // bypass the field's validator.
        dialog->ui_inviteeScreenName->clear();
        QTest::keyClicks(dialog->ui_inviteeScreenName, text);
    }
    // The invitations the provider saw so far.
    std::vector<std::string> Invitations() {
        // Lets events already queued in this thread run before the log is read.
        QApplication::processEvents();
        std::vector<std::string> sent;
        // The rfind at position 0 tests only the start of an entry. Matching entries are returned
        // whole and in the order they were logged, for example "SendInvitation:bob/-p-".
        for (const std::string& event : provider->log.Events())
            if (event.rfind("SendInvitation:", 0) == 0)
                sent.push_back(event);
        return sent;
    }
    // Runs the main window's inviteBuddy and tells whether an invite dialog
    // came up (it is closed at once).
    bool InviteBuddyOpensTheDialog() {
        bool opened = false;
        // The timer is set before the call because inviteBuddy blocks while its modal dialog is
        // open; the callback then runs inside that dialog's own event loop and closes it.
        QTimer::singleShot(0, window.get(), [&] {
            if (auto* modal = qobject_cast<InviteUserDlg*>(QApplication::activeModalWidget())) {
                opened = true;
                modal->reject();
            }
        });
        window->inviteBuddy();
        // If no dialog came up, the timer is still pending. It has to fire here, while the local
        // it writes to by reference still exists, and it then finds no invite dialog.
        QApplication::processEvents();
        return opened;
    }

    std::unique_ptr<InviteUserDlg> dialog;
};

TEST_F(InviteDialog, TheForm) {
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Halvane Media - Invite"));
    // Music is the only kind ticked at the start. Video is both unticked and hidden, so a user
    // cannot choose it.
    EXPECT_TRUE(dialog->ui_shareMusic->isChecked());
    EXPECT_FALSE(dialog->ui_sharePhoto->isChecked());
    EXPECT_FALSE(dialog->ui_shareVideo->isChecked());
    EXPECT_TRUE(dialog->ui_shareVideo->isHidden());
    EXPECT_TRUE(dialog->ui_inviteButton->isDefault());
    EXPECT_TRUE(dialog->ui_inviteByEmailText->isReadOnly());
    EXPECT_EQ(dialog->ui_inviteeScreenName->minimumWidth(), 100);
    EXPECT_EQ(dialog->ui_leftLabel->font().weight(), QFont::Bold);
    EXPECT_GE(dialog->minimumWidth(), 1);
    EXPECT_EQ(dialog->groupBox->title(), QStringLiteral("Invite by screen name"));
    EXPECT_EQ(dialog->groupBox_2->title(), QStringLiteral("Invite by email address"));
    EXPECT_TRUE(dialog->label_3->wordWrap());
    // The validator is what keeps other characters out while typing, and its lower bound of two is
    // what makes the single letter "d" unacceptable in WhatTheInviteButtonDoes.
    const auto* validator =
        qobject_cast<const QRegularExpressionValidator*>(dialog->ui_inviteeScreenName->validator());
    ASSERT_NE(validator, nullptr);
    EXPECT_EQ(validator->regularExpression().pattern(), QStringLiteral("[A-Za-z0-9\\.]{2,32}"));
    // Tab order.
    EXPECT_TRUE(InFocusChainOrder({dialog->ui_inviteeScreenName, dialog->ui_inviteButton,
                                   dialog->ui_inviteByEmailText, dialog->ui_activateEmailClient,
                                   dialog->ui_copyToClipboard, dialog->buttonBox,
                                   dialog->ui_shareMusic, dialog->ui_shareVideo,
                                   dialog->ui_sharePhoto}));
}

TEST_F(InviteDialog, TheFieldTakesOnlyScreenNameCharacters) {
    // The keys arrive one by one and the refused ones are dropped: the space, '!' and '_' vanish
    // and the rest closes up to "aliceB.2". Capitals stay as typed in the field.
    Type(QStringLiteral("al ice!_B.2"));
    EXPECT_EQ(dialog->ui_inviteeScreenName->text(), QStringLiteral("aliceB.2"));
    // Of 40 keystrokes the first 32 are kept and the other eight have no effect.
    Type(QString(40, QLatin1Char('z')));
    EXPECT_EQ(dialog->ui_inviteeScreenName->text(), QString(32, QLatin1Char('z')));
}

TEST_F(InviteDialog, WhatTheInviteButtonDoes) {
    // The name is sent in small letters, followed by a slash and three places: 'm' for music, 'p'
    // for photo, and a third that stays '-' in these rows. The user's own name, in either case,
    // and a name that is too short are refused without a box; choosing no media type brings up the
    // warning.
    struct Case {
        const char* typed;
        bool music;
        bool photo;
        const char* sent;  // empty: nothing
        bool box;
    } cases[] = {
        {"Alice.B", true, false, "SendInvitation:alice.b/m--", false},
        {"UNA", true, false, "", false},
        {"una", true, false, "", false},
        {"d", true, false, "", false},
        {"dave", false, false, "", true},
        {"bob", false, true, "SendInvitation:bob/-p-", false},
        {"carol", true, true, "SendInvitation:carol/mp-", false},
    };
    // The fixture's dialog goes first, so the one each row builds is the only invite dialog open.
    dialog.reset();
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // A fresh recorder for each row, so the number of boxes counted below belongs to this row
        // alone.
        ScriptedMessageBoxes boxes(QMessageBox::Ok);
        InviteUserDlg invite(window.get(), &window->m_userSession);
        invite.show();
        QTest::keyClicks(invite.ui_inviteeScreenName, QLatin1String(c.typed));
        invite.ui_shareMusic->setChecked(c.music);
        invite.ui_sharePhoto->setChecked(c.photo);
        QTest::mouseClick(invite.ui_inviteButton, Qt::LeftButton);
        const bool sends = *c.sent != '\0';
        if (sends)
            expected.push_back(c.sent);
        // A refused row leaves the dialog open, and its result is then merely the initial value,
        // which equals Rejected. The visibility check in the next line tells the two situations
        // apart.
        EXPECT_EQ(invite.result(), sends ? QDialog::Accepted : QDialog::Rejected);
        EXPECT_EQ(invite.isVisible(), !sends);
        ASSERT_EQ(boxes.Requests().size(), c.box ? 1 : 0);
        if (c.box) {
            EXPECT_EQ(boxes.Requests().front().kind, MessageKind::Warning);
            EXPECT_EQ(boxes.Requests().front().text,
                      QStringLiteral("Please select at least one media type to share"));
        }
    }
    // The invitations travel through the account thread; the last case
    // sends, so every earlier one has arrived when it has.
    ASSERT_TRUE(RunUntil([&] { return Invitations().size() >= expected.size(); }));
    // Comparing the whole list also catches an invitation from a row that should send none. Three
    // are expected: alice.b, bob and carol, in that order.
    EXPECT_EQ(Invitations(), expected);
}

TEST_F(InviteDialog, TheInvitationText) {
    // Line ends are CR LF here. The two variable parts are the welcome page and the screen name of
    // the session, "una".
    const QString expected =
        QStringLiteral("I am using Halvane Media to give my friends and family access to my "
                       "personal digital media. Set up is fast, and the software is integrated "
                       "with many popular applications.\r\n"
                       "To get started download Halvane Media for Mac, PC or Ubuntu from:\r\n\r\n"
                       "    ") +
        QLatin1String(kWelcome) +
        QStringLiteral("\r\n\r\nThere are also versions for the iPhone and iPod touch available in "
                       "the iTunes AppStore.\r\n\r\n"
                       "Once installed, click the 'invite' button and use my screen name: una"
                       "\r\n\r\nIt's simple, safe and free.\r\n\r\n");
    EXPECT_EQ(dialog->InvitationText(), expected);
    // The text edit shows the same text (its own line ends).
    QString shown = expected;
    // toPlainText separates lines with a bare line feed, so the carriage returns are taken out of
    // the expected text before comparing.
    shown.remove(QLatin1Char('\r'));
    EXPECT_EQ(dialog->ui_inviteByEmailText->toPlainText(), shown);
}

TEST_F(InviteDialog, TheMailProgramGetsSubjectAndBody) {
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler(QStringLiteral("mailto"), &catcher, "Open");
    TraceCapture trace;
    QTest::mouseClick(dialog->ui_activateEmailClient, Qt::LeftButton);
    // Unset straight after the click, before an assertion can leave the test: the handler points
    // at a catcher on this stack.
    QDesktopServices::unsetUrlHandler(QStringLiteral("mailto"));
    ASSERT_EQ(catcher.Urls().size(), 1);
    const QUrl url = catcher.Urls().front();
    EXPECT_EQ(url.scheme(), QStringLiteral("mailto"));
    // The address names no recipient; only the subject and the body are filled in.
    EXPECT_TRUE(url.path().isEmpty());
    const QUrlQuery query(url);
    EXPECT_EQ(query.queryItemValue(QStringLiteral("subject"), QUrl::FullyDecoded),
              QStringLiteral("Halvane Media"));
    // Full decoding turns %0D%0A back into CR LF, so the body can be compared with the text the
    // dialog made.
    const QString body = query.queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded);
    EXPECT_EQ(body, dialog->InvitationText());
    EXPECT_TRUE(body.contains(QStringLiteral("use my screen name: una\r\n")));
    // The encoded form is checked as well, because the decoded one would look the same if raw line
    // breaks had been left in the address.
    const QByteArray encoded = url.toEncoded();
    EXPECT_TRUE(encoded.contains("%0D%0A")) << encoded.constData();
    EXPECT_FALSE(encoded.contains('\r'));
    EXPECT_FALSE(encoded.contains('\n'));
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_TRUE(trace.Contains("mailto: success, url mailto:?subject=Halvane%20Media&body=", 1));
}

TEST_F(InviteDialog, TheDialogClosesWhenNoMailProgramTakesTheAddress) {
    if (QGuiApplication::platformName() != QLatin1String("offscreen"))
        GTEST_SKIP() << "only the offscreen platform refuses every address";
    TraceCapture trace;
    QTest::mouseClick(dialog->ui_activateEmailClient, Qt::LeftButton);
    // The dialog closes as accepted even though nothing opened; the failure shows only in the
    // trace, at level 3 where a success is traced at 1.
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_TRUE(trace.Contains("Error using mailto: with URL mailto:?subject=", 3));
}

TEST_F(InviteDialog, CopyPutsTheInvitationOnTheClipboard) {
    // Text left from earlier would otherwise hide a copy that did nothing.
    QGuiApplication::clipboard()->clear();
    QTest::mouseClick(dialog->ui_copyToClipboard, Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), dialog->InvitationText());
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
}

TEST_F(InviteDialog, CancelSendsNothing) {
    QTest::mouseClick(dialog->buttonBox->button(QDialogButtonBox::Cancel), Qt::LeftButton);
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    EXPECT_TRUE(Invitations().empty());
}

TEST_F(InviteDialog, TheMainWindowOpensItOnlyWhileSignedIn) {
    // With the fixture's dialog gone, an invite dialog found below must come from the main window.
    dialog.reset();
    EXPECT_TRUE(InviteBuddyOpensTheDialog());
    // The friends list's "Invite" button leads to the same.
    bool fromButton = false;
    // Set before the click for the same reason as in InviteBuddyOpensTheDialog(): click() does not
    // return until the modal dialog has been closed.
    QTimer::singleShot(0, window.get(), [&] {
        if (auto* modal = qobject_cast<InviteUserDlg*>(QApplication::activeModalWidget())) {
            fromButton = true;
            modal->reject();
        }
    });
    tab->ui_inviteButton->click();
    EXPECT_TRUE(fromButton);
    window->signOut(false);
    EXPECT_FALSE(InviteBuddyOpensTheDialog());
}

TEST(InviteDialogWithoutSession, IsTracedAndSendsNothing) {
    // Both pointers below are null, yet exactly one assertion is expected, the one for the
    // session. It is raised in the constructor, so this line has to come first.
    ExpectAssertion expected("m_userSession");
    InviteUserDlg invite(nullptr, nullptr);
    EXPECT_EQ(expected.Seen(), 1u);
    QTest::keyClicks(invite.ui_inviteeScreenName, QStringLiteral("bob"));
    // The slot is called directly because the dialog is never shown.
    invite.onInviteButtonClicked();
    EXPECT_NE(invite.result(), QDialog::Accepted);
    // Without a session the name is left empty, and the line ends right after the blank.
    EXPECT_TRUE(invite.InvitationText().contains(QStringLiteral("use my screen name: \r\n")));
}

}  // namespace
