#pragma once
// For programs shown by gui-session.sh: once the first frame has been
// painted, the file named by HALVANE_GUI_READY tells the session that the
// screenshot may be taken.

#include <QEvent>
#include <QFile>
#include <QObject>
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

// Install on the shown window: tells the GUI session after its first paint.
class GuiSessionFirstPaint : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !_told) {
            _told = true;
            TellGuiSessionPainted(this);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool _told = false;
};
