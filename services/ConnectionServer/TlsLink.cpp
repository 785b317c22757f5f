/*
 * Builds the server's OpenSSL context and wraps one accepted socket in a TLS session, so that the
 * message framing of TcpStringIO runs over TLS. A link goes through the constructor, then
 * Handshake, then messages by way of Select, Recv and Send, and ends with CloseGracefully or,
 * where raw bytes are to follow, DropTls; the destructor closes the socket. The socket never
 * blocks, so tlsResult turns OpenSSL's "want" results into the errno values a plain socket would
 * give.
 */
#include "TlsLink.h"

#include <cerrno>
#include <fcntl.h>
#include <openssl/err.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Returns the oldest queued OpenSSL error and then empties this thread's queue, since a leftover
// entry could mislead a later SSL_get_error. The text is empty when nothing was queued.
std::string TlsErrorText() {
    char text[256] = "";
    unsigned long code = ERR_get_error();
    if (code != 0)
        ERR_error_string_n(code, text, sizeof text);
    ERR_clear_error();
    return text;
}

}  // namespace

ServerTlsContext MakeServerTlsContext(const std::string& chainFile, const std::string& keyFile,
                                      std::string& error) {
    struct stat info {};
    if (::stat(keyFile.c_str(), &info) != 0) {
        error = "cannot read the private key file " + keyFile;
        return nullptr;
    }
    // Any permission bit for group or others refuses the file: mode 0640 leaves 040 and fails,
    // mode 0600 leaves 0 and passes.
    if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        error = "the private key file " + keyFile +
                " may be read by its group or others: make it readable by its owner only "
                "(chmod 600)";
        return nullptr;
    }
    ServerTlsContext context(SSL_CTX_new(TLS_server_method()));
    if (!context) {
        error = "no TLS context: " + TlsErrorText();
        return nullptr;
    }
    SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION);
    SSL_CTX_set_options(context.get(), SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
    if (SSL_CTX_use_certificate_chain_file(context.get(), chainFile.c_str()) != 1) {
        error = "cannot load the certificate chain " + chainFile + ": " + TlsErrorText();
        return nullptr;
    }
    // The certificate is loaded first because the second call compares the key with it.
    if (SSL_CTX_use_PrivateKey_file(context.get(), keyFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(context.get()) != 1) {
        error = "cannot load the private key " + keyFile + ": " + TlsErrorText();
        return nullptr;
    }
    static const unsigned char kSessionContext[] = "connection-server";
    SSL_CTX_set_session_id_context(context.get(), kSessionContext, sizeof kSessionContext - 1);
    SSL_CTX_set_session_cache_mode(context.get(), SSL_SESS_CACHE_SERVER);
    return context;
}

TlsLink::TlsLink(int socket, SSL_CTX* context, unsigned long maxMessageLength)
    : TcpStringIO(socket, maxMessageLength) {
    ::fcntl(socket, F_SETFL, ::fcntl(socket, F_GETFL) | O_NONBLOCK);
    _ssl = SSL_new(context);
    if (_ssl != nullptr)
        SSL_set_fd(_ssl, socket);
}

TlsLink::~TlsLink() {
    if (_ssl != nullptr)
        SSL_free(_ssl);
    if (_socket >= 0)
        ::close(_socket);
}

// Retries SSL_accept and waits at most 200 ms between tries, so a raised stop flag is noticed
// soon. Each round counts as 200 ms: a limit of 1000 allows five waits, and the sixth unfinished
// try gives up.
bool TlsLink::Handshake(unsigned long timeoutMilliSeconds, const std::atomic<bool>& stop) {
    if (_ssl == nullptr)
        return false;
    unsigned long waited = 0;
    for (;;) {
        int result = SSL_accept(_ssl);
        if (result == 1)
            return true;
        int reason = SSL_get_error(_ssl, result);
        if (reason != SSL_ERROR_WANT_READ && reason != SSL_ERROR_WANT_WRITE) {
            ERR_clear_error();
            return false;
        }
        if (stop || waited >= timeoutMilliSeconds)
            return false;
        pollfd entry{_socket, static_cast<short>(reason == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT), 0};
        ::poll(&entry, 1, 200);
        waited += 200;
    }
}

void TlsLink::CloseGracefully() {
    // A close-notify can only follow a finished handshake; before that SSL_shutdown is an error.
    if (_ssl != nullptr && SSL_is_init_finished(_ssl))
        SSL_shutdown(_ssl);
    ERR_clear_error();
}

void TlsLink::DropTls() {
    if (_ssl != nullptr) {
        // Freeing the object sends nothing; quiet shutdown makes that explicit.
        SSL_set_quiet_shutdown(_ssl, 1);
        SSL_free(_ssl);
        _ssl = nullptr;
    }
}

// Shuts the connection down but keeps the descriptor, so its number cannot be reused while another
// thread still waits on it.
void TlsLink::Interrupt() { ::shutdown(_socket, SHUT_RDWR); }

// Must directly follow the failed SSL call, whose outcome SSL_get_error reads. Gives -1 with
// EAGAIN for "try again" and 0 for an ended connection.
ssize_t TlsLink::tlsResult(int result) {
    switch (SSL_get_error(_ssl, result)) {
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE:
        errno = EAGAIN;
        return -1;
    case SSL_ERROR_ZERO_RETURN:
        return 0;
    default:
        ERR_clear_error();
        // An abrupt end counts as a close, like a socket's.
        return 0;
    }
}

ssize_t TlsLink::Recv(void* buffer, size_t size) {
    if (_ssl == nullptr) {
        errno = EBADF;
        return -1;
    }
    int result = SSL_read(_ssl, buffer, static_cast<int>(size));
    return result > 0 ? result : tlsResult(result);
}

ssize_t TlsLink::Send(const void* data, size_t length) {
    if (_ssl == nullptr) {
        errno = EBADF;
        return -1;
    }
    int result = SSL_write(_ssl, data, static_cast<int>(length));
    if (result > 0)
        return result;
    ssize_t mapped = tlsResult(result);
    // Zero means "closed" to a reader only; a writer expects -1 with EPIPE.
    if (mapped == 0) {
        errno = EPIPE;
        return -1;
    }
    return mapped;
}

int TlsLink::Select(bool read, unsigned long milliSeconds) {
    // Bytes already decrypted inside the SSL object no longer make the socket readable, so polling
    // it could wait while data is ready.
    if (read && _ssl != nullptr && SSL_pending(_ssl) > 0)
        return kDone;
    return TcpStringIO::Select(read, milliSeconds);
}
