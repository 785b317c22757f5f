#pragma once
// Every QNetworkAccessManager of the desktop is made here, so that all its
// HTTPS (web views, downloads, the update check) trusts the same
// authorities: the system's trust store and the configured trusted CA file,
// with TLS 1.2 or later.

#include <QNetworkAccessManager>
#include <QSslConfiguration>
#include <QUrl>

class DesktopNetworkAccessManager : public QNetworkAccessManager {
    Q_OBJECT
public:
    explicit DesktopNetworkAccessManager(QObject* parent = nullptr);

    // The TLS settings each request gets.
    const QSslConfiguration& SslConfiguration() const { return _ssl; }

protected:
    QNetworkReply* createRequest(Operation op, const QNetworkRequest& request,
                                 QIODevice* outgoingData) override;

private:
    QSslConfiguration _ssl;
};

namespace DesktopNetwork {

// The TLS settings of the desktop: system authorities plus the trusted CA
// file of the configuration (when TheConfig exists and the file reads).
QSslConfiguration TrustedSslConfiguration();

// Whether the address is fetched over a protected connection.
bool IsHttps(const QUrl& url);
// The address for a trace: without a user name or password.
QByteArray TracedUrl(const QUrl& url);

}  // namespace DesktopNetwork
