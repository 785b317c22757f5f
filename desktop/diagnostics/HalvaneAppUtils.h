#pragma once
// Desktop helpers that reach the service's accounts.

#include <QString>

#include <memory>

class SimpleSmtpClient;

class HalvaneAppUtils {
public:
    // The mail client of the service mailbox (the password-reset mail's
    // settings; none of its own), owned by the caller. Null, with `error`
    // saying so, when the support mail is not configured.
    static std::unique_ptr<SimpleSmtpClient> CreateSmtpClientForSupportRequest(QString& error);
};
