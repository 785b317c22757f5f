/*
 * Fetches the version file on a timer and turns it into at most one upgrade dialog. checkForUpdate
 * starts a request, readBody gathers the answer in m_body, and requestFinished passes a complete
 * one to retrieveVersionText, which decides whether updateAvailable opens an offer. m_reply marks
 * the request in progress and is cleared when it finishes; m_oversized tells requestFinished that
 * readBody gave up on the body. The dialog's signals then lead to the installation or to the
 * program's exit.
 */
#include "UpdateManager.h"

#include "AccountSession.h"
#include "AppUtils.h"
#include "ConfigManager.h"
#include "DesktopIntervals.h"
#include "DesktopNetwork.h"
#include "UpgradeDlg.h"
#include "VekTrace.h"

#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

UpdateManager::UpdateManager(QWidget* mainWindow, AccountSession* session,
                             const QString& versionFileUrl)
    : m_mainWindow(mainWindow),
      m_session(session),
      m_http(new DesktopNetworkAccessManager(this)),
      m_versionFileUrl(versionFileUrl),
      m_firstCheck(new QTimer(this)),
      m_hourly(new QTimer(this)) {
    m_firstCheck->setSingleShot(true);
    connect(m_firstCheck, &QTimer::timeout, this, &UpdateManager::checkForUpdate);
    m_firstCheck->start(DesktopIntervalMs(DesktopInterval::OneMinute));
    connect(m_hourly, &QTimer::timeout, this, &UpdateManager::checkForUpdate);
    // Both timers start now, so checks fall at 1, 60 and 120 minutes, the second one 59 minutes
    // after the first.
    m_hourly->start(DesktopIntervalMs(DesktopInterval::OneHour));
}

UpdateManager::~UpdateManager() {
    if (m_reply) {
        // abort() emits finished() at once; disconnecting first keeps requestFinished from running
        // on an object being destroyed.
        m_reply->disconnect(this);
        m_reply->abort();
    }
    // The dialog may have no parent (offered while signed out).
    delete m_upgradeDlg.data();
}

UpgradeDlg* UpdateManager::CurrentDialog() const {
    return m_upgradeDlg.data();
}

void UpdateManager::checkForUpdate() {
    VEK_INFO("Update Manager hourly check for new version");
    // A request still running after an hour is dropped. abort() runs requestFinished before it
    // returns, which clears m_reply, so the state reset below belongs to the new request alone.
    if (m_reply)
        m_reply->abort();
    QNetworkProxy proxy;
    if (AppUtils::ConfigureQtHttpProxy(proxy, false))
        m_http->setProxy(proxy);
    const QUrl url(m_versionFileUrl);
    if (!DesktopNetwork::IsHttps(url)) {
        VEK_ERROR("Refused version file address %s", DesktopNetwork::TracedUrl(url).constData());
        return;
    }
    QNetworkRequest request(url);
    // A redirect is not followed: a 302 arrives as the answer itself, and requestFinished drops it
    // as not 200.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    m_body.clear();
    m_oversized = false;
    m_reply = m_http->get(request);
    connect(m_reply, &QNetworkReply::readyRead, this, &UpdateManager::readBody);
    connect(m_reply, &QNetworkReply::finished, this, &UpdateManager::requestFinished);
}

void UpdateManager::readBody() {
    if (!m_reply)
        return;
    m_body += m_reply->readAll();
    // A body of 65536 bytes passes, 65537 does not. The flag must be set before abort(), which
    // calls requestFinished synchronously, and it also keeps a second abort from happening.
    if (m_body.size() > kMaxVersionFileBytes && !m_oversized) {
        m_oversized = true;
        VEK_ERROR("Version file is larger than %d bytes", static_cast<int>(kMaxVersionFileBytes));
        m_reply->abort();
    }
}

void UpdateManager::requestFinished() {
    QNetworkReply* reply = qobject_cast<QNetworkReply*>(sender());
    if (reply == nullptr)
        return;
    // Deleted later because the reply is still emitting the signal that led here.
    reply->deleteLater();
    if (reply != m_reply)
        return;
    m_reply = nullptr;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Without any HTTP answer, such as a failed connection, the status is invalid and the error
    // check below handles it.
    if (!m_oversized && status.isValid() && status.toInt() != 200) {
        // An error page is no version file.
        VEK_ERROR("Version file not served: %d %s", status.toInt(),
                  reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute)
                      .toString()
                      .toUtf8()
                      .constData());
        return;
    }
    if (reply->error() != QNetworkReply::NoError || m_oversized) {
        VEK_ERROR("Http error %s", reply->errorString().toUtf8().constData());
        return;
    }
    m_body += reply->readAll();
    const QByteArray body = m_body;
    m_body.clear();
    retrieveVersionText(body);
}

void UpdateManager::retrieveVersionText(const QByteArray& body) {
    VEK_INFO("Processing received version text");
    // Text ends at the first NUL byte: "ab\0cd" is parsed as "ab".
    const int end = body.indexOf('\0');
    const QString text = QString::fromUtf8(end < 0 ? body : body.left(end));
    // Reset before parsing, so an unreadable file leaves 0 rather than the previous build.
    m_latestBuild = 0;
    VersionFile file;
    if (!VersionFile::Parse(text, file))
        return;
    m_latestBuild = file.latestBuild;
    // The package and its notes come over protected connections only: a
    // plain address could be swapped by anyone on the way.
    const QUrl download(file.downloadUrl);
    if (!DesktopNetwork::IsHttps(download)) {
        VEK_ERROR("Refused download address %s", DesktopNetwork::TracedUrl(download).constData());
        return;
    }
    const unsigned build = TheConfig != nullptr ? TheConfig->BuildNumber() : ConfigManager::kBuildNumber;
    const bool hides = TheConfig != nullptr && TheConfig->GetHidesUpdateNotifications();
    switch (DecideUpdate(file, build, hides)) {
    case UpdateDecision::Mandatory:
        updateAvailable(file.releaseNotesUrl, file.downloadUrl, true);
        break;
    case UpdateDecision::Optional:
        updateAvailable(file.releaseNotesUrl, file.downloadUrl, false);
        break;
    case UpdateDecision::OptionalHidden:
    case UpdateDecision::None:
        break;
    }
}

void UpdateManager::updateAvailable(const QString& releaseNotesUrl, const QString& downloadUrl,
                                    bool mandatory) {
    // Repeated here because this method is public and can be called without DecideUpdate; a
    // mandatory offer ignores the setting.
    if (!mandatory && TheConfig != nullptr && TheConfig->GetHidesUpdateNotifications())
        return;
    if (m_upgradeDlg) {
        // Destroyed with any download it started.
        m_upgradeDlg->setAttribute(Qt::WA_DeleteOnClose);
        m_upgradeDlg->close();
    }
    const bool signedIn = m_session != nullptr && m_session->IsLoggedIn();
    m_upgradeDlg = new UpgradeDlg(m_mainWindow, signedIn, releaseNotesUrl, downloadUrl, mandatory);
    connect(m_upgradeDlg, &UpgradeDlg::fileDownloaded, this, &UpdateManager::fileDownloaded);
    connect(m_upgradeDlg, &UpgradeDlg::exitRequested, this, &UpdateManager::exitRequested);
}
