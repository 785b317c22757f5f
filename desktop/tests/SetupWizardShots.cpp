// Shows one page of the setup wizard in a real X session, with a
// configuration of its own in a private desktop session, for the
// GUI-session screenshots:
//   Desktop_SetupWizardShots intro|account-created[-large]|logged-in[-large]|music[-large]|photo
// The sharing pages are reached from the account-created page through
// Continue, as a user reaches them (the forms' notes answered OK).

#include "AdditionalInfoWidget.h"
#include "DesktopResources.h"
#include "DesktopTestSupport.h"
#include "GuiReady.h"
#include "MusicSharingSettingsWidget.h"
#include "SetupWizard.h"
#include "SetupWizardPages.h"

#include <QApplication>
#include <QDir>
#include <QSize>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QuitOnTermination();
    InitDesktopResources();
    const std::string what = argc > 1 ? argv[1] : "intro";
    DesktopTestConfig config(0, 0);
    const std::string home = config.Session().Home();
    for (const char* folder : {"Music", "Pictures"}) {
        if (!QDir().mkpath(QString::fromStdString(home + "/" + folder))) {
            fprintf(stderr, "cannot make the media folders\n");
            return 1;
        }
    }
    config.Config().SetLocation(VekUtf8String("study"));
    ScriptedMessageBoxes notes(QMessageBox::Ok);

    // Each view: the page the wizard starts at, the page shown, the
    // wizard's size (none: its own; a large wizard shows how the page's rows
    // keep together when there is room to spare) and whether the account
    // form is filled in (empty, it shows which fields are required).
    const QSize ownSize;
    const QSize large(1200, 760);
    const struct {
        const char* name;
        SetupWizard::PageId start;
        SetupWizard::PageId shown;
        QSize size;
        bool filled;
    } views[] = {
        {"intro", SetupWizard::Page_Intro, SetupWizard::Page_Intro, ownSize, true},
        {"account-created", SetupWizard::Page_AccountCreated, SetupWizard::Page_AccountCreated, ownSize, true},
        {"account-created-large", SetupWizard::Page_AccountCreated, SetupWizard::Page_AccountCreated, large, false},
        {"logged-in", SetupWizard::Page_LoggedIn, SetupWizard::Page_LoggedIn, ownSize, true},
        {"logged-in-large", SetupWizard::Page_LoggedIn, SetupWizard::Page_LoggedIn, large, true},
        {"music", SetupWizard::Page_AccountCreated, SetupWizard::Page_MusicSharing, ownSize, true},
        {"music-large", SetupWizard::Page_AccountCreated, SetupWizard::Page_MusicSharing, large, true},
        {"photo", SetupWizard::Page_AccountCreated, SetupWizard::Page_PhotoSharing, ownSize, true},
    };
    const auto view = std::find_if(std::begin(views), std::end(views),
                                   [&](const auto& v) { return what == v.name; });
    if (view == std::end(views)) {
        fprintf(stderr, "unknown page %s\n", what.c_str());
        return 2;
    }
    const SetupWizard::PageId start = view->start;
    SetupWizard wizard(nullptr, start);
    GuiFirstPaint firstPaint;
    wizard.installEventFilter(&firstPaint);
    if (view->size.isValid())
        wizard.resize(view->size);
    wizard.show();
    if (start == SetupWizard::Page_Intro) {
        auto* intro = dynamic_cast<IntroPage*>(wizard.currentPage());
        QTest::keyClicks(intro->ui.ui_createAccountWidget->ui_newAccount, QStringLiteral("nora"));
        QTest::keyClicks(intro->ui.ui_createAccountWidget->ui_newPassword, QStringLiteral("secret-pw"));
        QTest::keyClicks(intro->ui.ui_createAccountWidget->ui_newPassword2, QStringLiteral("secret-pw"));
    } else if (auto* info = dynamic_cast<AdditionalInfoPage*>(wizard.currentPage());
               info != nullptr && view->filled) {
        QTest::keyClicks(info->m_form->ui_fullName, QStringLiteral("Nora Newcomer"));
        QTest::keyClicks(info->m_form->ui_emailAddress, QStringLiteral("nora@example.org"));
    }
    while (wizard.currentId() != view->shown && wizard.currentId() != SetupWizard::Page_PhotoSharing) {
        if (auto* music = dynamic_cast<MusicSharingPage*>(wizard.currentPage()))
            music->m_form->ui_shareNothing->click();
        const int before = wizard.currentId();
        wizard.next();
        if (wizard.currentId() == before)
            break;
    }
    if (wizard.currentId() != view->shown) {
        fprintf(stderr, "the wizard did not reach the %s page\n", what.c_str());
        return 1;
    }
    QObject::connect(&wizard, &QDialog::finished, &application, &QApplication::quit);
    return application.exec();
}
