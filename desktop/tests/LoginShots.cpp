// Shows the sign-in dialog on one of its tabs, or the licence agreement, in
// a real X session, with a configuration of its own in a private desktop
// session, for the GUI-session screenshots:
//   Desktop_LoginShots signin|create|license

#include "DesktopResources.h"
#include "DesktopTestSupport.h"
#include "GuiReady.h"
#include "LicenseDlg.h"
#include "LoginDlg.h"

#include <QApplication>

#include <cstring>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QuitOnTermination();
    InitDesktopResources();
    const char* what = argc > 1 ? argv[1] : "signin";
    DesktopTestConfig config(0, 0);
    config.Config().SetScreenName(VekUtf8String("alice"));
    GuiFirstPaint firstPaint;
    if (std::strcmp(what, "license") == 0) {
        LicenseDlg dialog;
        dialog.installEventFilter(&firstPaint);
        QObject::connect(&dialog, &QDialog::finished, &application, &QApplication::quit);
        dialog.show();
        return application.exec();
    }
    QWidget mainWindow;
    auto* dialog = new LoginDlg(&mainWindow, std::strcmp(what, "create") == 0, false);
    dialog->installEventFilter(&firstPaint);
    dialog->ui_loginWidget->ui_accountPassword->setText(QStringLiteral("secret"));
    dialog->ui_loginWidget->checkDone();
    QObject::connect(dialog, &QDialog::rejected, &application, &QApplication::quit);
    return application.exec();
}
