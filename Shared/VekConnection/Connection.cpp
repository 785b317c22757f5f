/*
 * Keeps one socket for the life of the object, with -1 in _socket marking that nothing is left to
 * close, and passes transfers straight to TcpStringIO.
 */
#include "Connection.h"

#include "SocketUtils.h"
#include "VekTrace.h"

Connection::Connection(int socket, const sockaddr_in& remoteAddress)
    : TcpStringIO(socket, kMaxMessageLength),
      _creationTime(time(nullptr)),
      _remoteAddress(remoteAddress) {}

Connection::~Connection() {
    if (_socket != -1) {
        VEK_DEBUG("Close Socket %d", _socket);
        closeSocketNow();
    }
}

int Connection::ReleaseSocket() {
    const int socket = _socket;
    // With -1 stored, the destructor neither traces nor closes, so the returned descriptor is now
    // the caller's to close.
    _socket = -1;
    return socket;
}

void Connection::closeSocketNow() {
    if (_socket == -1)
        return;
    SocketUtilities::CloseSocket(_socket);
    _socket = -1;
}

ssize_t Connection::Recv(void* buffer, size_t size) { return TcpStringIO::Recv(buffer, size); }

ssize_t Connection::Send(const void* data, size_t length) {
    return TcpStringIO::Send(data, length);
}

int Connection::Select(bool read, unsigned long milliSeconds) {
    return TcpStringIO::Select(read, milliSeconds);
}
