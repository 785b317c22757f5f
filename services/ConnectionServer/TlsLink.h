#pragma once
// One accepted TLS connection of the stand-in, with the project's message
// framing on top: the same TcpStringIO the engine uses, reading and writing
// through the TLS layer instead of the bare socket.

#include <atomic>
#include <memory>
#include <openssl/ssl.h>
#include <string>

#include "SocketUtils.h"
#include "TcpStringIO.h"

struct SslContextFree {
    void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};
using ServerTlsContext = std::unique_ptr<SSL_CTX, SslContextFree>;

// A server context: TLS 1.2 or later, the chain and key from the files,
// session cache and tickets on. Refuses a key file that its group or others
// may read. Null with `error` on failure.
ServerTlsContext MakeServerTlsContext(const std::string& chainFile, const std::string& keyFile,
                                      std::string& error);

// Aborts waits once the server stops.
class StopFlagCallback : public AbortCallback {
public:
    explicit StopFlagCallback(const std::atomic<bool>& stop) : _stop(stop) {}
    unsigned GetCheckIntervalInMilliSeconds() override { return 200; }
    bool MustAbort() override { return _stop.load(); }

private:
    const std::atomic<bool>& _stop;
};

class TlsLink : public TcpStringIO {
public:
    // Takes the accepted socket; it is made non-blocking.
    TlsLink(int socket, SSL_CTX* context, unsigned long maxMessageLength);
    ~TlsLink() override;

    // Runs the server handshake: false on failure, time-out or stop.
    bool Handshake(unsigned long timeoutMilliSeconds, const std::atomic<bool>& stop);
    bool Resumed() const { return _ssl != nullptr && SSL_session_reused(_ssl) == 1; }

    int Socket() const { return _socket; }
    // Ends TLS with a close-notify (best effort) before the socket closes.
    void CloseGracefully();
    // Forgets the TLS layer without a further TLS record: the socket then
    // carries raw bytes (the relay).
    void DropTls();
    // Unblocks every wait on the socket (another thread stops the server).
    void Interrupt();

protected:
    ssize_t Recv(void* buffer, size_t size) override;
    ssize_t Send(const void* data, size_t length) override;
    int Select(bool read, unsigned long milliSeconds) override;

private:
    ssize_t tlsResult(int result);

    SSL* _ssl = nullptr;
};
