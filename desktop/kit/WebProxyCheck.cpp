/*
 * Sends one HTTP request through the configured proxy and turns the outcome into a yes or no.
 * Request() starts it and then pumps events itself, since the finished and timeout slots can only
 * run from that loop. Both slots end the wait through _done, and whichever comes first decides;
 * the later one finds _done set and changes nothing.
 */
#include "WebProxyCheck.h"

#include "AppUtils.h"
#include "ConfigManager.h"
#include "DesktopIntervals.h"
#include "DesktopNetwork.h"
#include "VekTrace.h"

#include <QCoreApplication>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QThread>
#include <QTimer>
#include <QUrl>

namespace {

constexpr int kStepMs = 100;

QUrl probeUrl() {
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    if (TheConfig != nullptr) {
        const DesktopConfigClass& desktop = TheConfig->GetXmlDefaults().DesktopConfig;
        url.setHost(QString::fromStdString(desktop.OutsideProbeHost));
        url.setPort(desktop.OutsideProbePort);
    }
    url.setPath(QStringLiteral("/"));
    return url;
}

}  // namespace

WebProxyCheck::WebProxyCheck() : _http(new DesktopNetworkAccessManager(this)) {
    // proxy() returns a copy, so the filled-in proxy has to be set back on the manager.
    QNetworkProxy proxy = _http->proxy();
    AppUtils::ConfigureQtHttpProxy(proxy, false);
    _http->setProxy(proxy);
}

WebProxyCheck::~WebProxyCheck() {
    if (_reply)
        _reply->abort();
}

bool WebProxyCheck::Request() {
    if (!_done && !_reply) {
        QNetworkRequest request(probeUrl());
        // A redirect is already an answer; following it would make the result depend on another
        // host.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             QNetworkRequest::ManualRedirectPolicy);
        _reply = _http->get(request);
        connect(_reply, &QNetworkReply::finished, this, &WebProxyCheck::finished);
        QTimer::singleShot(DesktopIntervalMs(DesktopInterval::ProbeLimit), this,
                           &WebProxyCheck::onTimeout);
    }
    while (!_done) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        if (!_done)
            QThread::msleep(kStepMs);
    }
    VEK_DEBUG("%s: _result=%d", "WebProxyCheck::Request", _result);
    return _result;
}

// An exchange completed when the answer has a status line; the proxy's 407
// means it refused the credentials, which is a failure.
void WebProxyCheck::finished() {
    QNetworkReply* reply = _reply;
    if (reply == nullptr)
        return;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // A 404 or 502 has a status and counts as success; a refused connection has none, so the
    // status is invalid and the check fails.
    const bool refused = reply->error() == QNetworkReply::ProxyAuthenticationRequiredError ||
                         status.toInt() == 407;
    VEK_DEBUG("WebProxyCheck: status %d, network error %d", status.toInt(),
              static_cast<int>(reply->error()));
    doneSlot(!status.isValid() || refused);
    reply->deleteLater();
}

void WebProxyCheck::doneSlot(bool error) {
    if (_done)
        return;
    VEK_DEBUG("%s: error=%d", "WebProxyCheck::doneSlot", error);
    _result = !error;
    _done = true;
}

void WebProxyCheck::onTimeout() {
    if (_done)
        return;
    // Set before abort(), which emits finished at once: doneSlot() then returns early and _result
    // stays false.
    _done = true;
    VEK_DEBUG("%s _done=%d", "WebProxyCheck::onTimeout", _done);
    if (_reply)
        _reply->abort();
}
