// The chat window on its own, offscreen: what the input sends and shows
// (Return, long and pasted text, an empty Return), the history lines of each
// kind with their heads and colours, a friend's markup shown as text, the
// notice window, closing, the form and the placement beside its parent; and
// the message history list with its delegate.

#include "ChatDlg.h"
#include "DesktopPlatform.h"
#include "DesktopTestSupport.h"
#include "ExpectAssertion.h"
#include "HistoryListWidget.h"
#include "TextDocumentChecks.h"

#include <QApplication>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// The history's paragraphs as plain text.
QStringList Lines(const ChatDlg& chat) {
    // Splitting an empty string gives a list with one empty entry, so an empty history is answered
    // with an empty list. Otherwise the checks for "nothing shown" could not use isEmpty().
    const QString text = chat.ui_chatHistoryCtrl->document()->toPlainText();
    return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}

// The colour of the last paragraph's text.
QColor LastColour(const ChatDlg& chat) {
    // The first valid fragment decides, so the paragraph is taken to have one colour throughout. A
    // paragraph without text gives an invalid QColor, which equals none of the expected colours.
    const QTextBlock block = chat.ui_chatHistoryCtrl->document()->lastBlock();
    for (auto it = block.begin(); !it.atEnd(); ++it)
        if (it.fragment().isValid())
            return it.fragment().charFormat().foreground().color();
    return QColor();
}

// The pattern is anchored at both ends, so text before the head or after the message makes the
// match fail.
bool Matches(const QString& line, const QString& pattern) {
    return QRegularExpression(QRegularExpression::anchoredPattern(pattern)).match(line).hasMatch();
}

// Gives each test a fresh chat window for "bob" beside a parent with a known place. The parent is
// declared first and so outlives the chat.
class ChatInput : public ::testing::Test {
protected:
    ChatInput() {
        // The place must be set before the chat is made, because a chat window takes its position
        // from the parent while it is constructed.
        parent.setGeometry(600, 100, 250, 300);
        chat = std::make_unique<ChatDlg>(&parent, QStringLiteral("bob"));
    }
    // The geometry override is static and would carry over into the next test, so it is cleared
    // here even when a test ends early.
    ~ChatInput() override { DesktopPlatform::SetAvailableGeometryForTest(std::nullopt); }

    QWidget parent;
    // The dialog does not become a Qt child of the parent widget, as TheForm checks, so this
    // pointer is its one owner.
    std::unique_ptr<ChatDlg> chat;
};

TEST_F(ChatInput, ReturnSendsTheLineAndClearsTheInput) {
    QSignalSpy sent(chat.get(), &ChatDlg::newUserMessage);
    QTest::keyClicks(chat->ui_chatInputCtrl, QStringLiteral("hello there"));
    // Typing a short text sends nothing by itself. The Return key is what completes the message.
    EXPECT_EQ(sent.count(), 0);
    QTest::keyClick(chat->ui_chatInputCtrl, Qt::Key_Return);
    ASSERT_EQ(sent.count(), 1);
    EXPECT_EQ(sent.at(0).at(0).toString(), QStringLiteral("bob"));
    EXPECT_EQ(sent.at(0).at(1).toString(), QStringLiteral("hello there"));
    EXPECT_TRUE(chat->ui_chatInputCtrl->toPlainText().isEmpty());
    const QStringList lines = Lines(*chat);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(Matches(lines[0], QStringLiteral("\\[.+\\] you wrote:  hello there")))
        << lines[0].toStdString();
}

// The input is judged on each change of its text. It is sent when it holds a line break or more
// than 1024 characters. Breaks are taken out, the rest is cut to 1024 characters, and the input is
// cleared.
TEST_F(ChatInput, WhatIsSentAndShownForEachInput) {
    // One character over the limit: the 1024 x are sent and the y is dropped, not kept for a next
    // message.
    const QString long1025 = QString(1024, QLatin1Char('x')) + QLatin1Char('y');
    // The break stands behind the limit. Joined, the lines have 2000 characters, so the cut at
    // 1024 leaves nothing but a.
    const QString wrapped = QString(1500, QLatin1Char('a')) + QLatin1Char('\n') +
                            QString(500, QLatin1Char('b'));
    struct Case {
        const char* what;
        QString pasted;
        bool sends;
        QString sent;  // also the text shown, when not empty
    } cases[] = {
        {"1025 characters without a break", long1025, true, QString(1024, QLatin1Char('x'))},
        {"1024 characters: still typing", QString(1024, QLatin1Char('x')), false, QString()},
        {"pasted lines become one message", QStringLiteral("one\ntwo\nthree"), true,
         QStringLiteral("onetwothree")},
        {"carriage returns too", QStringLiteral("a\r\nb"), true, QStringLiteral("ab")},
        {"a break inside a long text", wrapped, true,
         (QString(1500, QLatin1Char('a')) + QString(500, QLatin1Char('b'))).left(1024)},
        {"an empty Return", QStringLiteral("\n"), true, QString()},
        {"blanks are a message", QStringLiteral("  \n"), true, QStringLiteral("  ")},
        {"no break", QStringLiteral("typing"), false, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh dialog for each case keeps typed text that was not sent, and history lines, out
        // of the next one.
        ChatDlg dialog(&parent, QStringLiteral("bob"));
        QSignalSpy sent(&dialog, &ChatDlg::newUserMessage);
        // The whole text goes in as one insertion, like a paste, so three lines must give one
        // message and not three.
        dialog.ui_chatInputCtrl->insertPlainText(c.pasted);
        if (!c.sends) {
            EXPECT_EQ(sent.count(), 0);
            EXPECT_EQ(dialog.ui_chatInputCtrl->toPlainText(), c.pasted);
            EXPECT_TRUE(Lines(dialog).isEmpty());
            continue;
        }
        ASSERT_EQ(sent.count(), 1);
        EXPECT_EQ(sent.at(0).at(1).toString(), c.sent);
        EXPECT_TRUE(dialog.ui_chatInputCtrl->toPlainText().isEmpty());
        const QStringList lines = Lines(dialog);
        // An empty Return still emits the signal, with an empty text, but adds no line to the
        // history. Two blanks count as text and are shown.
        if (c.sent.isEmpty()) {
            EXPECT_TRUE(lines.isEmpty());
        } else {
            ASSERT_EQ(lines.size(), 1);
            EXPECT_TRUE(lines[0].endsWith(QStringLiteral("you wrote:  ") + c.sent));
        }
    }
}

TEST_F(ChatInput, EachKindHasItsHeadAndColour) {
    // The heads differ in more than the name: user and friend lines have two blanks after the
    // colon, the administrator's line has one, and a notice has just the time.
    struct Case {
        int kind;
        const char* pattern;
        QColor colour;
    } cases[] = {
        {ChatDlg::MsgUser, "\\[[^\\]]+\\] you wrote:  text", QColor(4, 4, 90)},
        {ChatDlg::MsgBuddy, "\\[[^\\]]+\\] bob wrote:  text", QColor(90, 4, 4)},
        {ChatDlg::MsgNotice, "\\[[^\\]]+\\] text", QColor(90, 90, 90)},
        {ChatDlg::MsgAdmin, "\\[[^\\]]+\\] The Administator wrote: text", QColor(178, 34, 34)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        // The kinds are added to one window, so the newest line is the last one, and four lines at
        // the end show that each call added exactly one.
        chat->AddMessageToHistory(QStringLiteral("text"), c.kind);
        const QString line = Lines(*chat).last();
        EXPECT_TRUE(Matches(line, QLatin1String(c.pattern))) << line.toStdString();
        EXPECT_EQ(LastColour(*chat), c.colour);
    }
    EXPECT_EQ(Lines(*chat).size(), 4);
}

TEST_F(ChatInput, AnUnknownKindShowsNothing) {
    // The expected assertion has to be set up before the call that raises it. After the assertion
    // the call must still return without adding a line.
    ExpectAssertion expected("false");
    chat->AddMessageToHistory(QStringLiteral("text"), 4);
    EXPECT_EQ(expected.Seen(), 1u);
    EXPECT_TRUE(Lines(*chat).isEmpty());
}

TEST_F(ChatInput, MarkupInAMessageIsShownAsText) {
    const QString markup = QStringLiteral("<b>x</b><a href='http://example.invalid/'>y</a>");
    chat->AddMessageToHistory(markup, ChatDlg::MsgBuddy);
    // This text imitates a head and holds a line break. The real head stays in front of the
    // imitation, and the break starts a paragraph without a head, so two messages make three
    // lines.
    chat->AddMessageToHistory(QStringLiteral("[1] you wrote: <i>forged</i>\nsecond line"),
                              ChatDlg::MsgBuddy);
    const QTextDocument& document = *chat->ui_chatHistoryCtrl->document();
    const QStringList lines = Lines(*chat);
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral("bob wrote:  ") + markup)) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral("bob wrote:  [1] you wrote: <i>forged</i>")));
    EXPECT_EQ(lines[2], QStringLiteral("second line"));
    EXPECT_FALSE(DocumentHasAnchor(document));
    // In the HTML form of the document, markup shown as text has its angle brackets escaped, so a
    // literal "<a href" would mean that a real link was made.
    EXPECT_FALSE(document.toHtml().contains(QLatin1String("<a href")));
}

TEST_F(ChatInput, TheNoticeWindowHasNoInput) {
    // The reserved name turns the same dialog into the notice window, with another title and a
    // hidden input. isHidden() also works here, where neither window was ever shown; isVisible()
    // would be false for both.
    const ChatDlg notice(&parent, ChatDlg::NoticeWindowName());
    EXPECT_EQ(notice.windowTitle(), QStringLiteral("Urgent Notification"));
    EXPECT_TRUE(notice.ui_chatInputCtrl->isHidden());
    EXPECT_EQ(chat->windowTitle(), QStringLiteral("bob - chat"));
    EXPECT_FALSE(chat->ui_chatInputCtrl->isHidden());
}

TEST_F(ChatInput, ClosingOnlyHides) {
    chat->show();
    ASSERT_TRUE(chat->isVisible());
    // close() returns false when the close event is ignored. The window is hidden all the same,
    // and the same object, with its history, can be shown again.
    EXPECT_FALSE(chat->close());
    EXPECT_TRUE(chat->isHidden());
    chat->show();
    EXPECT_TRUE(chat->isVisible());
}

TEST_F(ChatInput, TheForm) {
    // Every text of the form shows whole at the size it opens with.
    EXPECT_EQ(ClippedTexts(chat.get()), std::vector<std::string>{});
    EXPECT_EQ(chat->parent(), nullptr);
    const QTextEdit& history = *chat->ui_chatHistoryCtrl;
    const QTextEdit& input = *chat->ui_chatInputCtrl;
    EXPECT_TRUE(history.isReadOnly());
    EXPECT_FALSE(history.acceptDrops());
    EXPECT_EQ(history.minimumSize(), QSize(250, 100));
    EXPECT_FALSE(input.acceptRichText());
    EXPECT_FALSE(input.acceptDrops());
    EXPECT_EQ(input.tabStopDistance(), 4.0);
    EXPECT_EQ(input.minimumSize(), QSize(250, 50));
    EXPECT_EQ(input.maximumHeight(), 100);
    EXPECT_EQ(input.focusPolicy(), Qt::WheelFocus);
    EXPECT_EQ(chat->focusProxy(), &input);
    // The input follows the history in the focus chain.
    const QWidget* next = &history;
    // The focus chain is a ring that also passes through inner widgets of the history, so the
    // input may be several steps away. The bound of 20 ends the search if the input is not in it.
    for (int steps = 0; next != &input && steps < 20; ++steps)
        next = next->nextInFocusChain();
    EXPECT_EQ(next, &input);
    EXPECT_EQ(chat->layout()->spacing(), 3);
    EXPECT_EQ(chat->layout()->contentsMargins(), QMargins());
}

TEST_F(ChatInput, TheWindowStandsLeftOfItsParentWhenItFits) {
    DesktopPlatform::SetAvailableGeometryForTest(QRect(0, 0, 1280, 800));
    const ChatDlg beside(&parent, QStringLiteral("carol"));
    // QRect::right() is the last column inside the rectangle, so one is added to get the edge that
    // touches the parent.
    EXPECT_EQ(beside.frameGeometry().right() + 1, parent.frameGeometry().left());
    EXPECT_EQ(beside.frameGeometry().top(), parent.frameGeometry().top());

    // Just 100 pixels are left beside the parent, less than the form's minimum width of 250. The
    // window is then not placed at all and keeps the position (0, 0).
    parent.setGeometry(100, 100, 250, 300);
    const ChatDlg unplaced(&parent, QStringLiteral("dave"));
    EXPECT_EQ(unplaced.pos(), QPoint(0, 0));
}

// ---- the message history ----

TEST(HistoryList, TheLineHoldsTheTimeAndTheFriend) {
    HistoryListWidget list;
    list.AddMessageToHistory(QStringLiteral("first <b>line</b>"), QStringLiteral("bob"));
    list.AddMessageToHistory(QStringLiteral("a notice"), QString());
    ASSERT_EQ(list.count(), 2);
    EXPECT_TRUE(Matches(list.item(0)->text(),
                        QStringLiteral("\\[[A-Z][a-z]{2} \\d{1,2} @ \\d\\d:\\d\\d:\\d\\d\\] "
                                       "first <b>line</b>")))
        << list.item(0)->text().toStdString();
    // The friend's name is kept in the item's data and not in its text. An empty name marks a line
    // without a friend, which the double click relies on.
    EXPECT_EQ(list.item(0)->data(Qt::UserRole).toString(), QStringLiteral("bob"));
    EXPECT_TRUE(list.item(1)->data(Qt::UserRole).toString().isEmpty());
    // The newest line becomes the current and selected one.
    EXPECT_EQ(list.currentItem(), list.item(1));
    EXPECT_TRUE(list.item(1)->isSelected());
    EXPECT_EQ(list.horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_TRUE(list.wordWrap());
    EXPECT_EQ(list.textElideMode(), Qt::ElideNone);
    EXPECT_NE(qobject_cast<HistoryListDelegate*>(list.itemDelegate()), nullptr);
}

TEST(HistoryList, ADoubleClickOnANamedLineOpensTheChat) {
    HistoryListWidget list;
    // The list needs a size and has to be shown so that its lines are laid out and a click at
    // their rectangles meets them.
    list.resize(300, 200);
    list.show();
    list.AddMessageToHistory(QStringLiteral("bob is listening"), QStringLiteral("bob"));
    list.AddMessageToHistory(QStringLiteral("a notice"), QString());
    QSignalSpy opened(&list, &HistoryListWidget::openChatWindow);
    const auto doubleClick = [&](const QPoint& at) {
        QTest::mouseDClick(list.viewport(), Qt::LeftButton, {}, at);
    };
    doubleClick(list.visualItemRect(list.item(1)).center());
    // This point lies near the bottom of the list, below its two lines. Neither the line without a
    // name nor the empty area may emit the signal.
    doubleClick(QPoint(150, 190));
    EXPECT_EQ(opened.count(), 0);
    doubleClick(list.visualItemRect(list.item(0)).center());
    ASSERT_EQ(opened.count(), 1);
    EXPECT_EQ(opened.at(0).at(0).toString(), QStringLiteral("bob"));
}

TEST(HistoryList, TheDelegateSizesLinesToTheListWidth) {
    HistoryListWidget list;
    list.AddMessageToHistory(QString(60, QLatin1Char('w')), QString());
    const QModelIndex index = list.model()->index(0, 0);
    QStyleOptionViewItem option;
    option.font = list.font();
    const QFontMetrics metrics(option.font);
    // The width is measured on the item's own text, because the time in front of the message
    // counts towards it too.
    const int textWidth = metrics.horizontalAdvance(list.item(0)->text());
    const int line = metrics.height() + 4;
    const auto hint = [&](int width) {
        list.resize(width, 100);
        return list.itemDelegate()->sizeHint(option, index);
    };
    // A width of 0 must be caught before the division and gives the height of one line.
    EXPECT_EQ(hint(0), QSize(0, line));
    const int narrow = textWidth / 2;
    // The number of lines is (text width + 80) / list width + 1 in whole numbers. A text of 600 in
    // a list of 300 gives 680 / 300 = 2, so 3 lines. At 681 the quotient is 0 and one line
    // remains.
    EXPECT_EQ(hint(narrow), QSize(narrow, line * ((textWidth + 80) / narrow + 1)));
    const int wide = textWidth + 81;
    EXPECT_EQ(hint(wide), QSize(wide, line));
}

// Without a list there is no width to divide by. The constructor asserts once, and sizeHint() must
// still give the height of one line, even for an invalid index.
TEST(HistoryList, ADelegateWithoutAListIsTraced) {
    ExpectAssertion expected("parent");
    const HistoryListDelegate delegate(nullptr);
    EXPECT_EQ(expected.Seen(), 1u);
    QStyleOptionViewItem option;
    EXPECT_EQ(delegate.sizeHint(option, QModelIndex()).height(),
              QFontMetrics(option.font).height() + 4);
}

}  // namespace
