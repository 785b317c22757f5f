#pragma once
// The program's start-up and shutdown sequence, shared by the program and
// by test hosts: everything but the main window, which a factory makes.

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

class AppObject;

// Makes the main window with the application object and the URL of the
// update version file.
using MainWindowFactory =
    std::function<std::unique_ptr<QWidget>(AppObject& app, const QString& versionUrl)>;

// Runs the whole sequence; never returns (the process ends with status 0).
[[noreturn]] void RunDesktopApplication(int argc, char** argv, const MainWindowFactory& makeWindow);

// The end at once with status 0: static destructors and exit handlers do
// not run. A sanitizer build first looks for leaks, as the exit handler that
// is skipped would have: a leak ends the process with the checker's report
// and status instead.
[[noreturn]] void EndProcessNow();
// What that leak check passes over besides the XMPP library's: the font
// library's cache, which Qt frees only in the teardown the end skips.
#define HALVANE_DESKTOP_LEAK_SUPPRESSIONS "leak:libfontconfig.so\n"

// The update version file's URL from the configuration: HTTPS only.
QString UpdateVersionFileUrl();
