/*
 * Builds the mail client for the configured mailbox. Create reads the settings and the password,
 * stops when one is missing, then has tlsContext make a verifying TLS context and moves it into
 * the new client. Failures come back as null with the reason in the error string.
 */
#include "ServiceMail.h"

#include "AccountSettings.h"
#include "VekString.h"

#include <string>

namespace {

ServiceMailTlsContext tlsContext() {
    const std::string authorities = AccountSettings::Current().TrustedAuthoritiesFile().ToStdString();
    ServiceMailTlsContext tls{
        std::unique_ptr<SSL_CTX, ServiceMailTlsContext::Free>(SSL_CTX_new(TLS_client_method()))};
    // The null test comes first because the later calls need a context. When a step fails, the
    // unique_ptr frees the context on return and Create sees an empty result.
    if (!tls.context || !SSL_CTX_set_min_proto_version(tls.context.get(), TLS1_2_VERSION) ||
        SSL_CTX_load_verify_locations(tls.context.get(), authorities.c_str(), nullptr) != 1)
        return {};
    // The client connection checks the server's name against its certificate.
    SSL_CTX_set_verify(tls.context.get(), SSL_VERIFY_PEER, nullptr);
    return tls;
}

}  // namespace

// The TLS base is declared first, so it is built before SimpleSmtpClient receives the raw pointer
// and destroyed after it. With the bases swapped, context.get() would read a member not yet
// constructed.
ServiceMailClient::ServiceMailClient(ServiceMailTlsContext tls, const std::string& host, int port,
                                     const std::string& mailbox, const std::string& password,
                                     TlsMode mode)
    : ServiceMailTlsContext(std::move(tls)),
      SimpleSmtpClient(host, port, mailbox, password, context.get(), mode) {}

std::string ServiceMailClient::Mailbox() {
    return AccountSettings::Current().XmppService().resetMailbox;
}

std::unique_ptr<ServiceMailClient> ServiceMailClient::Create(std::string& error) {
    const AccountSettings& settings = AccountSettings::Current();
    const XmppServiceSettings server = settings.XmppService();
    VekUtf8String password;
    settings.PasswordResetMailPassword(password);
    if (server.resetMailHost.empty() || server.resetMailPort == 0 ||
        server.resetMailbox.empty() || password.ToStdString().empty()) {
        error = "mail host, port, mailbox or its password missing";
        return nullptr;
    }
    ServiceMailTlsContext tls = tlsContext();
    if (!tls.context) {
        error = "no TLS context for the mail server";
        return nullptr;
    }
    // The constructor is private, so std::make_unique could not reach it.
    return std::unique_ptr<ServiceMailClient>(new ServiceMailClient(
        std::move(tls), server.resetMailHost, server.resetMailPort, server.resetMailbox,
        password.ToStdString(),
        server.resetMailStartTls ? SimpleSmtpClient::kStartTls : SimpleSmtpClient::kImplicitTls));
}
