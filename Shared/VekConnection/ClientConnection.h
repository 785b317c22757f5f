#pragma once
// The outgoing connection: connects its socket within a time-out (through the
// network proxy when one is enabled), then, on a TLS connection, runs the
// handshake on the caller's TLS context and checks the server certificate:
// the chain must verify against the context's trusted authorities and the
// certificate must be issued for the expected server name. TLS 1.2 is the
// oldest protocol accepted, whatever the context allows.

#include "SslConnection.h"

#include <string>

class AbortCallback;

class ClientConnection : public SslConnection {
public:
    // Longest single wait of the handshake between two polls of the abort
    // callback and the deadline (shorter when the callback asks for it).
    static constexpr unsigned long kHandshakeStepMilliSeconds = 5000;

    // `connect` false: the socket is connected already, and Connect neither
    // connects nor runs a handshake. The TLS context is borrowed and must
    // outlive the object; `cachedSession` (may be null) is taken over.
    ClientConnection(int socket, const sockaddr_in& remoteAddress, bool connect,
                     const std::string& expectedServerName, SSL_CTX* context,
                     SSL_SESSION* cachedSession, bool useTls);

    // Connects the socket (with a callback: within the time-out, polling the
    // callback; without one: a plain blocking connect), then, with a context
    // and TLS on, runs the handshake within the same time-out once more. A
    // failed handshake closes the socket at once; a failed TCP connect leaves
    // it to the destructor.
    bool Connect(const sockaddr_in* remoteAddr, AbortCallback* callback,
                 unsigned long timeoutMilliSeconds);

    // Runs the TLS handshake on the connected socket now, as Connect does
    // after connecting; for protocols that switch to TLS in the middle of a
    // plain exchange. Needs the context given at construction.
    bool StartTls(AbortCallback* callback, unsigned long timeoutMilliSeconds);

protected:
    // The handshake on a non-blocking socket, waiting for readiness between
    // steps, then the certificate checks. True when the certificate is accepted.
    bool doTlsHandshake(AbortCallback* callback, unsigned long timeoutMilliSeconds);

private:
    bool prepareTls();
    // Records the certificate's names and judges it; true when accepted.
    bool checkPeerCertificate(bool reused);

    bool _connect;
    std::string _expectedServerName;
    SSL_CTX* _context;
    bool _useTls;
};
