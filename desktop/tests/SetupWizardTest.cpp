// The setup wizard offscreen against a real configuration in a private
// desktop session: its pages, ids, titles and buttons, the common page
// size, the intro page's two forms and how Continue follows them, the
// intro's closing answers and password reset, the additional-information
// pages, and the sharing pages through to Done.

#include "AdditionalInfoWidget.h"
#include "CheckBoxListWidget.h"
#include "DesktopResources.h"
#include "DesktopTestSupport.h"
#include "ExpectAssertion.h"
#include "IPhotoLibrarySchema.h"
#include "MusicSharingSettingsWidget.h"
#include "PhotoSharingSettingsWidget.h"
#include "SetupWizard.h"
#include "SetupWizardPages.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <string>
#include <utility>
#include <vector>

namespace {

using Config = ConfigManager;

// Lets the checks compare with plain literals and print readable text on failure.
std::string Utf8(const QString& text) { return text.toUtf8().toStdString(); }

// Counts the entries whether ticked or not. The map is keyed by text, so two rows with the same
// text would count as one.
int Items(const CheckBoxListWidget* list) {
    QMap<QString, bool> values;
    list->getValues(values);
    return values.size();
}

// googletest builds a new fixture for each test, so a name or location stored by one test does not
// reach the next. Wizards made within one test share _config, which some tests use to carry a
// stored name from one wizard to another.
class SetupWizardTest : public testing::Test {
protected:
    void SetUp() override { InitDesktopResources(); }

    Config& Cfg() { return _config.Config(); }
    std::string Location() {
        VekUtf8String location;
        Cfg().GetLocation(location);
        return location.ToStdString();
    }
    static QAbstractButton* Button(SetupWizard& wizard, QWizard::WizardButton which) {
        return wizard.button(which);
    }
    // QWizard enables this button by the current page's isComplete(), so this reads the page's
    // verdict on its form.
    static bool ContinueEnabled(SetupWizard& wizard) {
        return Button(wizard, QWizard::NextButton)->isEnabled();
    }
    // Looks the page up by id and checks its class. A mismatch is reported with the id and gives a
    // null pointer; being an EXPECT, it does not end the test.
    template <class Page>
    static Page* PageOf(SetupWizard& wizard, int id) {
        auto* page = dynamic_cast<Page*>(wizard.page(id));
        EXPECT_NE(page, nullptr) << id;
        return page;
    }
    // The photo library's two forms, with one event, two albums and a face.
    void MakePhotoLibrary() {
        // An ASSERT in this helper leaves the helper, not the test that called it. The library has
        // to be made before the wizard that is to list it.
        const std::string library = _root.File("photos");
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(library)));
        ASSERT_TRUE(UsePhotoLibraryFolder(_config.Session(), library));
        ASSERT_TRUE(WriteTextFile(library + "/AlbumData.xml", "<plist/>\n"));
        Cfg().SetDatabaseFolder(VekFilePath(_root.File("databases")));
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(_root.File("databases"))));
        // The schema comes first because the inserts need its tables. One event and two albums
        // here and one face below are the counts the photo page test expects.
        const std::string main = std::string(photolib::kMainSchema) +
                                 "insert into SqEvent (primaryKey, name) values (1, 'Party');"
                                 "insert into SqAlbum values (1, 'Trip', 1, 'Album');"
                                 "insert into SqAlbum values (2, 'Home', 1, 'Album');";
        // Needs the sqlite3 command-line program; a status other than 0 means that the SQL did not
        // go through.
        ASSERT_EQ(RunProgram({"sqlite3", library + "/iPhotoMain.db"}, main), 0);
        const std::string faces = std::string(photolib::kFaceSchema) +
                                  "insert into face_name values ('Ann', 1, 1);";
        ASSERT_EQ(RunProgram({"sqlite3", library + "/face.db"}, faces), 0);
    }

    // The configuration and its private session, built before _root and destroyed after it.
    DesktopTestConfig _config{0, 0};
    TempFolder _root{"halvane-wizard"};
};

TEST_F(SetupWizardTest, FivePagesWithTheirTitlesNextPagesAndButtons) {
    SetupWizard wizard(nullptr, SetupWizard::Page_Intro);
    // The intro names itself as its next page. With -1 QWizard would take it for a final page and
    // show Done in place of Continue. Both information pages name the music page, so the
    // account-created page does not run on into the logged-in page, whose id follows it.
    const struct {
        int id;
        const char* title;
        int next;
    } pages[] = {
        {SetupWizard::Page_Intro, "Welcome to the Setup Wizard", SetupWizard::Page_Intro},
        {SetupWizard::Page_AccountCreated, "Account Successfully Created", SetupWizard::Page_MusicSharing},
        {SetupWizard::Page_LoggedIn, "Successful Login", SetupWizard::Page_MusicSharing},
        {SetupWizard::Page_MusicSharing, "Music Sharing Settings", SetupWizard::Page_PhotoSharing},
        {SetupWizard::Page_PhotoSharing, "Photo Sharing Settings", -1},
    };
    // Pins the numbers behind the page names, since other tests here look pages up by plain
    // numbers such as 3 and 4.
    EXPECT_EQ(wizard.pageIds(), (QList<int>{0, 1, 2, 3, 4}));
    for (const auto& page : pages) {
        ASSERT_NE(wizard.page(page.id), nullptr) << page.id;
        EXPECT_EQ(Utf8(wizard.page(page.id)->title()), page.title);
        EXPECT_EQ(wizard.page(page.id)->nextId(), page.next) << page.id;
    }
    // Pages 1 and 2 share one class; the box for name and e-mail is what sets them apart.
    EXPECT_EQ(PageOf<AdditionalInfoPage>(wizard, 1)->m_form->ui_accountInfoBox->isHidden(), false);
    EXPECT_EQ(PageOf<AdditionalInfoPage>(wizard, 2)->m_form->ui_accountInfoBox->isHidden(), true);

    EXPECT_EQ(Utf8(wizard.windowTitle()), "Halvane Media");
    EXPECT_FALSE(wizard.pixmap(QWizard::LogoPixmap).isNull());
    EXPECT_TRUE(wizard.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(Utf8(wizard.buttonText(QWizard::BackButton)), "Go Back");
    EXPECT_EQ(Utf8(wizard.buttonText(QWizard::NextButton)), "Continue");
    EXPECT_EQ(Utf8(wizard.buttonText(QWizard::FinishButton)), "Done");
    EXPECT_EQ(Utf8(wizard.buttonText(QWizard::CancelButton)), "Quit Wizard");
    EXPECT_TRUE(wizard.testOption(QWizard::NoCancelButton));
    EXPECT_TRUE(wizard.testOption(QWizard::NoBackButtonOnStartPage));
    // Compared with a fresh QWizard, so the test holds on whatever style the platform picks.
    EXPECT_EQ(wizard.wizardStyle(), QWizard().wizardStyle());

    // Every page gets the same minimum size.
    const QSize common = wizard.page(0)->minimumSize();
    EXPECT_GT(common.width(), 0);
    // 450 is the largest height that CommonMinimumSize() lets through unchanged, so no set of
    // pages can ask for more.
    EXPECT_LE(common.height(), 450);
    for (int id : wizard.pageIds())
        EXPECT_EQ(wizard.page(id)->minimumSize(), common) << id;
}

TEST_F(SetupWizardTest, CommonMinimumSizeCountsATallPageAsFourHundred) {
    // Width and height are maximised separately, and a height above 450 counts as 400. For 300x451
    // with 200x420, 451 becomes 400, the larger of 400 and 420 is 420, and the width stays 300. A
    // height of exactly 450 is kept. In the last row the width comes from the second page and the
    // height from the first.
    const struct {
        std::vector<QSize> pages;
        QSize common;
    } rows[] = {
        {{QSize(300, 451)}, QSize(300, 400)},
        {{QSize(300, 450)}, QSize(300, 450)},
        {{QSize(300, 451), QSize(200, 420)}, QSize(300, 420)},
        {{QSize(300, 900), QSize(500, 450)}, QSize(500, 450)},
        {{QSize(300, 460), QSize(200, 390)}, QSize(300, 400)},
        {{QSize(100, 200), QSize(400, 100)}, QSize(400, 200)},
    };
    // The expected height is printed as a hint to the row that failed.
    for (const auto& row : rows)
        EXPECT_EQ(SetupWizard::CommonMinimumSize(row.pages), row.common) << row.common.height();
}

TEST_F(SetupWizardTest, IntroOpensOnYesWithAConfiguredNameElseOnNo) {
    for (const char* name : {"", "kept"}) {
        // Stored before the wizard is built, because the intro chooses its form from the
        // configured name.
        ASSERT_TRUE(Cfg().SetScreenName(VekUtf8String(name)));
        SetupWizard wizard(nullptr, SetupWizard::Page_Intro);
        // isVisible() is true only when the whole chain up to the window is shown, so without
        // show() the visibility checks below would fail for the form in use as well.
        wizard.show();
        auto* intro = PageOf<IntroPage>(wizard, SetupWizard::Page_Intro);
        const bool signIn = *name != '\0';
        EXPECT_EQ(wizard.currentId(), SetupWizard::Page_Intro);
        EXPECT_EQ(intro->ui.ui_yesButton->isChecked(), signIn) << name;
        EXPECT_EQ(intro->ui.ui_noButton->isChecked(), !signIn) << name;
        // groupBox_3 holds the sign-in form and groupBox the account form; exactly one of them
        // shows, matching the chosen radio button.
        EXPECT_EQ(intro->ui.groupBox_3->isVisible(), signIn) << name;
        EXPECT_EQ(intro->ui.groupBox->isVisible(), !signIn) << name;
        EXPECT_EQ(Utf8(intro->ui.label_5->text()), "Do you have an account?");
        EXPECT_EQ(Utf8(intro->ui.groupBox->title()), "Create Account");
        EXPECT_EQ(Utf8(intro->ui.groupBox_3->title()), "Enter your account information");
        EXPECT_FALSE(Button(wizard, QWizard::BackButton)->isVisible());
        EXPECT_FALSE(Button(wizard, QWizard::CancelButton)->isVisible());
        // Continue shows here because the intro has a next page, if only itself; a page without
        // one would show Done.
        EXPECT_TRUE(Button(wizard, QWizard::NextButton)->isVisible());
        EXPECT_FALSE(Button(wizard, QWizard::FinishButton)->isVisible());
    }
}

// Continue depends on the form being shown, not on both. Each form keeps its entries while the
// other is up, and switching has to ask the newly shown form again.
TEST_F(SetupWizardTest, ContinueFollowsTheShownFormAndSwitchingReRunsItsCheck) {
    SetupWizard wizard(nullptr, SetupWizard::Page_Intro);
    wizard.show();
    auto* intro = PageOf<IntroPage>(wizard, SetupWizard::Page_Intro);
    CreateAccountWidget* create = intro->ui.ui_createAccountWidget;
    LoginWidget* login = intro->ui.ui_loginWidget;
    EXPECT_FALSE(ContinueEnabled(wizard));
    QTest::keyClicks(create->ui_newAccount, QStringLiteral("newbie"));
    QTest::keyClicks(create->ui_newPassword, QStringLiteral("s3cret-pw"));
    // Name and first password are not enough; the repeated password has to be filled in as well.
    EXPECT_FALSE(ContinueEnabled(wizard));
    QTest::keyClicks(create->ui_newPassword2, QStringLiteral("s3cret-pw"));
    EXPECT_TRUE(ContinueEnabled(wizard));

    // Yes shows the empty sign-in form and takes its verdict.
    intro->ui.ui_yesButton->click();
    EXPECT_FALSE(ContinueEnabled(wizard));
    QTest::keyClicks(login->ui_screenName, QStringLiteral("olduser"));
    EXPECT_FALSE(ContinueEnabled(wizard));
    QTest::keyClicks(login->ui_accountPassword, QStringLiteral("pw"));
    EXPECT_TRUE(ContinueEnabled(wizard));
    // Back to No: the account form is complete again; emptying it is seen.
    login->ui_accountPassword->clear();
    intro->ui.ui_noButton->click();
    EXPECT_TRUE(ContinueEnabled(wizard));
    create->ui_newPassword2->clear();
    // Typed after clear() so that the form sees an edit by key. Passwords that merely differ do
    // not disable Continue, as the next test clicks it with such a pair, so the mismatch is not
    // the cause here.
    QTest::keyClicks(create->ui_newPassword2, QStringLiteral(" "));
    EXPECT_FALSE(ContinueEnabled(wizard));
    // The sign-in form still has its name but lost its password above, so Continue stays disabled.
    intro->ui.ui_yesButton->click();
    EXPECT_FALSE(ContinueEnabled(wizard));
}

// Both forms end the intro wizard through Continue and leave their answers in its members. The two
// wizards share one configuration, and the second relies on the name stored by the first.
TEST_F(SetupWizardTest, ContinueOnTheIntroClosesTheWizardWithTheAcceptedAnswers) {
    ScriptedMessageBoxes boxes(QMessageBox::Ok);
    {
        // A new account (No).
        SetupWizard wizard(nullptr, SetupWizard::Page_Intro);
        wizard.show();
        auto* intro = PageOf<IntroPage>(wizard, SetupWizard::Page_Intro);
        CreateAccountWidget* create = intro->ui.ui_createAccountWidget;
        // Typed in mixed case to show that the wizard hands on the name in lower case, "newbie".
        QTest::keyClicks(create->ui_newAccount, QStringLiteral("NewBie"));
        QTest::keyClicks(create->ui_newPassword, QStringLiteral("s3cret-pw"));
        // Differing passwords leave Continue enabled; the refusal comes with the click, as one
        // message box.
        QTest::keyClicks(create->ui_newPassword2, QStringLiteral("other-pw"));
        // A refused entry keeps the page and answers nothing.
        Button(wizard, QWizard::NextButton)->click();
        EXPECT_TRUE(wizard.isVisible());
        EXPECT_EQ(boxes.Requests().size(), 1);
        // The answers are filled in only once the form accepts its entries, so a refusal leaves no
        // half-set wizard behind.
        EXPECT_TRUE(wizard.m_screenName.isEmpty());
        create->ui_newPassword2->setText(QStringLiteral("s3cret-pw"));
        Button(wizard, QWizard::NextButton)->click();
        EXPECT_FALSE(wizard.isVisible());
        // The intro's wizard ends as Rejected even with accepted answers. A caller has to look at
        // the members, not at result(), to tell an answer from a closed window.
        EXPECT_EQ(wizard.result(), QDialog::Rejected);
        EXPECT_TRUE(wizard.m_newAccount);
        EXPECT_FALSE(wizard.m_passwordReset);
        EXPECT_EQ(Utf8(wizard.m_screenName), "newbie");
        EXPECT_EQ(Utf8(wizard.m_password), "s3cret-pw");
        // Name and e-mail belong to the account-created page of the second wizard, so they are
        // still empty here.
        EXPECT_TRUE(wizard.m_email.isEmpty());
        EXPECT_TRUE(wizard.m_fullName.isEmpty());
    }
    {
        // An existing account (Yes).
        SetupWizard wizard(nullptr, SetupWizard::Page_Intro);
        wizard.show();
        auto* intro = PageOf<IntroPage>(wizard, SetupWizard::Page_Intro);
        intro->ui.ui_yesButton->click();
        // The form shows the name the account form stored above.
        EXPECT_EQ(Utf8(intro->ui.ui_loginWidget->ui_screenName->text()), "newbie");
        // Typing adds to the text that is there: without clear() the field would read
        // "newbieolduser".
        intro->ui.ui_loginWidget->ui_screenName->clear();
        QTest::keyClicks(intro->ui.ui_loginWidget->ui_screenName, QStringLiteral("olduser"));
        QTest::keyClicks(intro->ui.ui_loginWidget->ui_accountPassword, QStringLiteral("old-pw1"));
        Button(wizard, QWizard::NextButton)->click();
        EXPECT_FALSE(wizard.isVisible());
        EXPECT_FALSE(wizard.m_newAccount);
        EXPECT_EQ(Utf8(wizard.m_screenName), "olduser");
        EXPECT_EQ(Utf8(wizard.m_password), "old-pw1");
    }
}

TEST_F(SetupWizardTest, PasswordResetNeedsAName) {
    // No stored name, so the sign-in form opens with an empty name field.
    ASSERT_TRUE(Cfg().SetScreenName(VekUtf8String("")));
    SetupWizard wizard(nullptr, SetupWizard::Page_Intro);
    wizard.show();
    auto* intro = PageOf<IntroPage>(wizard, SetupWizard::Page_Intro);
    intro->ui.ui_yesButton->click();
    // Emitted directly, past the form's own checks and question, to show that the wizard itself
    // refuses a reset without a name and stays open.
    emit intro->ui.ui_loginWidget->passwordReset();
    EXPECT_TRUE(wizard.isVisible());
    EXPECT_FALSE(wizard.m_passwordReset);
    EXPECT_TRUE(wizard.m_screenName.isEmpty());

    // Through the form's link, confirmed.
    ScriptedMessageBoxes boxes(QMessageBox::Ok);
    // The blanks and the capital are there on purpose: the wizard hands on "forgetful", trimmed
    // and in lower case.
    QTest::keyClicks(intro->ui.ui_loginWidget->ui_screenName, QStringLiteral(" Forgetful "));
    intro->ui.ui_loginWidget->requestPasswordReset();
    // The single request is the confirmation, answered OK. After it the wizard closes with the
    // reset flag and the name, and with no password.
    EXPECT_EQ(boxes.Requests().size(), 1);
    EXPECT_FALSE(wizard.isVisible());
    EXPECT_TRUE(wizard.m_passwordReset);
    EXPECT_EQ(Utf8(wizard.m_screenName), "forgetful");
    EXPECT_TRUE(wizard.m_password.isEmpty());
}

TEST_F(SetupWizardTest, AdditionalInfoPagesAskForTheEmailOnlyAfterAnAccountCreation) {
    // Without a stored location the computer name starts out empty, which keeps Continue disabled
    // on both pages.
    ASSERT_TRUE(Cfg().SetLocation(VekUtf8String("")));
    for (auto start : {SetupWizard::Page_LoggedIn, SetupWizard::Page_AccountCreated}) {
        SetupWizard wizard(nullptr, start);
        wizard.show();
        ASSERT_EQ(wizard.currentId(), start);
        // Either page can be the start page, and a start page has no Go Back.
        EXPECT_FALSE(Button(wizard, QWizard::BackButton)->isVisible());
        AdditionalInfoWidget* form = PageOf<AdditionalInfoPage>(wizard, start)->m_form;
        EXPECT_FALSE(ContinueEnabled(wizard));
        QTest::keyClicks(form->ui_computerName, QStringLiteral("den"));
        // The computer name alone completes the logged-in page; the account-created page also
        // waits for an e-mail address. The full name is left empty in both passes, so it is not
        // required.
        EXPECT_EQ(ContinueEnabled(wizard), start == SetupWizard::Page_LoggedIn);
        if (start == SetupWizard::Page_AccountCreated) {
            QTest::keyClicks(form->ui_emailAddress, QStringLiteral("ann@example.org"));
            EXPECT_TRUE(ContinueEnabled(wizard));
        }
    }
}

TEST_F(SetupWizardTest, SecondWizardRunsToDoneAndARejectedPhotoChoiceKeepsItOpen) {
    // The folder exists but stays empty, which is what makes the photo page ask its question near
    // the end.
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(_config.Session().Home() + "/Pictures")));
    ScriptedMessageBoxes notes(QMessageBox::Ok);
    SetupWizard wizard(nullptr, SetupWizard::Page_AccountCreated);
    wizard.show();
    AdditionalInfoWidget* info = PageOf<AdditionalInfoPage>(wizard, 1)->m_form;
    // Emptied first, so that typing does not add to a name already in the field.
    info->ui_computerName->setText(QString());
    QTest::keyClicks(info->ui_computerName, QStringLiteral("study"));
    QTest::keyClicks(info->ui_fullName, QStringLiteral(" Ann Example "));
    // An address without a dot after the @ is enough to enable Continue but is refused on the
    // click.
    QTest::keyClicks(info->ui_emailAddress, QStringLiteral("ann@example"));
    Button(wizard, QWizard::NextButton)->click();
    EXPECT_EQ(wizard.currentId(), SetupWizard::Page_AccountCreated);
    // The computer name itself was valid, yet it is not stored: the page checks all its entries
    // before it writes the first one.
    EXPECT_NE(Location(), "study");
    QTest::keyClicks(info->ui_emailAddress, QStringLiteral(".org"));
    Button(wizard, QWizard::NextButton)->click();
    ASSERT_EQ(wizard.currentId(), SetupWizard::Page_MusicSharing);
    EXPECT_EQ(Location(), "study");
    // The blanks typed around the name are gone.
    EXPECT_EQ(Utf8(wizard.m_fullName), "Ann Example");
    EXPECT_EQ(Utf8(wizard.m_email), "ann@example.org");

    // Music: share nothing (picked, so no note), on to the photos; Go Back
    // returns.
    MusicSharingSettingsWidget* music = PageOf<MusicSharingPage>(wizard, 3)->m_form;
    music->ui_shareNothing->click();
    EXPECT_TRUE(ContinueEnabled(wizard));
    Button(wizard, QWizard::NextButton)->click();
    ASSERT_EQ(wizard.currentId(), SetupWizard::Page_PhotoSharing);
    // The music choice is written to the configuration when its page is left, not at Done.
    EXPECT_EQ(Cfg().GetMusicFileSharingType(), Config::FileSharing_None);
    Button(wizard, QWizard::BackButton)->click();
    EXPECT_EQ(wizard.currentId(), SetupWizard::Page_MusicSharing);
    // Going back kept the choice made before, so Continue works again without another click on it.
    Button(wizard, QWizard::NextButton)->click();
    ASSERT_EQ(wizard.currentId(), SetupWizard::Page_PhotoSharing);
    EXPECT_TRUE(Button(wizard, QWizard::FinishButton)->isVisible());
    EXPECT_FALSE(Button(wizard, QWizard::NextButton)->isVisible());

    // The empty Pictures folder: the form asks, Cancel keeps the wizard open.
    PhotoSharingSettingsWidget* photo = PageOf<PhotoSharingPage>(wizard, 4)->m_form;
    photo->ui_shareMyPicturesButton->click();
    {
        // Answers in place of notes while it is in scope, and its own list counts the questions
        // asked in that time.
        ScriptedMessageBoxes cancel(QMessageBox::Cancel);
        Button(wizard, QWizard::FinishButton)->click();
        EXPECT_EQ(cancel.Requests().size(), 1);
    }
    EXPECT_TRUE(wizard.isVisible());
    EXPECT_EQ(wizard.currentId(), SetupWizard::Page_PhotoSharing);
    // Cancel also leaves the configuration alone: the sharing type is written after the question,
    // not before.
    EXPECT_NE(Cfg().GetPhotoFileSharingType(), Config::FileSharing_PhotoFolders);
    {
        // Ignore accepts the empty folder: the same click now stores the type and closes the
        // wizard.
        ScriptedMessageBoxes ignore(QMessageBox::Ignore);
        Button(wizard, QWizard::FinishButton)->click();
    }
    EXPECT_FALSE(wizard.isVisible());
    // The last page ends the wizard as Accepted, unlike the intro, which closes as Rejected.
    EXPECT_EQ(wizard.result(), QDialog::Accepted);
    EXPECT_EQ(Cfg().GetPhotoFileSharingType(), Config::FileSharing_PhotoFolders);
}

// Works on shown wizards, since text can be measured against its widget only after the layout has
// given out sizes. The intro needs a wizard of its own because its Continue closes the wizard and
// leads to no other page.
TEST_F(SetupWizardTest, EveryPageShowsItsTextsWholeAndTheChoicesTogether) {
    ScriptedMessageBoxes notes(QMessageBox::Ok);
    SetupWizard intro(nullptr, SetupWizard::Page_Intro);
    intro.show();
    std::vector<std::string> clipped = ClippedTexts(&intro);
    EXPECT_TRUE(clipped.empty()) << "intro: " << ::testing::PrintToString(clipped);
    intro.hide();

    SetupWizard wizard(nullptr, SetupWizard::Page_LoggedIn);
    wizard.show();
    // The ids stand in the order in which Continue reaches them; the assertion at the top of each
    // pass catches a page that refused to go on.
    for (int id : {int(SetupWizard::Page_LoggedIn), int(SetupWizard::Page_MusicSharing),
                   int(SetupWizard::Page_PhotoSharing)}) {
        ASSERT_EQ(wizard.currentId(), id);
        clipped = ClippedTexts(&wizard);
        EXPECT_TRUE(clipped.empty()) << "page " << id << ": " << ::testing::PrintToString(clipped);
        if (id == SetupWizard::Page_LoggedIn) {
            // The computer name stands at the top of the page, not in the
            // middle of empty space.
            AdditionalInfoWidget* info = PageOf<AdditionalInfoPage>(wizard, id)->m_form;
            // Mapped to the page's coordinates, because the field's own position is relative to
            // its direct parent.
            const QPoint top = info->ui_computerName->mapTo(wizard.page(id), QPoint(0, 0));
            EXPECT_LT(top.y(), wizard.page(id)->height() / 2) << top.y();
            info->ui_computerName->setText(QString());
            // Besides the layout check, the page needs a computer name before Continue will leave
            // it.
            QTest::keyClicks(info->ui_computerName, QStringLiteral("study"));
        }
        if (id == SetupWizard::Page_MusicSharing) {
            // The three choices stand one under the other, without a scroll
            // bar, and the library choice is greyed out (there is none here).
            MusicSharingSettingsWidget* music = PageOf<MusicSharingPage>(wizard, id)->m_form;
            const QList<QRadioButton*> choices = {music->ui_shareNothing, music->ui_shareITunesButton,
                                                  music->ui_shareMyMusicButton};
            for (int i = 1; i < choices.size(); ++i) {
                // QRect's bottom() is top plus height minus 1, so buttons that touch have a gap of
                // 1. A gap larger than a button's height would mean room for another row between
                // two choices.
                const int gap = choices[i]->geometry().top() - choices[i - 1]->geometry().bottom();
                EXPECT_LE(gap, choices[i]->height()) << i;
            }
            EXPECT_FALSE(music->ui_shareITunesButton->isEnabled());
            auto* scroll = wizard.page(id)->findChild<QScrollArea*>();
            ASSERT_NE(scroll, nullptr);
            EXPECT_FALSE(scroll->verticalScrollBar()->isVisible());
            // A choice is made so that Continue can leave the page.
            music->ui_shareNothing->click();
        }
        // The photo page is the last one and has no Continue.
        if (id != SetupWizard::Page_PhotoSharing)
            Button(wizard, QWizard::NextButton)->click();
    }
}

TEST_F(SetupWizardTest, AccountPageLabelsStayBesideTheirFieldsAtEverySize) {
    SetupWizard wizard(nullptr, SetupWizard::Page_AccountCreated);
    wizard.show();
    AdditionalInfoWidget* info =
        PageOf<AdditionalInfoPage>(wizard, SetupWizard::Page_AccountCreated)->m_form;
    // Each label with the field it belongs to, including the computer name, whose field stands
    // outside the account entries.
    const std::pair<QLabel*, QLineEdit*> rows[] = {{info->label, info->ui_fullName},
                                                   {info->label_3, info->ui_emailAddress},
                                                   {info->label_9, info->ui_computerName}};
    // The smallest size and one with plenty of spare room: extra height is where a label and its
    // field could drift apart.
    for (const QSize size : {wizard.minimumSize(), QSize(1200, 780)}) {
        wizard.resize(size);
        // Lets the layout act on the new size before positions are read; otherwise the second pass
        // could measure the first one's geometry.
        QApplication::processEvents();
        for (const auto& row : rows) {
            const QWidget* page = wizard.currentPage();
            // Both rectangles are mapped to the page, as the label and the field may have
            // different parents and their own positions would not compare.
            const QRect label(row.first->mapTo(page, QPoint(0, 0)), row.first->size());
            const QRect field(row.second->mapTo(page, QPoint(0, 0)), row.second->size());
            // Beside the field: the label's middle within the field's height.
            EXPECT_GE(label.center().y(), field.top()) << Utf8(row.first->text()) << " at "
                                                       << size.width() << "x" << size.height();
            EXPECT_LE(label.center().y(), field.bottom()) << Utf8(row.first->text()) << " at "
                                                          << size.width() << "x" << size.height();
        }
    }
}

TEST_F(SetupWizardTest, PhotoPageOffersTheLibrarysItemsWhenItsDatabaseListsThem) {
    {
        // The counterpart without a library: the lists are empty and the library choice is
        // disabled, so the counts below can come only from the library made in between.
        SetupWizard wizard(nullptr, SetupWizard::Page_PhotoSharing);
        PhotoSharingSettingsWidget* photo = PageOf<PhotoSharingPage>(wizard, 4)->m_form;
        EXPECT_EQ(Items(photo->ui_eventList), 0);
        EXPECT_FALSE(photo->ui_shareIPhotoLibrary->isEnabled());
    }
    MakePhotoLibrary();
    // A new wizard, made after the library, so that its photo page finds the databases.
    SetupWizard wizard(nullptr, SetupWizard::Page_PhotoSharing);
    wizard.show();
    PhotoSharingSettingsWidget* photo = PageOf<PhotoSharingPage>(wizard, 4)->m_form;
    // The lists are filled before the library choice is clicked; the click only brings up the
    // controls for choosing among the items.
    EXPECT_EQ(Items(photo->ui_eventList), 1);
    EXPECT_EQ(Items(photo->ui_albumList), 2);
    EXPECT_EQ(Items(photo->ui_faceList), 1);
    photo->ui_shareIPhotoLibrary->click();
    EXPECT_TRUE(photo->ui_shareOnlySelectionButton->isVisible());
    EXPECT_TRUE(photo->ui_photoIPhotoItemFrame->isVisible());
}

}  // namespace
