/*
 * Shows a bare status window while the peer runs on its own thread. Shutdown is a round trip:
 * shutdownApp only asks for the stop, and the event loop ends later, when peerStopped comes back.
 */
#include "PlainMainWindow.h"

#include "AppObject.h"
#include "PeerInterface.h"
#include "VekTrace.h"

#include <QCoreApplication>
#include <QLabel>

PlainMainWindow::PlainMainWindow(AppObject& app, const QString& versionUrl) : _app(app) {
    setObjectName("PlainMainWindow");
    setWindowTitle(tr("Halvane Media"));
    auto* label = new QLabel(tr("Halvane Media is running."), this);
    label->setObjectName("ui_status");
    label->setToolTip(versionUrl);
    label->setMargin(24);
    setCentralWidget(label);
    _app.InitFromMainWindow();
    PeerInterface* peer = PeerInterface::GetInstance();
    // The thread object is moved into itself so that its queued StopPeer slot runs on the peer's
    // thread, not on this one.
    peer->moveToThread(peer);
    peer->start();
    connect(this, &PlainMainWindow::StopPeer, peer, &PeerInterface::StopPeer, Qt::QueuedConnection);
    connect(peer, &PeerInterface::peerStopped, this, [this](bool) {
        // A stop that no shutdown asked for leaves the program running.
        if (_shuttingDown)
            QCoreApplication::exit(0);
    }, Qt::QueuedConnection);
    connect(&_app, &AppObject::shutdownApp, this, &PlainMainWindow::shutdownApp);
}

void PlainMainWindow::shutdownApp() {
    if (_shuttingDown)
        return;
    _shuttingDown = true;
    VEK_INFO("Shutting down");
    hide();
    emit StopPeer(false);
}
