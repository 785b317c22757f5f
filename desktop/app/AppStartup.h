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

// The update version file's URL from the configuration: HTTPS only.
QString UpdateVersionFileUrl();
