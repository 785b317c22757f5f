// HalvaneMedia: the program's entry point. The start-up sequence is shared
// with the test hosts.

#include "AppStartup.h"
#include "MainWindow.h"
#include "XmppLeakSuppressions.h"

// The logging library frees its rolling policy's own data with the wrong size
// when the process ends; a sanitizer build would report that as ours.
extern "C" const char* __asan_default_options() {
    return "new_delete_type_mismatch=0";
}

// The program ends with a leak check in a sanitizer build (AppStartup.cpp).
extern "C" const char* __lsan_default_suppressions() {
    return HALVANE_DESKTOP_LEAK_SUPPRESSIONS HALVANE_XMPP_LEAK_SUPPRESSIONS;
}

int main(int argc, char** argv) {
    RunDesktopApplication(argc, argv, [](AppObject& app, const QString& versionUrl) {
        return std::make_unique<MainWindow>(&app, versionUrl);
    });
}
