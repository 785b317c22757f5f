#pragma once
// A connected socket owned by one object, carrying framed messages. The
// object closes its socket exactly once: in its destructor, unless a failed
// TLS handshake closed it earlier.

#include "TcpStringIO.h"

#include <ctime>
#include <netinet/in.h>

class Connection : public TcpStringIO {
public:
    // Longest framed message a connection accepts or sends.
    static constexpr unsigned long kMaxMessageLength = 4096;

    Connection(int socket, const sockaddr_in& remoteAddress);
    ~Connection() override;

    // The transfer primitives are public here: protocol clients that do not
    // frame their messages (the mail client) talk through them directly.
    // Neither Recv nor Send blocks; -1 with errno EAGAIN means "wait and retry".
    ssize_t Recv(void* buffer, size_t size) override;
    ssize_t Send(const void* data, size_t length) override;
    // One wait for readability (true) or writability (false): a TcpStringIO result.
    int Select(bool read, unsigned long milliSeconds) override;

    int GetSocket() const { return _socket; }
    // Gives the socket up without closing it: it was handed on (or closed)
    // by its new owner. Nothing more may be sent or received.
    int ReleaseSocket();
    const sockaddr_in& GetRemoteAddress() const { return _remoteAddress; }
    time_t GetCreationTime() const { return _creationTime; }

protected:
    // Closes the socket now (without the destructor's trace) and forgets it.
    void closeSocketNow();

    time_t _creationTime;
    // The socket itself is TcpStringIO::_socket, owned from construction on.
    sockaddr_in _remoteAddress;
};
