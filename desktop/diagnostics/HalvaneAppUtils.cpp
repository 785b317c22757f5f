/*
 * Hands out the service mailbox's mail client as a plain SMTP client for support requests, and
 * turns a failed creation into a traced reason and a readable error.
 */
#include "HalvaneAppUtils.h"

#include "ServiceMail.h"
#include "VekTrace.h"

std::unique_ptr<SimpleSmtpClient> HalvaneAppUtils::CreateSmtpClientForSupportRequest(
    QString& error) {
    std::string reason;
    std::unique_ptr<ServiceMailClient> client = ServiceMailClient::Create(reason);
    if (!client) {
        VEK_ERROR("Support mail: %s", reason.c_str());
        error = QStringLiteral("The support mail is not configured (%1)")
                    .arg(QString::fromStdString(reason));
    }
    return client;
}
