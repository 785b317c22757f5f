// The additional-information form of the setup wizard against a real
// configuration in a private desktop session: its controls, the computer
// name and e-mail rules with their warnings, completeness with and without
// the account box, and the location written only by a successful check.

#include "AdditionalInfoWidget.h"
#include "DesktopTestSupport.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

#include <string>

namespace {

// The warnings are spelled out here instead of being taken from the form, so a changed wording
// fails the table below.
const char kForbidden[] = "spaces double-quotes & ' / : < > and @ are not allowed in computer names";
const char kLength[] = "Your computer name must be between 3 and 32 characters";
const char kEmail[] = "Invalid email address";

std::string Utf8(const QString& text) { return text.toUtf8().toStdString(); }

// The next widget that Tab reaches after `widget`.
QWidget* NextTabStop(QWidget* widget) {
    // The focus chain is a ring that also holds labels and boxes, so those without Tab focus are
    // passed over. The walk ends on coming back to its start, and null then means that Tab has
    // nowhere else to go.
    for (QWidget* next = widget->nextInFocusChain(); next != widget; next = next->nextInFocusChain())
        if (next->focusPolicy() & Qt::TabFocus)
            return next;
    return nullptr;
}

// Each test starts from the location "seed", so that a write by the form shows as a change and a
// refused input as "seed" still being there.
class AdditionalInfoTest : public testing::Test {
protected:
    void SetUp() override { SetLocation("seed"); }

    void SetLocation(const char* location) {
        // A failed assertion leaves only this helper; called from a test body, the test goes on
        // and is marked as failed.
        ASSERT_TRUE(_config.Config().SetLocation(VekUtf8String(location)));
    }
    std::string Location() {
        VekUtf8String location;
        _config.Config().GetLocation(location);
        return location.ToStdString();
    }

    DesktopTestConfig _config{0, 0};
};

TEST_F(AdditionalInfoTest, FormHasItsControlsLimitsTabOrderAndTheConfiguredLocation) {
    // Set before the form is built, as the form is expected to show the location it finds then.
    SetLocation("attic_42");
    AdditionalInfoWidget form;
    EXPECT_EQ(form.objectName(), "AdditionalInfoWidget");
    EXPECT_EQ(Utf8(form.ui_accountInfoBox->title()), "Additional Account Information");
    EXPECT_EQ(Utf8(form.label->text()), "Display Name:");
    EXPECT_EQ(Utf8(form.label_3->text()), "Email Address:");
    EXPECT_EQ(Utf8(form.groupBox2->title()), "Computer Name");
    EXPECT_EQ(Utf8(form.label_9->text()), "Unique Name (e.g. 'Home' or 'Laptop'):");
    EXPECT_EQ(Utf8(form.ui_computerNameHelpText->text()),
              "Note: The name above is shown to your friends when this computer is sharing "
              "your personal digital media.");
    EXPECT_TRUE(form.ui_computerNameHelpText->font().italic());
    EXPECT_TRUE(form.ui_computerNameHelpText->wordWrap());
    EXPECT_EQ(form.ui_fullName->maxLength(), 64);
    EXPECT_EQ(form.ui_emailAddress->maxLength(), 64);
    // 32767 is QLineEdit's own default, so this field has no limit of its own. The table below
    // depends on that: its 33-character name must fit in the field to be refused by verification.
    EXPECT_EQ(form.ui_computerName->maxLength(), 32767);
    EXPECT_EQ(form.ui_computerName->minimumWidth(), 125);
    // Together the three checks close a ring: full name, e-mail, computer name and back to the
    // full name, with no other stop between.
    EXPECT_EQ(NextTabStop(form.ui_fullName), form.ui_emailAddress);
    EXPECT_EQ(NextTabStop(form.ui_emailAddress), form.ui_computerName);
    EXPECT_EQ(NextTabStop(form.ui_computerName), form.ui_fullName);
    EXPECT_EQ(Utf8(form.ui_computerName->text()), "attic_42");
    // Typing is not restricted: the e-mail rule is only consulted on verification.
    EXPECT_EQ(form.ui_emailAddress->validator(), nullptr);
}

TEST_F(AdditionalInfoTest, ReturnMovesOnAndEndsTheForm) {
    AdditionalInfoWidget form;
    form.show();
    QSignalSpy returned(&form, &AdditionalInfoWidget::returnPressed);
    form.ui_fullName->setFocus();
    QTest::keyClick(form.ui_fullName, Qt::Key_Return);
    // The form's focusWidget() is compared, not hasFocus(), because it holds even when the window
    // is not the active one.
    EXPECT_EQ(form.focusWidget(), form.ui_emailAddress);
    QTest::keyClick(form.ui_emailAddress, Qt::Key_Return);
    EXPECT_EQ(form.focusWidget(), form.ui_computerName);
    // Checked before the last key, so that a signal sent by one of the first two fields cannot
    // pass for the final one.
    EXPECT_EQ(returned.count(), 0);
    QTest::keyClick(form.ui_computerName, Qt::Key_Return);
    EXPECT_EQ(returned.count(), 1);
}

TEST_F(AdditionalInfoTest, VerificationTable) {
    // The right-to-left mark cannot be seen in the field, yet it is refused with the same text as
    // the characters that the warning names.
    const QString rtlMark(QChar(0x200F));
    // The names stand on both sides of the limits: 3 and 32 characters pass, 2 and 33 do not. "
    // ab  " is six characters long but two once trimmed, so the trimmed text is what gets
    // measured. An empty e-mail is accepted here; in a filled one the ending "co" passes and "o"
    // does not.
    const struct {
        QString computerName;
        QString email;
        const char* warning;  // null: accepted
        const char* stored;   // the location afterwards
    } rows[] = {
        {"abc", "", nullptr, "abc"},
        {QString(32, 'x'), "", nullptr, "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"},
        {"  den  ", "", nullptr, "den"},
        {"ab", "", kLength, "seed"},
        {"  ab  ", "", kLength, "seed"},
        {QString(33, 'x'), "", kLength, "seed"},
        {"my desk", "", kForbidden, "seed"},
        {"den@home", "", kForbidden, "seed"},
        {"den/home", "", kForbidden, "seed"},
        {"den" + rtlMark + "x", "", kForbidden, "seed"},
        {"den", "ann@example.org", nullptr, "den"},
        {"den", "  a.n-n_1@mail.example.co  ", nullptr, "den"},
        {"den", "ann@example.o", kEmail, "seed"},
        {"den", "ann+tag@example.org", kEmail, "seed"},
        {"den", "ann@example", kEmail, "seed"},
        {"den", "ann@example.org extra", kEmail, "seed"},
        // The e-mail is looked at first.
        {"my desk", "ann", kEmail, "seed"},
    };
    for (const auto& row : rows) {
        const std::string label = Utf8(row.computerName) + " / " + Utf8(row.email);
        // An accepted row overwrites the location, so it is put back before the form of the next
        // row reads it.
        SetLocation("seed");
        // Stands in for the user, so that a warning needs nobody to press OK, and keeps each
        // request for the checks below.
        ScriptedMessageBoxes boxes(QMessageBox::Ok);
        AdditionalInfoWidget form;
        form.show();
        // The blanks around the name are there to show that FullName() trims it.
        form.ui_fullName->setText(QStringLiteral("  Ann Example "));
        form.ui_emailAddress->setText(row.email);
        form.ui_computerName->setText(row.computerName);
        QSignalSpy verified(&form, &AdditionalInfoWidget::inputVerified);
        const bool accepted = form.verifyInput();
        EXPECT_EQ(accepted, row.warning == nullptr) << label;
        EXPECT_EQ(Location(), row.stored) << label;
        // The signal must go with the return value: once when accepted, not at all when refused.
        EXPECT_EQ(verified.count(), accepted ? 1 : 0) << label;
        if (row.warning == nullptr) {
            EXPECT_TRUE(boxes.Requests().isEmpty()) << label;
            EXPECT_EQ(Utf8(form.FullName()), "Ann Example") << label;
            EXPECT_EQ(form.Email(), row.email.trimmed()) << label;
            continue;
        }
        // This has to stop the test on failure, since front() of an empty list is undefined.
        ASSERT_EQ(boxes.Requests().size(), 1) << label;
        const MessageBoxRequest& box = boxes.Requests().front();
        EXPECT_EQ(Utf8(box.text), row.warning) << label;
        EXPECT_EQ(box.kind, MessageKind::Warning) << label;
        EXPECT_EQ(box.buttons, QMessageBox::Ok) << label;
        EXPECT_EQ(Utf8(box.title), "Halvane Media") << label;
        // The field keeps its text.
        EXPECT_EQ(form.ui_computerName->text(), row.computerName) << label;
    }
}

// Complete only means that the needed fields are not blank: "x" will do as an e-mail here,
// although verifyInput would refuse it. Hiding the account box lifts the need for an e-mail but
// not for a computer name.
TEST_F(AdditionalInfoTest, CompletenessNeedsTheEmailOnlyWhileTheAccountBoxShows) {
    const struct {
        bool boxHidden;
        const char* computerName;
        const char* email;
        bool complete;
    } rows[] = {
        {true, "abc", "", true},
        {true, "   ", "ann@example.org", false},
        {false, "abc", "", false},
        {false, "abc", "  ", false},
        {false, "abc", "x", true},
        {false, "", "ann@example.org", false},
    };
    for (const auto& row : rows) {
        const std::string label = std::string(row.computerName) + " / " + row.email;
        AdditionalInfoWidget form;
        form.show();
        if (row.boxHidden)
            form.ui_accountInfoBox->hide();
        form.ui_computerName->setText(QString::fromUtf8(row.computerName));
        form.ui_emailAddress->setText(QString::fromUtf8(row.email));
        // Created after the fields are filled, so what it records comes from the keystroke and not
        // from setText.
        QSignalSpy done(&form, &AdditionalInfoWidget::inputDone);
        // A user's edit of any field runs the check.
        QTest::keyClicks(form.ui_fullName, QStringLiteral("A"));
        // last() needs at least one recorded signal, so the test stops here without one.
        ASSERT_FALSE(done.isEmpty()) << label;
        EXPECT_EQ(done.last().at(0).toBool(), row.complete) << label;
        EXPECT_EQ(form.checkDone(), row.complete) << label;
    }
}

TEST_F(AdditionalInfoTest, TheEmptyFieldsSayWhichAreRequired) {
    AdditionalInfoWidget form;
    EXPECT_EQ(Utf8(form.ui_fullName->placeholderText()), "Optional");
    EXPECT_EQ(Utf8(form.ui_emailAddress->placeholderText()), "Required");
    EXPECT_EQ(Utf8(form.ui_computerName->placeholderText()), "Required");
    // As the completeness check has it: what it waits for is marked required.
    form.ui_computerName->setText(QStringLiteral("den"));
    // The computer name is there, so the missing e-mail alone keeps the form incomplete.
    EXPECT_FALSE(form.checkDone());
    form.ui_emailAddress->setText(QStringLiteral("a@b.org"));
    // The full name is still empty, which bears out its "Optional".
    EXPECT_TRUE(form.checkDone());
}

TEST_F(AdditionalInfoTest, OnlyASuccessfulVerificationWritesTheLocation) {
    ScriptedMessageBoxes boxes(QMessageBox::Ok);
    AdditionalInfoWidget form;
    form.show();
    // Without the account box no e-mail is waited for, so the computer name alone decides.
    form.ui_accountInfoBox->hide();
    // The keys add to the "seed" the form was built with. Neither the typing nor checkDone() may
    // store the result.
    QTest::keyClicks(form.ui_computerName, QStringLiteral("_laptop"));
    EXPECT_TRUE(form.checkDone());
    EXPECT_EQ(Location(), "seed");
    // One character is enough for completeness but below the minimum of three, so verification
    // refuses it and must leave the location alone.
    form.ui_computerName->setText(QStringLiteral("x"));
    EXPECT_FALSE(form.verifyInput());
    EXPECT_EQ(Location(), "seed");
    form.ui_computerName->setText(QStringLiteral("laptop"));
    EXPECT_TRUE(form.verifyInput());
    EXPECT_EQ(Location(), "laptop");
}

}  // namespace
