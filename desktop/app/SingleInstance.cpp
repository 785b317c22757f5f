/*
 * Decides at start-up whether this copy runs or hands its message to the one already running.
 * sendMessage alternates between trying the lock and delivering over the local socket until one
 * succeeds or the time is up. The copy that gets the lock goes through becomeInstance to listen,
 * and from then on onNewConnection takes one line from each caller, answers it, raises the window
 * and emits messageReceived.
 */
#include "SingleInstance.h"

#include "InstanceFolder.h"
#include "VekTrace.h"

#include <QDeadlineTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QThread>
#include <QWidget>

#include <algorithm>
#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const char kAnswer[] = "ok\n";
constexpr int kRetryMs = 50;

// The user id of the process at the other end of a local socket.
bool PeerIsThisUser(qintptr descriptor) {
    struct ucred credentials;
    socklen_t length = sizeof credentials;
    // The kernel supplies these credentials, so the caller cannot choose them. A failed query
    // counts as a different user.
    if (getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return false;
    return credentials.uid == geteuid();
}

}  // namespace

SingleInstance::SingleInstance(const QString& id, QObject* parent)
    : QObject(parent), _id(id), _folder(InstanceRuntimeFolder()) {}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::isListening() const {
    return _server && _server->isListening();
}

bool SingleInstance::sendMessage(const QString& message, int timeoutMs) {
    if (_folder.isEmpty()) {
        // Without a private folder there is no safe rendezvous: run alone.
        return false;
    }
    // Kept as a member because QLockFile unlocks when destroyed: the lock has to last as long as
    // this object.
    _lock = std::make_unique<QLockFile>(InstanceLockPath(_folder, _id));
    // Only a lock whose process has ended is stale, never an old one.
    _lock->setStaleLockTime(0);
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        // Tried again in each round, since the holder may end while this copy waits; this copy
        // then takes its place. Listening gives false here, meaning carry on running.
        if (_lock->tryLock(0))
            return !becomeInstance();
        // An endless deadline reports -1 as remaining time, which the socket waits would take as
        // no limit; the clamp makes it 0.
        if (deliver(message, static_cast<int>(std::max<qint64>(deadline.remainingTime(), 0))))
            return true;
        if (deadline.hasExpired())
            break;
        QThread::msleep(kRetryMs);
    }
    // A live holder that does not answer: still another instance.
    VEK_WARNING("The running instance did not answer");
    return true;
}

bool SingleInstance::deliver(const QString& message, int timeoutMs) {
    QLocalSocket socket;
    socket.connectToServer(_folder + "/" + _id);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    socket.write(message.toUtf8() + "\n");
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(timeoutMs))
            return false;
    }
    // readLine keeps the newline, so the comparison includes the one in kAnswer.
    return socket.readLine() == kAnswer;
}

bool SingleInstance::becomeInstance() {
    const QString name = _folder + "/" + _id;
    // The lock holder alone may remove a socket left by an ended instance.
    QLocalServer::removeServer(name);
    _server = new QLocalServer(this);
    // Access options take effect when listening starts, so they are set before listen.
    _server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(_server, &QLocalServer::newConnection, this, &SingleInstance::onNewConnection);
    if (!_server->listen(name)) {
        VEK_ERROR("Cannot listen on %s: %s", name.toUtf8().constData(),
                  _server->errorString().toUtf8().constData());
        return false;
    }
    return true;
}

void SingleInstance::onNewConnection() {
    while (QLocalSocket* socket = _server->nextPendingConnection()) {
        // Connected before the user check, so that a socket aborted there is deleted too.
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!PeerIsThisUser(socket->socketDescriptor())) {
            socket->abort();
            continue;
        }
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (!socket->canReadLine()) {
                // Bounds an unfinished line: 4096 bytes without a newline are still kept, 4097 end
                // the connection.
                if (socket->bytesAvailable() > 4096)
                    socket->abort();
                return;
            }
            // Drops the newline that ends the message: "open\n" becomes "open".
            const QString message = QString::fromUtf8(socket->readLine()).chopped(1);
            socket->write(kAnswer);
            socket->flush();
            // The caller gets its answer before the window and the signal's receivers do their
            // work, so it need not wait for them.
            socket->disconnectFromServer();
            activateWindow();
            emit messageReceived(message);
        });
    }
}

void SingleInstance::activateWindow() {
    if (!_window)
        return;
    // Clears the minimized bit alone, so a maximized window comes back maximized.
    _window->setWindowState(_window->windowState() & ~Qt::WindowMinimized);
    _window->show();
    _window->raise();
    _window->activateWindow();
}
