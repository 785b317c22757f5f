// The sign-in dialog with its two forms and the licence agreement dialog,
// against a real configuration in a private desktop session; the stored
// password lives in a real Secret Service (the keyring daemon on the
// session's own bus) or, where a case says so, nowhere at all.

#include "AppUtils.h"
#include "DesktopPlatform.h"
#include "DesktopResources.h"
#include "DesktopTestSupport.h"
#include "LicenseDlg.h"
#include "LoginDlg.h"
#include "TraceCapture.h"
#include "UserPreferencesPList.h"

#include <gtest/gtest.h>

#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

// Q_INIT_RESOURCE and Q_CLEANUP_RESOURCE name functions at global scope.
static void dropAgreementResource() {
    // This removes the resource set for the whole process, not for one dialog, so each call needs
    // restoreAgreementResource() after it or later tests would lose the agreement too.
    Q_CLEANUP_RESOURCE(HalvaneMedia);
}
static void restoreAgreementResource() {
    Q_INIT_RESOURCE(HalvaneMedia);
}

namespace {

// The account attribute under which secret-tool finds the password, see
// VerifiedPasswordLivesInTheSecretServiceOnly.
const char* const kPasswordKey = "Account Settings";

// Gives plain strings, which compare with literals and print readably when an expectation fails.
std::string Utf8(const QString& text) { return text.toUtf8().toStdString(); }

class LoginFormsTest : public testing::Test {
protected:
    void SetUp() override {
        InitDesktopResources();
        // A fixed work area of 1280 by 800 keeps dialog geometry from depending on the screen of
        // the machine. The setting is static, so TearDown has to take it back.
        DesktopPlatform::SetAvailableGeometryForTest(QRect(0, 0, 1280, 800));
    }
    void TearDown() override { DesktopPlatform::SetAvailableGeometryForTest(std::nullopt); }

    void StartSecretService() {
        // Not part of SetUp, because some cases have to run without the service. The assertion
        // returns from this helper only; the calling test goes on with the failure recorded.
        std::string error;
        ASSERT_TRUE(_config.Session().StartSecretService(error)) << error;
    }
    // What the configuration holds before a case.
    void Seed(const char* name, const char* password, ConfigManager::LoginStyle choice) {
        ASSERT_TRUE(Config().SetScreenName(VekUtf8String(name)));
        // A null password means "do not touch the password store", which lets cases without a
        // Secret Service use Seed as well. An empty string would be written.
        if (password != nullptr) {
            ASSERT_TRUE(Config().SetPassword(VekUtf8String(password)));
        }
        ASSERT_TRUE(Config().SetAutoLogon(choice));
    }
    ConfigManager& Config() { return _config.Config(); }
    // Reads the name back from the configuration rather than from a form, so it shows what was
    // really stored.
    std::string StoredName() {
        VekUtf8String name;
        Config().GetScreenName(name);
        return name.GetText();
    }
    std::string StoredPassword() {
        VekUtf8String password;
        Config().GetPassword(password);
        return password.GetText();
    }
    // Answers every box with `answer` from now on.
    void AnswerBoxes(QMessageBox::StandardButton answer) {
        // The old object is dropped first. Assignment alone would build the new one while the old
        // was still alive, and the two would overlap.
        _boxes.reset();
        _boxes = std::make_unique<ScriptedMessageBoxes>(answer);
    }
    // The reference belongs to the current recorder and must not be kept across AnswerBoxes(),
    // which destroys it.
    const QList<MessageBoxRequest>& Boxes() { return _boxes->Requests(); }
    // A dialog deletes itself once closed; this lets the deletion happen.
    static void RunDeferredDeletes() {
        // Outside a running event loop processEvents does not carry out deleteLater, so the
        // deletion events are delivered explicitly. Tests call this before they expect a QPointer
        // to be null.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Each row of a table starts from the same configuration and boxes.
    void StartRow() {
        // Manual is chosen so that a change shows: an accepted account creation turns the choice
        // into NotChosen, while a refused row must leave it as it is.
        Seed("kept", "kept-secret", ConfigManager::LoginStyle_Manual);
        AnswerBoxes(QMessageBox::Ok);
    }
    // A refused row wrote nothing.
    void ExpectRowStartUnchanged() {
        EXPECT_EQ(StoredName(), "kept");
        EXPECT_EQ(StoredPassword(), "kept-secret");
        EXPECT_EQ(Config().GetAutoLogon(), ConfigManager::LoginStyle_Manual);
    }
    static bool AutoSignInScheduled(LoginDlg* dialog) {
        // The timer is found by its object name, so renaming it in the dialog would make this
        // return false everywhere. No timer and a stopped timer both count as "not scheduled".
        auto* timer = dialog->findChild<QTimer*>(QStringLiteral("autoSignInTimer"));
        return timer != nullptr && timer->isActive();
    }

    // Declared first and so destroyed last, after the boxes and the parent widget of the dialogs.
    DesktopTestConfig _config{0, 0};
    std::unique_ptr<ScriptedMessageBoxes> _boxes =
        std::make_unique<ScriptedMessageBoxes>(QMessageBox::Ok);
    // A bare widget that serves as the parent of the dialogs. It is never shown itself.
    QWidget _mainWindow;
};

// A refusal shows exactly `warning` as a form's warning and puts the focus
// on `focus`.
void ExpectRefusal(const QList<MessageBoxRequest>& boxes, const char* warning, QWidget* form,
                   QWidget* focus) {
    // Fatal, because the lines below read the first entry.
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(Utf8(boxes[0].text), warning);
    EXPECT_EQ(boxes[0].kind, MessageKind::Warning);
    EXPECT_EQ(boxes[0].buttons, QMessageBox::Ok);
    EXPECT_EQ(Utf8(boxes[0].title), "Halvane Media");
    // Asks for the focus within the form, which is known even when its window is not the active
    // one.
    EXPECT_EQ(form->focusWidget(), focus);
}

TEST_F(LoginFormsTest, SignInFormTable) {
    StartSecretService();
    Seed("kept", "kept-secret", ConfigManager::LoginStyle_Manual);
    // The lengths straddle the upper limit: 32 characters are accepted and 33 refused, for names
    // and passwords alike.
    const QString name32(32, 'a'), name33(33, 'a'), pass32(32, 'p'), pass33(33, 'p');
    // Blanks around a value are cut before it is judged: "Alice " becomes a valid name, while " x
    // " shrinks to one character and is refused just as "x" is.
    struct Row {
        QString name, password;
        const char* warning;  // nullptr: accepted
        bool focusOnName;
    } rows[] = {
        {"a", "secret", "Incorrect screen name", true},
        {"ab", "secret", nullptr, false},
        {name32, "secret", nullptr, false},
        {name33, "secret", "Incorrect screen name", true},
        {"Alice ", "secret", nullptr, false},
        {"al_ice", "secret", "Incorrect screen name", true},
        {"alice", "x", "Incorrect password", false},
        {"alice", " x ", "Incorrect password", false},
        {"alice", pass32, nullptr, false},
        {"alice", pass33, "Incorrect password", false},
    };
    // One entry for each accepted row, in table order: "ab", the 32 letters, "Alice " stored as
    // "alice", and "alice" with the longest password. A newly accepted row needs its entry at the
    // matching place.
    std::vector<std::string> storedNames = {"ab", Utf8(name32), "alice", "alice"};
    size_t accepted = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(Utf8(row.name) + " / " + Utf8(row.password));
        // Has to come before the form is built, because the form reads the stored settings when it
        // is constructed.
        StartRow();
        LoginWidget form;
        form.show();
        QSignalSpy verified(&form, &LoginWidget::inputVerified);
        form.ui_screenName->setText(row.name);
        form.ui_accountPassword->setText(row.password);
        // The focus starts on a widget that no row expects, so a refusal has to move it to pass.
        form.ui_automaticSigninCheckBox->setFocus();
        const bool result = form.verifyInput();
        if (row.warning != nullptr) {
            EXPECT_FALSE(result);
            ExpectRefusal(Boxes(), row.warning, &form,
                          row.focusOnName ? form.ui_screenName : form.ui_accountPassword);
            // A refused form must not announce itself as verified, since that signal is what would
            // carry the sign-in further.
            EXPECT_EQ(verified.count(), 0);
            ExpectRowStartUnchanged();
        } else {
            EXPECT_TRUE(result);
            EXPECT_TRUE(Boxes().isEmpty());
            EXPECT_EQ(verified.count(), 1);
            // The index moves on only for accepted rows; at() throws if the table accepts more
            // rows than there are names listed.
            EXPECT_EQ(StoredName(), storedNames.at(accepted++));
            EXPECT_EQ(StoredPassword(), Utf8(row.password.trimmed()));
            EXPECT_EQ(Utf8(form.Password()), Utf8(row.password.trimmed()));
            // The choice stays Manual because the form took its tick box from the configuration
            // and the row did not touch it.
            EXPECT_EQ(Config().GetAutoLogon(), ConfigManager::LoginStyle_Manual);
        }
    }
}

TEST_F(LoginFormsTest, CreationFormTable) {
    StartSecretService();
    const QString name32(32, 'b'), pass33(33, 'p');
    const char* const kNameRule =
        "Your screen name must be between 3 and 32 characters.\nOnly letters, digits and '.' are "
        "allowed in screen names.";
    // Tells which field a refusal must put the focus on. For accepted rows the value is not looked
    // at.
    enum Focus { Name, Password };
    // The rows follow the checks. Empty fields come first, with the focus on the name even if a
    // password is blank. Names reported as taken pass with a trailing '*', which is cut off:
    // "mytestname*" is stored as "mytestname". Then come the name rule, the password length, the
    // repetition and the similarity. That last check heeds case: "alice" refuses "alice1" but
    // takes "ALICE123".
    struct Row {
        QString name, password, repeated;
        const char* warning;  // nullptr: accepted
        Focus focus;
        const char* stored;
    } rows[] = {
        {"", "secret12", "secret12", "Please answer all of the questions", Name, nullptr},
        {"alice", "   ", "secret12", "Please answer all of the questions", Name, nullptr},
        {"mytestname", "secret12", "secret12", "An account with this name already exists", Name,
         nullptr},
        {"MyHALVANbox", "secret12", "secret12", "An account with this name already exists", Name,
         nullptr},
        {"mytestname*", "secret12", "secret12", nullptr, Name, "mytestname"},
        {"*", "secret12", "secret12", kNameRule, Name, nullptr},
        {"ab", "secret12", "secret12", kNameRule, Name, nullptr},
        {"abc*", "secret12", "secret12", nullptr, Name, "abc"},
        {"al_ice", "secret12", "secret12", kNameRule, Name, nullptr},
        {"bob smith", "secret12", "secret12", kNameRule, Name, nullptr},
        {name32 + "b", "secret12", "secret12", kNameRule, Name, nullptr},
        {"  Carol  ", "  secret12 ", "secret12", nullptr, Name, "carol"},
        {"alice", "sec ret12", "sec ret12", "Passwords must be between 6 and 32 characters",
         Password, nullptr},
        {"alice", "sec12", "sec12", "Passwords must be between 6 and 32 characters", Password,
         nullptr},
        {"alice", pass33, pass33, "Passwords must be between 6 and 32 characters", Password,
         nullptr},
        {"alice", "Secret12", "secret12", "Passwords are not identical", Password, nullptr},
        {"alice", "alice1", "alice1", "Screen name and password are too similar", Password,
         nullptr},
        {"carolineberg", "caroline", "caroline", "Screen name and password are too similar",
         Password, nullptr},
        {"alice", "ALICE123", "ALICE123", nullptr, Name, "alice"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(Utf8(row.name) + " / " + Utf8(row.password) + " / " + Utf8(row.repeated));
        StartRow();
        CreateAccountWidget form;
        form.show();
        QSignalSpy verified(&form, &CreateAccountWidget::inputVerified);
        form.ui_newAccount->setText(row.name);
        form.ui_newPassword->setText(row.password);
        form.ui_newPassword2->setText(row.repeated);
        // No row expects the repeated password to have the focus, so again a refusal has to move
        // it.
        form.ui_newPassword2->setFocus();
        const bool result = form.verifyInput();
        if (row.warning != nullptr) {
            EXPECT_FALSE(result);
            ExpectRefusal(Boxes(), row.warning, &form,
                          row.focus == Name ? form.ui_newAccount : form.ui_newPassword);
            EXPECT_EQ(verified.count(), 0);
            ExpectRowStartUnchanged();
        } else {
            EXPECT_TRUE(result);
            EXPECT_TRUE(Boxes().isEmpty());
            EXPECT_EQ(verified.count(), 1);
            // The stored name is trimmed and in small letters: "  Carol  " becomes "carol".
            EXPECT_EQ(StoredName(), row.stored);
            EXPECT_EQ(Utf8(form.ScreenName()), row.stored);
            // The row with "  secret12 " and "secret12" passes because both passwords are trimmed
            // before they are compared.
            EXPECT_EQ(StoredPassword(), Utf8(row.password.trimmed()));
            // Creating an account resets the Manual choice of the row to NotChosen.
            // AnUnmadeChoiceWithAStoredPasswordSignsInByItself shows what the next dialog makes of
            // that.
            EXPECT_EQ(Config().GetAutoLogon(), ConfigManager::LoginStyle_NotChosen);
        }
    }
}

TEST_F(LoginFormsTest, FormsAreCompleteOnlyWithEveryFieldFilled) {
    CreateAccountWidget creation;
    QSignalSpy creationDone(&creation, &CreateAccountWidget::inputDone);
    // Blanks and a tab count as empty, although the fields do hold text.
    creation.ui_newAccount->setText("  ");
    creation.ui_newPassword->setText(" ");
    creation.ui_newPassword2->setText("\t");
    EXPECT_FALSE(creation.checkDone());
    QTest::keyClicks(creation.ui_newAccount, "a");
    QTest::keyClicks(creation.ui_newPassword, "b");
    // Two fields are filled now, but the third still holds only the tab, so the latest signal has
    // to say false.
    EXPECT_EQ(creationDone.last().at(0).toBool(), false);
    QTest::keyClicks(creation.ui_newPassword2, "c");
    EXPECT_EQ(creationDone.last().at(0).toBool(), true);

    LoginWidget login;
    QSignalSpy loginDone(&login, &LoginWidget::inputDone);
    QTest::keyClicks(login.ui_screenName, "alice");
    EXPECT_EQ(loginDone.last().at(0).toBool(), false);
    // A password of one blank is not yet an entry; the "x" after it completes the form.
    QTest::keyClicks(login.ui_accountPassword, " ");
    EXPECT_EQ(loginDone.last().at(0).toBool(), false);
    QTest::keyClicks(login.ui_accountPassword, "x");
    EXPECT_EQ(loginDone.last().at(0).toBool(), true);
}

TEST_F(LoginFormsTest, PlaceholderStandsForTheStoredPassword) {
    StartSecretService();
    Seed("alice", "stored-secret", ConfigManager::LoginStyle_Manual);
    // Twelve line feeds, a character that cannot be typed into a one-line field, so the filler
    // cannot be confused with a real password. Its length does not follow the stored one either:
    // "stored-secret" has 13 characters.
    const QString placeholder(12, QChar(0x000A));

    {  // Signing in without touching the field uses the stored password.
        // The dialog is created with new and never deleted here, because it deletes itself once
        // closed. The QPointer lets the test see that happen.
        QPointer<LoginDlg> dialog = new LoginDlg(&_mainWindow, false, false);
        EXPECT_EQ(dialog->ui_tabWidget->currentWidget(), dialog->tab);
        EXPECT_EQ(dialog->ui_loginWidget->ui_accountPassword->text(), placeholder);
        EXPECT_EQ(dialog->ui_loginWidget->ui_accountPassword->echoMode(), QLineEdit::Password);
        EXPECT_TRUE(dialog->ui_loginButton->isEnabled());
        EXPECT_FALSE(dialog->ui_createAccountButton->isEnabled());
        QSignalSpy complete(dialog.data(), &LoginDlg::loginInfoComplete);
        dialog->ui_loginButton->click();
        ASSERT_EQ(complete.count(), 1);
        EXPECT_EQ(complete[0][0].toString(), "alice");
        EXPECT_EQ(complete[0][1].toString(), "stored-secret");
        // The third argument is false for a sign-in and true for a newly created account, as
        // DialogWithoutScreenNameOpensOnAccountCreation shows.
        EXPECT_EQ(complete[0][2].toBool(), false);
        RunDeferredDeletes();
        EXPECT_TRUE(dialog.isNull());
    }
    {  // Typing after the placeholder yields just the typed characters.
        QPointer<LoginDlg> dialog = new LoginDlg(&_mainWindow, false, false);
        QLineEdit* field = dialog->ui_loginWidget->ui_accountPassword;
        // Puts the cursor behind the filler without selecting it, so the keys are added to the
        // twelve line feeds rather than replacing them.
        field->end(false);
        QTest::keyClicks(field, "typed-pw");
        EXPECT_NE(field->text(), "stored-secret");
        QSignalSpy complete(dialog.data(), &LoginDlg::loginInfoComplete);
        dialog->ui_loginButton->click();
        ASSERT_EQ(complete.count(), 1);
        EXPECT_EQ(complete[0][1].toString(), "typed-pw");
        // The typed password has replaced the stored one, and the next block starts from this
        // state.
        EXPECT_EQ(StoredPassword(), "typed-pw");
        RunDeferredDeletes();
    }
    {  // An emptied field disables the button; rejection ends the dialog.
        QPointer<LoginDlg> dialog = new LoginDlg(&_mainWindow, false, false);
        QLineEdit* field = dialog->ui_loginWidget->ui_accountPassword;
        // The field must not reveal the password that the previous block stored.
        EXPECT_NE(field->text(), "typed-pw");
        field->selectAll();
        // With everything selected, one key press removes the whole filler.
        QTest::keyClick(field, Qt::Key_Backspace);
        EXPECT_FALSE(dialog->ui_loginButton->isEnabled());
        QSignalSpy rejected(dialog.data(), &QDialog::rejected);
        QSignalSpy complete(dialog.data(), &LoginDlg::loginInfoComplete);
        QTest::keyClick(dialog.data(), Qt::Key_Escape);
        EXPECT_EQ(rejected.count(), 1);
        EXPECT_EQ(complete.count(), 0);
        RunDeferredDeletes();
        EXPECT_TRUE(dialog.isNull());
    }
}

TEST_F(LoginFormsTest, DialogWithoutScreenNameOpensOnAccountCreation) {
    // Nothing was seeded, so there is no screen name. The last argument allows automatic sign-in,
    // but without a name the dialog stays open and waits.
    QPointer<LoginDlg> dialog = new LoginDlg(&_mainWindow, false, true);
    EXPECT_EQ(dialog->ui_tabWidget->currentWidget(), dialog->tab_2);
    EXPECT_EQ(dialog->windowTitle(), "Halvane Media - Sign in");
    EXPECT_FALSE(dialog->isModal());
    EXPECT_TRUE(dialog->isVisible());
    // Equal minimum and maximum sizes mean that the user cannot resize the dialog.
    EXPECT_EQ(dialog->minimumSize(), dialog->maximumSize());
    EXPECT_FALSE(dialog->ui_loginButton->isEnabled());
    EXPECT_TRUE(dialog->ui_loginWidget->ui_accountPassword->text().isEmpty());

    // A new account ends the dialog with the form's values.
    QSignalSpy complete(dialog.data(), &LoginDlg::loginInfoComplete);
    CreateAccountWidget* form = dialog->ui_createAccountWidget;
    QTest::keyClicks(form->ui_newAccount, "Dora");
    QTest::keyClicks(form->ui_newPassword, "dpass123");
    // Two of the three fields are filled, which is not enough for the button.
    EXPECT_FALSE(dialog->ui_createAccountButton->isEnabled());
    QTest::keyClicks(form->ui_newPassword2, "dpass123");
    EXPECT_TRUE(dialog->ui_createAccountButton->isEnabled());
    dialog->ui_createAccountButton->click();
    ASSERT_EQ(complete.count(), 1);
    // The signal carries the name as it was stored, in small letters, not as it was typed.
    EXPECT_EQ(complete[0][0].toString(), "dora");
    EXPECT_EQ(complete[0][2].toBool(), true);
    EXPECT_EQ(StoredName(), "dora");
    RunDeferredDeletes();
    EXPECT_TRUE(dialog.isNull());
}

TEST_F(LoginFormsTest, AutomaticSignInOnlyWithPermissionAndChoiceOne) {
    // No password is stored, yet the explicit Automatic choice is enough for the dialog to finish
    // by itself.
    Seed("alice", nullptr, ConfigManager::LoginStyle_Automatic);
    {
        QPointer<LoginDlg> dialog = new LoginDlg(&_mainWindow, false, true);
        EXPECT_TRUE(dialog->ui_loginWidget->ui_automaticSigninCheckBox->isChecked());
        QSignalSpy complete(dialog.data(), &LoginDlg::loginInfoComplete);
        // The 30 seconds are only an upper bound; wait() returns as soon as the signal arrives.
        ASSERT_TRUE(complete.wait(30000));
        EXPECT_EQ(complete[0][0].toString(), "alice");
        RunDeferredDeletes();
        EXPECT_TRUE(dialog.isNull());
        // Counted again after the deletion, so a second signal on the way out would be noticed.
        EXPECT_EQ(complete.count(), 1);
    }
    // Each row lacks one condition. In the first the choice was never made and no password is
    // stored, in the second the caller does not allow it, in the third the user chose Manual. The
    // box may well be ticked without a sign-in being scheduled.
    struct Case {
        ConfigManager::LoginStyle choice;
        bool allow;
        bool checked;
    } cases[] = {{ConfigManager::LoginStyle_NotChosen, true, true},
                 {ConfigManager::LoginStyle_Automatic, false, true},
                 {ConfigManager::LoginStyle_Manual, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.choice) + (c.allow ? " allowed" : " not allowed"));
        ASSERT_TRUE(Config().SetAutoLogon(c.choice));
        QPointer<LoginDlg> dialog = new LoginDlg(&_mainWindow, false, c.allow);
        QSignalSpy complete(dialog.data(), &LoginDlg::loginInfoComplete);
        EXPECT_EQ(dialog->ui_loginWidget->ui_automaticSigninCheckBox->isChecked(), c.checked);
        EXPECT_FALSE(AutoSignInScheduled(dialog));
        // Gives a timer that should not be there the chance to fire before the signals are
        // counted.
        QCoreApplication::processEvents();
        EXPECT_EQ(complete.count(), 0);
        dialog->reject();
        RunDeferredDeletes();
    }
}

// A new account leaves the choice unmade while its box shows ticked: with
// the stored name and password it signs in by itself as the box says.
TEST_F(LoginFormsTest, AnUnmadeChoiceWithAStoredPasswordSignsInByItself) {
    StartSecretService();
    Seed("alice", "alice-secret", ConfigManager::LoginStyle_NotChosen);
    QPointer<LoginDlg> dialog = new LoginDlg(&_mainWindow, false, true);
    EXPECT_TRUE(dialog->ui_loginWidget->ui_automaticSigninCheckBox->isChecked());
    // The sign-in is scheduled by the constructor but runs only from the event loop, so the spy
    // below is still set up in time.
    EXPECT_TRUE(AutoSignInScheduled(dialog));
    QSignalSpy complete(dialog.data(), &LoginDlg::loginInfoComplete);
    ASSERT_TRUE(complete.wait(30000));
    EXPECT_EQ(complete[0][0].toString(), "alice");
    EXPECT_EQ(complete[0][1].toString(), "alice-secret");
    EXPECT_EQ(complete[0][2].toBool(), false);
    RunDeferredDeletes();
    EXPECT_TRUE(dialog.isNull());
    // Not the first sign-in of the run: the dialog waits.
    dialog = new LoginDlg(&_mainWindow, false, false);
    // The settings are the same as before; only the last constructor argument differs, and it
    // alone keeps the timer off.
    EXPECT_FALSE(AutoSignInScheduled(dialog));
    dialog->reject();
    RunDeferredDeletes();
}

TEST_F(LoginFormsTest, ManualSignInCallsOffTheAutomaticOne) {
    Seed("alice", nullptr, ConfigManager::LoginStyle_Automatic);
    QPointer<LoginDlg> dialog = new LoginDlg(&_mainWindow, false, true);
    EXPECT_TRUE(AutoSignInScheduled(dialog));
    QSignalSpy complete(dialog.data(), &LoginDlg::loginInfoComplete);
    // Called directly, as a sign-in by hand that comes in before the timer fires.
    dialog->loginInputComplete();
    EXPECT_EQ(complete.count(), 1);
    // The dialog lives on until its deferred deletion, so a timer still running could end it a
    // second time.
    EXPECT_FALSE(AutoSignInScheduled(dialog));
    RunDeferredDeletes();
    EXPECT_TRUE(dialog.isNull());
}

TEST_F(LoginFormsTest, UntickingTheBoxStoresDoNotAtOnce) {
    Seed("alice", nullptr, ConfigManager::LoginStyle_Automatic);
    LoginWidget form;
    ASSERT_TRUE(form.ui_automaticSigninCheckBox->isChecked());
    // The click writes the choice straight away, with no verifyInput() in between, whereas the
    // name and the password are stored only once they have been verified.
    form.ui_automaticSigninCheckBox->click();
    EXPECT_EQ(Config().GetAutoLogon(), ConfigManager::LoginStyle_Manual);
    form.ui_automaticSigninCheckBox->click();
    EXPECT_EQ(Config().GetAutoLogon(), ConfigManager::LoginStyle_Automatic);
}

TEST_F(LoginFormsTest, PasswordResetAfterConfirmationOnly) {
    StartSecretService();
    Seed("alice", "old-secret", ConfigManager::LoginStyle_Manual);
    {
        AnswerBoxes(QMessageBox::Cancel);
        QPointer<LoginDlg> dialog = new LoginDlg(&_mainWindow, false, false);
        QSignalSpy reset(dialog.data(), &LoginDlg::passwordResetRequested);
        // The name differs from the stored one, so that the checks after Cancel can tell whether
        // it was written.
        dialog->ui_loginWidget->ui_screenName->setText("Bob");
        emit dialog->ui_loginWidget->ui_forgotPasswordText->linkActivated(".");
        ASSERT_EQ(Boxes().size(), 1);
        EXPECT_EQ(Utf8(Boxes()[0].text),
                  "Please confirm that you would like your password to be reset. An email will "
                  "be sent to the email address you have listed with your Halvane Media account.");
        EXPECT_EQ(Boxes()[0].kind, MessageKind::Warning);
        EXPECT_EQ(Boxes()[0].buttons, QMessageBox::Ok | QMessageBox::Cancel);
        // Cancel is both the default and the escape button, so neither Enter nor Escape can
        // confirm the reset by accident.
        EXPECT_EQ(Boxes()[0].defaultButton, QMessageBox::Cancel);
        EXPECT_EQ(Boxes()[0].escapeButton, QMessageBox::Cancel);
        EXPECT_EQ(reset.count(), 0);
        EXPECT_EQ(StoredName(), "alice");
        EXPECT_EQ(StoredPassword(), "old-secret");
        EXPECT_TRUE(dialog->isVisible());

        // A name the rules refuse asks nothing.
        AnswerBoxes(QMessageBox::Ok);
        // The boxes now answer Ok, so a question about the reset would be confirmed and counted.
        // ExpectRefusal allows only the one warning.
        dialog->ui_loginWidget->ui_screenName->setText("b_b");
        dialog->ui_loginWidget->requestPasswordReset();
        ExpectRefusal(Boxes(), "Incorrect screen name", dialog->ui_loginWidget,
                      dialog->ui_loginWidget->ui_screenName);
        EXPECT_EQ(reset.count(), 0);
        dialog->reject();
        RunDeferredDeletes();
    }
    AnswerBoxes(QMessageBox::Ok);
    QPointer<LoginDlg> dialog = new LoginDlg(&_mainWindow, false, false);
    QSignalSpy reset(dialog.data(), &LoginDlg::passwordResetRequested);
    dialog->ui_loginWidget->ui_screenName->setText("Bob");
    dialog->ui_loginWidget->requestPasswordReset();
    ASSERT_EQ(reset.count(), 1);
    // The name goes through the same clean-up as for a sign-in: "Bob" is announced and stored as
    // "bob".
    EXPECT_EQ(reset[0][0].toString(), "bob");
    EXPECT_EQ(StoredName(), "bob");
    // A confirmed reset also wipes the stored password, so the next dialog has no old one to
    // offer.
    EXPECT_EQ(StoredPassword(), "");
    RunDeferredDeletes();
    EXPECT_TRUE(dialog.isNull());
}

TEST_F(LoginFormsTest, UntickedBoxTakesTheLoginItemAwayUntilTickedAgain) {
    // Points the login item at a path inside the private home of the session. The setting is
    // static and is cleared in the last line of the test.
    AppUtils::SetExecutablePathForTest(QString::fromStdString(
        _config.Session().Home() + "/HalvaneMedia/Contents/bin/HalvaneMedia"));
    ASSERT_TRUE(AppUtils::SetUiAutoStart(true));
    Seed("alice", nullptr, ConfigManager::LoginStyle_Manual);
    LoginWidget form;
    // Takes the login item away at once, without waiting for the form to be verified.
    form.disableAutomaticStartup();
    EXPECT_FALSE(AppUtils::GetUiAutoStart());
    form.ui_accountPassword->setText("secret");
    // Ticking the box again is what makes verifyInput() bring the login item back and store the
    // Automatic choice.
    form.ui_automaticSigninCheckBox->setChecked(true);
    AnswerBoxes(QMessageBox::Ok);
    EXPECT_TRUE(form.verifyInput());
    EXPECT_TRUE(AppUtils::GetUiAutoStart());
    EXPECT_EQ(Config().GetAutoLogon(), ConfigManager::LoginStyle_Automatic);
    // The item is removed while the test path is still set, so the removal works on the same path
    // as the creation did.
    AppUtils::SetUiAutoStart(false);
    AppUtils::SetExecutablePathForTest(QString());
}

TEST_F(LoginFormsTest, VerifiedPasswordLivesInTheSecretServiceOnly) {
    StartSecretService();
    // Random parts keep the search through the files from matching text that is there for another
    // reason.
    const std::string password = "pw-" + RandomToken(12);
    const std::string created = "np-" + RandomToken(12);
    QPointer<LoginDlg> dialog = new LoginDlg(&_mainWindow, true, false);
    CreateAccountWidget* form = dialog->ui_createAccountWidget;
    form->ui_newAccount->setText("erin");
    form->ui_newPassword->setText(QString::fromStdString(created));
    form->ui_newPassword2->setText(QString::fromStdString(created));
    EXPECT_TRUE(form->verifyInput());
    RunDeferredDeletes();

    LoginWidget login;
    // Only the password is entered: the form takes the name "erin" from the configuration, where
    // the account creation has just put it.
    login.ui_accountPassword->setText(QString::fromStdString(password));
    EXPECT_TRUE(login.verifyInput());

    std::string found;
    // A separate program does the lookup, so the result does not rest on the code under test
    // reading back its own data.
    EXPECT_EQ(RunProgram({"secret-tool", "lookup", "application", UserPreferencesPList::kServiceName,
                          "account", kPasswordKey},
                         "", &found, ProgramErrors::Passed),
              0);
    // The service holds the second password, so the sign-in replaced the one from the account
    // creation.
    EXPECT_EQ(found, password);
    const std::string home = _config.Session().Home();
    // Both passwords are searched for, since the replaced one could have been left behind in a
    // file as well.
    EXPECT_TRUE(FilesContaining(home, password).empty());
    EXPECT_TRUE(FilesContaining(home, created).empty());
}

TEST_F(LoginFormsTest, WithoutSecretServiceTheTypedPasswordIsUsedAndKeptNowhere) {
    // Comes before the configuration is used, so nothing can reach a password store in this case.
    _config.Session().UseMissingBus();
    Seed("alice", nullptr, ConfigManager::LoginStyle_Manual);
    const std::string password = "pw-" + RandomToken(12);
    TraceCapture traces;
    QPointer<LoginDlg> dialog = new LoginDlg(&_mainWindow, false, false);
    EXPECT_TRUE(dialog->ui_loginWidget->ui_accountPassword->text().isEmpty());
    QSignalSpy complete(dialog.data(), &LoginDlg::loginInfoComplete);
    QTest::keyClicks(dialog->ui_loginWidget->ui_accountPassword, QString::fromStdString(password));
    dialog->ui_loginButton->click();
    ASSERT_EQ(complete.count(), 1);
    // The sign-in goes ahead with the typed password even though it could not be kept.
    EXPECT_EQ(Utf8(complete[0][1].toString()), password);
    RunDeferredDeletes();
    EXPECT_TRUE(traces.Contains("could not be kept in the Secret Service", 2));
    // The trace about the failure must not give away the password it is about, so each recorded
    // message is searched.
    for (const TraceRecord& record : traces.Records())
        EXPECT_EQ(record.message.find(password), std::string::npos) << record.message;
    EXPECT_TRUE(FilesContaining(_config.Session().Home(), password).empty());
    EXPECT_EQ(StoredPassword(), "");

    // The next start asks again.
    LoginWidget next;
    EXPECT_TRUE(next.ui_accountPassword->text().isEmpty());
    // The name is still filled in from the configuration, so it is the empty password that leaves
    // the form incomplete.
    EXPECT_FALSE(next.checkDone());
}

TEST_F(LoginFormsTest, LicenceAgreementCanBeAcceptedOrRefused) {
    // This dialog lives on the stack and does not delete itself, so the same object can be run
    // four times below.
    LicenseDlg dialog(&_mainWindow);
    EXPECT_TRUE(dialog.AgreementLoaded());
    EXPECT_EQ(dialog.windowTitle(), "Halvane Media Licence");
    // Every text of the form shows whole at the size it opens with.
    EXPECT_EQ(ClippedTexts(&dialog), std::vector<std::string>{});
    EXPECT_TRUE(dialog.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(dialog.ui_label->font().bold());
    EXPECT_EQ(dialog.ui_label->margin(), 4);
    EXPECT_TRUE(dialog.ui_licenseText->isReadOnly());
    EXPECT_FALSE(dialog.ui_licenseText->acceptDrops());
    EXPECT_FALSE(dialog.ui_licenseText->isUndoRedoEnabled());
    EXPECT_EQ(dialog.ui_licenseText->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(dialog.ui_licenseText->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_FALSE(dialog.ui_licenseText->toPlainText().trimmed().isEmpty());
    QPushButton* ok = dialog.ui_buttonBox->button(QDialogButtonBox::Ok);
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->text(), "I agree");

    // exec() blocks, so what happens inside the dialog is queued beforehand and runs once its
    // event loop has started. The scroll bar is checked there because it is not visible before the
    // dialog is shown.
    QTimer::singleShot(0, &dialog, [&] {
        EXPECT_TRUE(dialog.ui_licenseText->verticalScrollBar()->isVisible());
        ok->click();
    });
    EXPECT_EQ(dialog.exec(), QDialog::Accepted);
    // Escape, closing the window and Cancel each have to give Rejected, even though the same
    // dialog was accepted in the run before.
    QTimer::singleShot(0, &dialog, [&] { QTest::keyClick(&dialog, Qt::Key_Escape); });
    EXPECT_EQ(dialog.exec(), QDialog::Rejected);
    QTimer::singleShot(0, &dialog, [&] { dialog.close(); });
    EXPECT_EQ(dialog.exec(), QDialog::Rejected);
    QTimer::singleShot(0, &dialog, [&] { dialog.ui_buttonBox->button(QDialogButtonBox::Cancel)->click(); });
    EXPECT_EQ(dialog.exec(), QDialog::Rejected);
}

TEST_F(LoginFormsTest, MissingAgreementCanNeverBeAccepted) {
    AnswerBoxes(QMessageBox::Close);
    // The resource is away only while the constructor runs, which is when the dialog loads the
    // text. It is back before the first assertion, so a failure cannot leave it missing for other
    // tests.
    dropAgreementResource();
    LicenseDlg dialog(&_mainWindow);
    restoreAgreementResource();
    EXPECT_FALSE(dialog.AgreementLoaded());
    ASSERT_EQ(Boxes().size(), 1);
    EXPECT_EQ(Boxes()[0].kind, MessageKind::Critical);
    EXPECT_EQ(Boxes()[0].buttons, QMessageBox::Close);
    EXPECT_EQ(Utf8(Boxes()[0].text),
              "License file not found!\nPlease contact: support@halvane-media.invalid");
    // isVisibleTo tells whether the button would show together with the dialog. isVisible would be
    // false in any case, since the dialog has not been opened.
    EXPECT_FALSE(dialog.ui_buttonBox->button(QDialogButtonBox::Ok)->isVisibleTo(&dialog));
    // No timer is set to close the dialog, so exec() has to return by itself without opening the
    // window.
    EXPECT_EQ(dialog.exec(), QDialog::Rejected);
    EXPECT_FALSE(dialog.isVisible());
    // Even a direct call must not turn the result into Accepted, so hiding the button is not the
    // only barrier.
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
}

}  // namespace
