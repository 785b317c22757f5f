#pragma once
// A connection with an optional TLS layer under the same transfer operations.
// Until a handshake creates the TLS object, the plain socket calls are used.

#include "Connection.h"

#include <openssl/ssl.h>
#include <string>

// The peer certificate as seen by the last handshake. Client connections fill
// status, issuer and server; the other members stay empty.
struct CertInfo {
    enum Status : int { kAccepted = 0, kRejected = 1 };

    // Rejected until a handshake has accepted a certificate: a connection
    // without TLS has no certificate to trust.
    int status = kRejected;
    bool chain = false;
    std::string issuer;  // common name of the issuer
    std::string server;  // common name of the subject
    int validityStart = 0;
    int validityEnd = 0;
    std::string protocol;
    std::string cipher;
    std::string mac;
    std::string compression;
};

class SslConnection : public Connection {
public:
    // Takes over the caller's reference to `cachedSession` (may be null).
    SslConnection(int socket, const sockaddr_in& remoteAddress, SSL_SESSION* cachedSession);
    // Frees the TLS object without sending a close alert; the socket itself
    // is closed by ~Connection.
    ~SslConnection() override;

    ssize_t Recv(void* buffer, size_t size) override;
    ssize_t Send(const void* data, size_t length) override;
    // Ready at once for reading while decrypted bytes wait in the TLS layer.
    int Select(bool read, unsigned long milliSeconds) override;

    // True once a handshake has completed on this connection.
    bool IsTls() const;
    const CertInfo& GetCertInfo() const { return _certInfo; }
    // A new reference to the current TLS session, owned by the caller, to
    // offer to the next connection; null without one. With TLS 1.3 the
    // resumable session arrives after the handshake, with the first read.
    SSL_SESSION* GetSession() const;

    // Reports the TLS library's error queue (its oldest line), then clears it.
    void traceTlsError();

protected:
    // The result of a failed SSL_read/SSL_write as a socket call would give it.
    ssize_t tlsFailure(int result, const char* operation);

    SSL* _ssl = nullptr;
    SSL_SESSION* _cachedSession;
    CertInfo _certInfo;
};

// Line printer handed to the TLS library: one trace record per call. Returns
// 0, which ends the printing after the first line.
int TraceTlsError(const char* line, size_t length, void* userData);
