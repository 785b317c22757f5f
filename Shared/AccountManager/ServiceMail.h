#pragma once
// The service's own mailbox as a sender: the mail host, port, TLS mode and
// mailbox address of the configuration file, the mailbox's password from the
// secure store ("Password Reset Mail Password"), and a TLS context that
// trusts the configuration's authorities (TLS 1.2 at least, verified).
// The password-reset request and the support request both send through it.

#include "SimpleSmtpClient.h"

#include <openssl/ssl.h>

#include <memory>
#include <string>

struct ServiceMailTlsContext {
    struct Free {
        void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
    };
    std::unique_ptr<SSL_CTX, Free> context;
};

// A mail client that owns its TLS context.
class ServiceMailClient : private ServiceMailTlsContext, public SimpleSmtpClient {
public:
    // The client, or null with `error` saying what is missing.
    static std::unique_ptr<ServiceMailClient> Create(std::string& error);

    // The configured mailbox address (empty when not configured).
    static std::string Mailbox();

private:
    ServiceMailClient(ServiceMailTlsContext tls, const std::string& host, int port,
                      const std::string& mailbox, const std::string& password, TlsMode mode);
};
