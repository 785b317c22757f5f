/*
 * Builds one TLS configuration and puts it on the requests of the desktop's network manager. The
 * manager takes the configuration once, when it is constructed, and its createRequest override
 * copies it into each outgoing request. Two small helpers judge and print addresses.
 */
#include "DesktopNetwork.h"

#include "ConfigManager.h"
#include "VekTrace.h"

#include <QNetworkRequest>
#include <QSslCertificate>

namespace DesktopNetwork {

QSslConfiguration TrustedSslConfiguration() {
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    QList<QSslCertificate> authorities = QSslConfiguration::systemCaCertificates();
    if (TheConfig != nullptr && !TheConfig->GetTrustedCAsFile().IsEmpty()) {
        const QString file = QString::fromUtf8(TheConfig->GetTrustedCAsFile().GetText());
        const QList<QSslCertificate> own = QSslCertificate::fromPath(file, QSsl::Pem);
        if (own.isEmpty())
            VEK_DEBUG("No trusted CA certificate read from %s", file.toUtf8().constData());
        authorities += own;
    }
    // This call replaces the whole list, so the system authorities must be in it beside the
    // configured ones. When the file gives nothing, the system's alone remain.
    ssl.setCaCertificates(authorities);
    ssl.setProtocol(QSsl::TlsV1_2OrLater);
    ssl.setPeerVerifyMode(QSslSocket::VerifyPeer);
    return ssl;
}

bool IsHttps(const QUrl& url) {
    return url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
}

QByteArray TracedUrl(const QUrl& url) {
    return url.toString(QUrl::RemoveUserInfo).toUtf8();
}

}  // namespace DesktopNetwork

DesktopNetworkAccessManager::DesktopNetworkAccessManager(QObject* parent)
    : QNetworkAccessManager(parent), _ssl(DesktopNetwork::TrustedSslConfiguration()) {}

QNetworkReply* DesktopNetworkAccessManager::createRequest(Operation op,
                                                          const QNetworkRequest& request,
                                                          QIODevice* outgoingData) {
    // The caller's request is const, so a copy carries the settings. Its headers and attributes
    // stay; a TLS configuration the caller set is overwritten.
    QNetworkRequest secured(request);
    secured.setSslConfiguration(_ssl);
    return QNetworkAccessManager::createRequest(op, secured, outgoingData);
}
