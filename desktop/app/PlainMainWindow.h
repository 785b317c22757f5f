#pragma once
// The window the program shows until the real main window exists: it does
// what the main window does for the start-up and shutdown sequence (sets up
// the application object's watches, starts the peer engine bridge's thread,
// and on a shutdown stops the engine, then ends the event loop).

#include <QMainWindow>

class AppObject;

class PlainMainWindow : public QMainWindow {
    Q_OBJECT
public:
    PlainMainWindow(AppObject& app, const QString& versionUrl);

public slots:
    // The orderly shutdown: the engine is stopped on the bridge's thread,
    // and its answer ends the event loop.
    virtual void shutdownApp();

signals:
    void StopPeer(bool resetDb);

private:
    AppObject& _app;
    bool _shuttingDown = false;
};
