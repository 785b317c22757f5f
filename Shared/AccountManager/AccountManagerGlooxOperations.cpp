// The password change and the account removal (in-band registration on the
// account connection), and the password-reset request, which is a mail to the
// service's reset mailbox rather than an XMPP exchange.

#include "AccountManagerGlooxImpl.h"

#include "ConfigManager.h"
#include "SimpleSmtpClient.h"
#include "VekTrace.h"

#include <openssl/ssl.h>

#include <memory>

void AccountManagerGlooxImpl::ChangePassword(const std::string& newPassword) {
    if (!connectionCheck())
        return;
    _pendingOperation = OperationChangingPassword;
    _registration->changePassword(_client->username(), newPassword);
}

void AccountManagerGlooxImpl::DeleteAccount() {
    if (!connectionCheck())
        return;
    _pendingOperation = OperationDeletingAccount;
    _registration->removeAccount();
}

namespace {

struct SslContextDeleter {
    void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};

// The authorities the configuration trusts, TLS 1.2 at least; the client
// connection checks the server's name against its certificate.
std::unique_ptr<SSL_CTX, SslContextDeleter> resetMailTlsContext() {
    std::unique_ptr<SSL_CTX, SslContextDeleter> context(SSL_CTX_new(TLS_client_method()));
    if (!context || !SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION) ||
        SSL_CTX_load_verify_locations(context.get(),
                                      TheConfig->GetTrustedCAsFile().ToStdString().c_str(),
                                      nullptr) != 1)
        return nullptr;
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
    return context;
}

// 0 when the server took the request.
int sendResetMail(const std::string& screenName) {
    const XmppServerConfig& server = TheConfig->GetXmlDefaults().CommonConfig.XmppServer;
    VekUtf8String mailPassword;
    TheConfig->GetPasswordResetMailPassword(mailPassword);
    if (server.ResetMailHost.empty() || server.ResetMailPort == 0 ||
        server.ResetMailbox.empty() || server.Domain.empty() || mailPassword.ToStdString().empty()) {
        VEK_ERROR("ResetPassword: the password-reset mail account is not configured");
        return -1;
    }
    auto context = resetMailTlsContext();
    if (!context) {
        VEK_ERROR("ResetPassword: no TLS context for the mail server");
        return -1;
    }
    SimpleSmtpClient client(server.ResetMailHost, server.ResetMailPort, server.ResetMailbox,
                            mailPassword.ToStdString(), context.get(),
                            server.ResetMailStartTls ? SimpleSmtpClient::kStartTls
                                                     : SimpleSmtpClient::kImplicitTls);
    SimpleSmtpMessage message;
    message.recipient = server.ResetMailbox;
    message.sender = server.ResetMailbox;
    message.subject = "PASSWORD REQUEST";
    message.text = "JID: " + screenName + "@" + server.Domain + "\r\n";
    message.plainAscii = true;
    return client.SendMessage(message);
}

}  // namespace

// Needs no account connection: the answer is the disconnected signal.
void AccountManagerGlooxImpl::ResetPassword(const std::string& screenName) {
    VEK_INFO("ResetPassword");
    if (sendResetMail(screenName) != 0) {
        VEK_ERROR("ResetPassword failed");
        _callbacks.Disconnected(PasswordResetFailed);
        return;
    }
    _callbacks.Disconnected(PasswordResetSent);
}
