#pragma once
// A stand-in for a TLS server the engine talks to, on 127.0.0.1: accepts
// connections one after another until the object goes, runs the handshake
// with the given server context and records, per connection, the
// millisecond clock's reading at the accept (the clock the tests step) and
// every byte the client sent until it closed. A session function, when
// given, talks to each client instead; what it reads goes into the record.
// The server context is set to issue no session tickets.
// Also a plain TCP relay that records what passes through it.

#include "LoopbackSockets.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <openssl/ssl.h>
#include <string>
#include <thread>
#include <vector>

class TlsMessageServer {
public:
    struct Connection {
        uint32_t acceptedAt = 0;  // _Port_GetMilliSeconds() at the accept
        bool handshake = false;   // the TLS handshake completed
        std::string received;     // the client's bytes after decryption
    };
    // Talks to one client; appends what it reads to `received`.
    using Session = std::function<void(SSL* ssl, std::string& received)>;

    explicit TlsMessageServer(SSL_CTX* context, Session session = nullptr);
    ~TlsMessageServer();
    TlsMessageServer(const TlsMessageServer&) = delete;
    TlsMessageServer& operator=(const TlsMessageServer&) = delete;

    uint16_t Port() const { return _listener.Port(); }
    // Waits until `count` connections have ended; false only on a hang.
    bool WaitForConnections(size_t count, int timeoutMilliSeconds = 60000);
    std::vector<Connection> Connections() const;

    // Reads one framed message (2-byte big-endian length) from `ssl`; false
    // when the client closes first.
    static bool ReadFramed(SSL* ssl, std::string& message);
    // Writes `bytes` whole; false on failure.
    static bool WriteAll(SSL* ssl, const std::string& bytes);

private:
    void serve(int fd);

    SSL_CTX* _context;
    Session _session;
    LoopbackListener _listener;
    mutable std::mutex _mutex;
    std::condition_variable _changed;
    std::vector<Connection> _connections;  // guarded by _mutex
    bool _stop = false;                    // guarded by _mutex
    std::thread _thread;
};

// Forwards each connection it accepts on 127.0.0.1 to 127.0.0.1:`targetPort`
// and records every byte that the clients sent through it, until the object
// goes.
class RecordingRelay {
public:
    explicit RecordingRelay(uint16_t targetPort);
    ~RecordingRelay();
    RecordingRelay(const RecordingRelay&) = delete;
    RecordingRelay& operator=(const RecordingRelay&) = delete;

    uint16_t Port() const { return _listener.Port(); }
    // Everything the clients sent so far, connections one after another.
    std::string FromClients() const;

private:
    void relay(int client);

    uint16_t _targetPort;
    LoopbackListener _listener;
    mutable std::mutex _mutex;
    std::string _fromClients;  // guarded by _mutex
    bool _stop = false;        // guarded by _mutex
    std::thread _thread;
};
