#pragma once
// The engine's configuration object (TheConfig while the engine is in the
// process): the configuration manager plus the TLS client context of every
// connection to the connection server, and the network scan that finds the
// local interface reaching that server and classifies the NAT in front of it.

#include "ConfigManager.h"

#include <functional>
#include <memory>
#include <netinet/in.h>
#include <openssl/ssl.h>

class ClientConnection;
class Processor;

class PeerConfigManager : public ConfigManager {
public:
    // How the scan waits `seconds` before it tries again; true when the wait
    // was cut short because `abortSource` must shut down. The default waits
    // on the abort source, or sleeps without one.
    using RetryWait = std::function<bool(Processor* abortSource, unsigned seconds)>;

    PeerConfigManager();
    ~PeerConfigManager() override;

    // The TLS client context from the trusted-CA file alone: a TLS client of
    // version 1.2 at least, the library's default ciphers, the server's
    // certificate verified. False (traced) when the file is missing or
    // unreadable or the context cannot be made; there is then no context.
    bool InitSslContext();
    // The context, or none when InitSslContext has not made one.
    SSL_CTX* GetSslContext() const { return _sslContext.get(); }

    // A TLS connection to the connection server at `address` (not yet
    // connected), on a new socket, checking the certificate against the
    // configured server name. Without a TLS context nothing goes to the
    // connection server in clear: the attempt is refused, traced, and none
    // is returned.
    std::unique_ptr<ClientConnection> CreateConnectionServerConnection(
        const sockaddr_in& address) const;
    // The same on a socket the caller made (bound where it must be), which
    // the connection takes over; closed at once when the attempt is refused.
    // `cachedSession` (may be null), the session of an earlier connection
    // offered for reuse, is taken over as well (freed when refused).
    std::unique_ptr<ClientConnection> CreateConnectionServerConnection(
        const sockaddr_in& address, int socket, SSL_SESSION* cachedSession = nullptr) const;

    // The network scan; true when it ran the NAT tests (a new or changed
    // network). Every wait ends early once `abortSource` (may be none) must
    // shut down, and the scan then returns; without one it retries until it
    // succeeds.
    bool ScanNetwork(Processor* abortSource);
    // The first scan of a run: stores 0 as the connection server's address,
    // then scans, cut short by `abortSource` like ScanNetwork.
    bool InitializeNetwork(Processor* abortSource);

    // Tests replace the retry wait (none restores the default).
    void SetRetryWaitForTest(RetryWait wait);
    // The first-scan flag, which tests set again.
    static void SetFirstScanForTest(bool first);

private:
    struct SslContextDeleter {
        void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
    };

    bool retryWait(Processor* abortSource, unsigned seconds);

    std::unique_ptr<SSL_CTX, SslContextDeleter> _sslContext;
    RetryWait _retryWait;
};

// TheConfig as the engine's configuration; none when TheConfig is none.
PeerConfigManager* ThePeerConfig();
