#include "ClientConnection.h"

#include "NetworkProxy.h"
#include "SocketUtils.h"
#include "SocketUtilsWait.h"
#include "VekPortC.h"
#include "VekTrace.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <openssl/err.h>
#include <openssl/x509v3.h>

namespace {

// Common names are read into buffers of this size (at most 255 characters).
constexpr int kNameBufferSize = 256;

bool isIpv4Literal(const std::string& name) {
    in_addr address;
    return inet_pton(AF_INET, name.c_str(), &address) == 1;
}

std::string commonName(X509_NAME* name) {
    char buffer[kNameBufferSize] = {0};
    if (!name || X509_NAME_get_text_by_NID(name, NID_commonName, buffer, sizeof(buffer)) < 0)
        return std::string();
    return buffer;
}

std::string toLower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The certificate is issued for the name: its DNS names (or, for an address,
// its IP addresses), with wildcards and without regard to case, as TLS
// clients check them. An empty name never matches.
bool certificateMatchesName(X509* certificate, const std::string& name) {
    if (name.empty())
        return false;
    if (isIpv4Literal(name))
        return X509_check_ip_asc(certificate, name.c_str(), 0) == 1;
    return X509_check_host(certificate, name.data(), name.size(),
                           X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS, nullptr) == 1;
}

// Text for a handshake failure that left nothing in the library's queue.
std::string describeHandshakeFailure(int sslError, int systemError) {
    if (sslError == SSL_ERROR_SYSCALL && systemError != 0)
        return std::string("system error: ") + strerror(systemError);
    if (sslError == SSL_ERROR_SYSCALL || sslError == SSL_ERROR_ZERO_RETURN)
        return "connection closed by the server";
    return "TLS error " + std::to_string(sslError);
}

}  // namespace

ClientConnection::ClientConnection(int socket, const sockaddr_in& remoteAddress, bool connect,
                                   const std::string& expectedServerName, SSL_CTX* context,
                                   SSL_SESSION* cachedSession, bool useTls)
    : SslConnection(socket, remoteAddress, cachedSession),
      _connect(connect),
      _expectedServerName(expectedServerName),
      _context(context),
      _useTls(useTls) {}

bool ClientConnection::Connect(const sockaddr_in* remoteAddr, AbortCallback* callback,
                               unsigned long timeoutMilliSeconds) {
    VEK_ASSERT(remoteAddr);
    std::string description;
    if (remoteAddr)
        SocketUtilities::GetAddressAndPortString(description, *remoteAddr);

    if (_connect) {
        if (callback) {
            if (SocketUtilities::ConnectWithTimeout(_socket, remoteAddr, callback,
                                                    timeoutMilliSeconds, vek_connect) == -1)
                return false;
        } else if (vek_connect(_socket, reinterpret_cast<const sockaddr*>(remoteAddr),
                               sizeof(sockaddr_in)) == -1) {
            VEK_ERROR("Error in connect( %s ): %ld", description.c_str(),
                      static_cast<long>(errno));
            return false;
        }
        if (_context && _useTls && !StartTls(callback, timeoutMilliSeconds))
            return false;
    }
    VEK_DEBUG("Connection Established to (%s) %s", description.c_str(),
              _ssl ? "using TLS" : "without TLS");
    return true;
}

bool ClientConnection::StartTls(AbortCallback* callback, unsigned long timeoutMilliSeconds) {
    if (!SocketUtilities::SetSocketBlocking(_socket, false))
        VEK_WARNING("ClientConnection::doTlsHandshake: Unable to set non blocking state for the socket");
    bool accepted = doTlsHandshake(callback, timeoutMilliSeconds);
    if (accepted && !SocketUtilities::SetSocketBlocking(_socket, true)) {
        VEK_ERROR("ClientConnection::doTlsHandshake: Unable to set blocking state for the socket");
        accepted = false;
    }
    if (!accepted)
        closeSocketNow();  // nothing may travel on a connection that failed its checks
    return accepted;
}

bool ClientConnection::prepareTls() {
    if (!_context) {
        VEK_ERROR("Assertion failure <%s>", "NULL != _context");
        return false;
    }
    if (_ssl) {
        VEK_ERROR("Assertion failure <%s>", "NULL == _ssl");
        SSL_free(_ssl);
        _ssl = nullptr;
    }
    _ssl = SSL_new(_context);
    if (!_ssl) {
        VEK_ERROR("ClientConnection::doTlsHandshake - Error while allocating SSL construct");
        return false;
    }
    // Older protocols are broken; a context that allows them is overruled here.
    long minimum = SSL_get_min_proto_version(_ssl);
    if (minimum < TLS1_2_VERSION)  // 0: no minimum
        SSL_set_min_proto_version(_ssl, TLS1_2_VERSION);
    // Writes behave like send(): part of the bytes may go, and a retry after
    // "would block" may come from a moved buffer.
    SSL_set_mode(_ssl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);

    // The TLS library writes with plain write(): a connection the server has
    // dropped must not end the process with SIGPIPE.
    SocketUtilities::DisableSocketSigPipe(_socket);
    BIO* bio = BIO_new_socket(_socket, BIO_NOCLOSE);
    if (!bio) {
        VEK_ERROR("ClientConnection::doTlsHandshake - Error while allocating BIO");
        return false;
    }
    SSL_set_bio(_ssl, bio, bio);
    // Servers with several names choose their certificate by this one.
    if (!_expectedServerName.empty() && !isIpv4Literal(_expectedServerName))
        SSL_set_tlsext_host_name(_ssl, _expectedServerName.c_str());
    if (_cachedSession)
        SSL_set_session(_ssl, _cachedSession);
    return true;
}

bool ClientConnection::doTlsHandshake(AbortCallback* callback,
                                      unsigned long timeoutMilliSeconds) {
    if (callback && callback->MustAbort()) {
        VEK_DEBUG("doTlsHandshake(): MustAbort");
        return false;
    }
    const uint32_t deadline = _Port_GetMilliSeconds() + static_cast<uint32_t>(timeoutMilliSeconds);
    unsigned long step = kHandshakeStepMilliSeconds;
    if (callback)
        step = std::min<unsigned long>(step, callback->GetCheckIntervalInMilliSeconds());
    if (!prepareTls())
        return false;

    for (;;) {
        if (callback && callback->MustAbort()) {
            VEK_DEBUG("doTlsHandshake(): MustAbort");
            return false;
        }
        const uint32_t now = _Port_GetMilliSeconds();
        if (_Port_DeadlineReached(deadline, now)) {
            VEK_ERROR("doTlsHandshake(): The timeout of %ds has expired",
                      static_cast<int>(timeoutMilliSeconds / 1000));
            return false;
        }
        ERR_clear_error();
        errno = 0;
        int result = SSL_connect(_ssl);
        if (result == 1)
            break;
        int systemError = errno;
        int sslError = SSL_get_error(_ssl, result);
        if (sslError != SSL_ERROR_WANT_READ && sslError != SSL_ERROR_WANT_WRITE) {
            if (ERR_peek_error() == 0)
                VEK_ERROR("TLS Connection Establishment failed : %s",
                          describeHandshakeFailure(sslError, systemError).c_str());
            else
                traceTlsError();
            return false;
        }
        // Wait until the socket can make progress, no longer than one step
        // or the time that remains, so abort and deadline are seen in time.
        const unsigned long remaining = static_cast<uint32_t>(deadline - now);
        const short events = sslError == SSL_ERROR_WANT_READ ? vek_socket_wait::kReadReady
                                                             : vek_socket_wait::kWriteReady;
        short revents = 0;
        if (vek_socket_wait::waitForSocket(_socket, events, std::min(step, remaining), revents) <
            0) {
            VEK_ERROR("doTlsHandshake(): Error %d while waiting for the socket", errno);
            return false;
        }
    }

    const bool reused = SSL_session_reused(_ssl) == 1;
    VEK_DEBUG("ClientConnection::doTlsHandshake - Session %s", reused ? "Reused" : "NOT Reused");
    return checkPeerCertificate(reused);
}

bool ClientConnection::checkPeerCertificate(bool reused) {
    X509* certificate = SSL_get1_peer_certificate(_ssl);
    const long verifyResult = SSL_get_verify_result(_ssl);
    if (reused) {
        // A resumed session carries the certificate and verification result
        // of the handshake that made it. They are judged again, quietly, so a
        // session can never carry a connection to a server it was not made for.
        if (certificate) {
            _certInfo.issuer = commonName(X509_get_issuer_name(certificate));
            _certInfo.server = commonName(X509_get_subject_name(certificate));
        }
        bool accepted = certificate && verifyResult == X509_V_OK &&
                        certificateMatchesName(certificate, _expectedServerName);
        X509_free(certificate);
        if (!accepted)
            VEK_ERROR("TLS - Resumed session not made for %s", _expectedServerName.c_str());
        _certInfo.status = accepted ? CertInfo::kAccepted : CertInfo::kRejected;
        return accepted;
    }

    _certInfo.status = CertInfo::kAccepted;
    if (verifyResult != X509_V_OK) {
        VEK_ERROR("TLS - Certificate Verification Failed : %s",
                  X509_verify_cert_error_string(verifyResult));
        _certInfo.status = CertInfo::kRejected;
    }
    if (!certificate) {
        VEK_ERROR("TLS - Remote Peer Certificate Missing");
        _certInfo.status = CertInfo::kRejected;
        return false;
    }
    _certInfo.issuer = commonName(X509_get_issuer_name(certificate));
    _certInfo.server = commonName(X509_get_subject_name(certificate));
    VEK_DEBUG("TLS - Remote Peer Certificate Name : %s", _certInfo.server.c_str());
    if (!certificateMatchesName(certificate, _expectedServerName)) {
        VEK_ERROR("TLS - Remote Peer Certificate Name Mismatch - expected %s - got %s",
                  _expectedServerName.c_str(), toLower(_certInfo.server).c_str());
        _certInfo.status = CertInfo::kRejected;
    }
    X509_free(certificate);
    return _certInfo.status == CertInfo::kAccepted;
}
