#include "SslConnection.h"

#include "SocketUtils.h"
#include "VekTrace.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <openssl/err.h>

namespace {

// Puts the socket in non-blocking mode for one TLS call and restores its
// mode afterwards. The socket stays blocking between calls, but a TLS read
// must never wait for the rest of a record: callers wait with Select and a
// deadline, and expect "would block" instead.
class NonBlockingScope {
public:
    explicit NonBlockingScope(int socket) : _socket(socket), _flags(fcntl(socket, F_GETFL)) {
        if (_flags >= 0 && !(_flags & O_NONBLOCK))
            fcntl(_socket, F_SETFL, _flags | O_NONBLOCK);
    }
    ~NonBlockingScope() {
        if (_flags >= 0 && !(_flags & O_NONBLOCK)) {
            int error = errno;
            fcntl(_socket, F_SETFL, _flags);
            errno = error;
        }
    }
    NonBlockingScope(const NonBlockingScope&) = delete;
    NonBlockingScope& operator=(const NonBlockingScope&) = delete;

private:
    int _socket;
    int _flags;
};

int clampLength(size_t length) { return length > INT_MAX ? INT_MAX : static_cast<int>(length); }

}  // namespace

int TraceTlsError(const char* line, size_t length, void* /*userData*/) {
    // The library ends each line with a line feed; the trace adds its own.
    while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r'))
        --length;
    VEK_ERROR("TLS Connection Establishment failed : %.*s", static_cast<int>(length), line);
    return 0;
}

SslConnection::SslConnection(int socket, const sockaddr_in& remoteAddress,
                             SSL_SESSION* cachedSession)
    : Connection(socket, remoteAddress), _cachedSession(cachedSession) {}

SslConnection::~SslConnection() {
    if (_cachedSession)
        SSL_SESSION_free(_cachedSession);
    if (_ssl) {
        SSL_set_shutdown(_ssl, SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN);
        SSL_free(_ssl);  // frees the socket BIO, which leaves the socket open
        _ssl = nullptr;
    }
}

bool SslConnection::IsTls() const { return _ssl && _socket != -1 && SSL_is_init_finished(_ssl); }

SSL_SESSION* SslConnection::GetSession() const { return _ssl ? SSL_get1_session(_ssl) : nullptr; }

ssize_t SslConnection::Recv(void* buffer, size_t size) {
    if (!_ssl)
        return Connection::Recv(buffer, size);
    if (_socket == -1) {
        // After a failed handshake the TLS object still names the closed
        // descriptor, whose number may belong to another file by now.
        errno = EBADF;
        return -1;
    }
    if (size == 0)
        return 0;
    NonBlockingScope nonBlocking(_socket);
    ERR_clear_error();
    errno = 0;
    int result = SSL_read(_ssl, buffer, clampLength(size));
    return result > 0 ? result : tlsFailure(result, "read");
}

ssize_t SslConnection::Send(const void* data, size_t length) {
    if (!_ssl)
        return Connection::Send(data, length);
    if (_socket == -1) {
        // As in Recv.
        errno = EBADF;
        return -1;
    }
    if (length == 0)
        return 0;
    NonBlockingScope nonBlocking(_socket);
    ERR_clear_error();
    errno = 0;
    int result = SSL_write(_ssl, data, clampLength(length));
    return result > 0 ? result : tlsFailure(result, "write");
}

ssize_t SslConnection::tlsFailure(int result, const char* operation) {
    int error = errno;
    switch (SSL_get_error(_ssl, result)) {
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE:
        errno = EAGAIN;
        return -1;
    case SSL_ERROR_ZERO_RETURN:
        return 0;  // close alert: the peer closed
    case SSL_ERROR_SYSCALL:
        if (ERR_peek_error() == 0 && error == 0)
            return 0;  // end of stream without a close alert
        VEK_ERROR("TLS %s failed: system error %d", operation, error);
        ERR_clear_error();
        errno = error ? error : EIO;
        return -1;
    default: {
        unsigned long last = ERR_peek_last_error();
        if (ERR_GET_LIB(last) == ERR_LIB_SSL &&
            ERR_GET_REASON(last) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
            ERR_clear_error();
            return 0;  // end of stream without a close alert
        }
        VEK_ERROR("TLS %s failed", operation);
        traceTlsError();
        errno = EIO;
        return -1;
    }
    }
}

int SslConnection::Select(bool read, unsigned long milliSeconds) {
    if (read && _ssl && SSL_pending(_ssl) != 0)
        return kDone;
    return Connection::Select(read, milliSeconds);
}

void SslConnection::traceTlsError() {
    unsigned long last = ERR_peek_last_error();
    // An illegal-parameter alert from the peer: something in the path may be
    // tampering with the handshake. (The library no longer reports the
    // function that saw the alert, so the reason alone identifies it.)
    if (ERR_GET_LIB(last) == ERR_LIB_SSL &&
        ERR_GET_REASON(last) == SSL_R_SSLV3_ALERT_ILLEGAL_PARAMETER) {
        std::string address;
        SocketUtilities::GetAddressString(address, _remoteAddress.sin_addr);
        VEK_ERROR("Possible rogue TLS connection from %s:%d", address.c_str(),
                  static_cast<int>(ntohs(_remoteAddress.sin_port)));
    }
    ERR_print_errors_cb(TraceTlsError, nullptr);
    // What the printer left would be taken for the cause of a later failure.
    ERR_clear_error();
}
