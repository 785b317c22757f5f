// Entry point of the desktop's tests: a QApplication (or, for the tests of
// the application object, an AppObject) on the offscreen
// platform (unless the GUI-session script gave a display), then the tests on
// its thread. An undeclared assertion record fails the running test.
// A main window made by a test neither asks for the licence agreement (it is
// accepted), nor runs the setup wizard (there is none: the sign-in dialog
// opens instead), nor ends the test program when it goes: tests that check
// any of these set answers of their own.

#include <gtest/gtest.h>

#include "ExpectAssertion.h"
#include "MainWindow.h"

#ifdef DESKTOP_TEST_APP_OBJECT
#include "AppObject.h"
#endif

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // A runtime folder of the test program's own, removed at its end: the
    // application object keeps its single-instance lock there, and without
    // one Qt makes /tmp/runtime-<user>, which would outlive the program.
    // Neither the user's runtime folder nor the shared temporary one keeps
    // a trace.
    QTemporaryDir runtime(QDir::tempPath() + "/halvane-test-runtime-XXXXXX");
#ifdef DESKTOP_TEST_APP_OBJECT
    const bool ownRuntime = true;
#else
    const bool ownRuntime = qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR");
#endif
    if (ownRuntime && runtime.isValid())
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
#ifdef DESKTOP_TEST_APP_OBJECT
    // The application object itself is under test.
    AppObject application("HalvaneMediaUITest", argc, argv);
#else
    QApplication application(argc, argv);
#endif
    testing::InitGoogleTest(&argc, argv);
    InstallUnexpectedAssertionCheck();
    MainWindow::SetLicenceAnswerForTest([](QWidget*) { return true; });
    MainWindow::SetProcessEndForTest([] {});
    MainWindow::SetSetupWizardForTest([](int, SetupAnswers&) { return false; });
    return RUN_ALL_TESTS();
}
