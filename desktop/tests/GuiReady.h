#pragma once
// For programs shown by gui-session.sh: once the first frame has been
// painted, the file named by HALVANE_GUI_READY tells the session that the
// screenshot may be taken.

#include <QFile>
#include <QTimer>

// Call from the first paint of the window; the file is made once the event
// loop has finished that frame.
inline void TellGuiSessionPainted(QObject* context) {
    QTimer::singleShot(0, context, [] {
        const QString ready = qEnvironmentVariable("HALVANE_GUI_READY");
        if (!ready.isEmpty()) {
            QFile file(ready);
            file.open(QIODevice::WriteOnly);
        }
    });
}
