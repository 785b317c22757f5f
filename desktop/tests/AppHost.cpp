// A host of the program's start-up and shutdown sequence, with the plain
// window and the engine stand-in, for the checks in a real X session.
// With HALVANE_HOST_GATE set to a folder, a shutdown request is reported
// there ("shutdown-seen") and carried out only once the file "may-quit"
// appears, so that a check can see the process alive in between.

#include "AppObject.h"
#include "AppStartup.h"
#include "PlainMainWindow.h"
#include "VekTrace.h"

#include <QFile>
#include <QTimer>

extern "C" const char* __asan_default_options() {
    return "new_delete_type_mismatch=0";
}

// The sequence ends with a leak check in a sanitizer build.
extern "C" const char* __lsan_default_suppressions() {
    return HALVANE_DESKTOP_LEAK_SUPPRESSIONS;
}

namespace {

class HostWindow : public PlainMainWindow {
public:
    HostWindow(AppObject& app, const QString& versionUrl, const QString& gate)
        : PlainMainWindow(app, versionUrl), _gate(gate) {}

    void shutdownApp() override {
        VEK_INFO("Test host: shutdownApp() emitted");
        if (_gate.isEmpty()) {
            PlainMainWindow::shutdownApp();
            return;
        }
        QFile seen(_gate + "/shutdown-seen");
        seen.open(QIODevice::WriteOnly);
        seen.close();
        auto* poll = new QTimer(this);
        connect(poll, &QTimer::timeout, this, [this, poll] {
            if (!QFile::exists(_gate + "/may-quit"))
                return;
            poll->stop();
            PlainMainWindow::shutdownApp();
        });
        poll->start(50);
    }

private:
    QString _gate;
};

}  // namespace

int main(int argc, char** argv) {
    const QString gate = qEnvironmentVariable("HALVANE_HOST_GATE");
    RunDesktopApplication(argc, argv, [gate](AppObject& app, const QString& versionUrl) {
        auto window = std::make_unique<HostWindow>(app, versionUrl, gate);
        window->show();
        return window;
    });
}
