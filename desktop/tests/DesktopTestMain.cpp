// Entry point of the desktop's tests: a QApplication on the offscreen
// platform (unless the GUI-session script gave a display), then the tests on
// its thread. An undeclared assertion record fails the running test.

#include <gtest/gtest.h>

#include "ExpectAssertion.h"

#include <QApplication>

#include <cstdlib>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    InstallUnexpectedAssertionCheck();
    return RUN_ALL_TESTS();
}
