#pragma once
// One running copy per user. The instance that holds the lock file of the
// per-user runtime folder listens on a local socket beside it; a later copy
// that cannot take the lock sends its message there and ends. The folder is
// the user's own (mode 0700), so another user can neither take over the
// socket nor talk to it, and the listener also checks each caller's user.

#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;
class QLockFile;
class QWidget;

class SingleInstance : public QObject {
    Q_OBJECT
public:
    // `id` names the lock and the socket inside the folder.
    SingleInstance(const QString& id, QObject* parent = nullptr);
    ~SingleInstance() override;

    // True when another instance received `message` (this copy must end).
    // Otherwise this copy becomes the instance and listens. A lock held by a
    // live process that never answers within `timeoutMs` also counts as
    // another instance, so that two instances never run.
    bool sendMessage(const QString& message, int timeoutMs);
    bool isListening() const;

    // The window raised and activated by every message received.
    void setActivationWindow(QWidget* window) { _window = window; }
    QWidget* activationWindow() const { return _window; }

signals:
    void messageReceived(const QString& message);

private:
    bool becomeInstance();
    bool deliver(const QString& message, int timeoutMs);
    void onNewConnection();
    void activateWindow();

    QString _id;
    QString _folder;
    std::unique_ptr<QLockFile> _lock;
    QLocalServer* _server = nullptr;
    QWidget* _window = nullptr;
};
