#include "DownloadDlg.h"

#include "AppUtils.h"
#include "ConfigPlatform.h"
#include "DesktopMessageBox.h"
#include "DesktopNetwork.h"
#include "VekTrace.h"

#include <QAuthenticator>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kDownloadsFolder[] = "/HalvaneMedia/downloads";

QString errnoText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// The last component of the URL's path when it is a plain file name.
QString plainFileName(const QUrl& url) {
    const QString name = url.fileName();
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") ||
        name.contains(QLatin1Char('/')) || name.contains(QChar(0)))
        return QString();
    return name;
}

}  // namespace

bool DownloadDlg::PrivateFolder(QString& folder) {
    std::string base;
    int error = 0;
    if (!ConfigPlatform::UserCacheFolder(base, error)) {
        VEK_ERROR("No cache folder for downloads (%d)", error);
        return false;
    }
    const std::string path = base + kDownloadsFolder;
    error = ConfigPlatform::CreatePrivateFolder(path);
    struct stat st;
    if (error != 0 || lstat(path.c_str(), &st) != 0) {
        VEK_ERROR("Cannot create download folder %s (%d)", path.c_str(), error != 0 ? error : errno);
        return false;
    }
    // Somebody else's folder, or a link to one, is never written into.
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
        VEK_ERROR("Download folder %s is not a folder of this user", path.c_str());
        return false;
    }
    if ((st.st_mode & 077) != 0 && chmod(path.c_str(), 0700) != 0) {
        VEK_ERROR("Cannot make download folder %s private (%d)", path.c_str(), errno);
        return false;
    }
    folder = QString::fromStdString(path);
    return true;
}

DownloadDlg::DownloadDlg(QWidget* parent, const QUrl& url)
    : QProgressDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint),
      m_http(new DesktopNetworkAccessManager(this)) {
    connect(m_http, &QNetworkAccessManager::authenticationRequired, this,
            &DownloadDlg::slotAuthenticationRequired);
    connect(this, &QProgressDialog::canceled, this, &DownloadDlg::cancelDownload);
    setWindowTitle(tr("Halvane Media"));
    setLabelText(tr("Downloading update"));
    setCancelButtonText(tr("Cancel download"));
    if (!start(url))
        failLater();
}

DownloadDlg::~DownloadDlg() {
    disconnect(this, nullptr, nullptr, nullptr);
    m_cancelled = true;
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
    }
    if (m_file)
        removeFile();
    close();
}

bool DownloadDlg::start(const QUrl& url) {
    // Whoever is on the way must not be able to hand over another package.
    if (!DesktopNetwork::IsHttps(url)) {
        VEK_ERROR("Refused download address %s", DesktopNetwork::TracedUrl(url).constData());
        return false;
    }
    const QString name = plainFileName(url);
    if (name.isEmpty()) {
        VEK_ERROR("URL does not contain valid filename");
        return false;
    }
    QString folder;
    if (!PrivateFolder(folder))
        return false;
    m_fileName = folder + QLatin1Char('/') + name;
    const QByteArray path = m_fileName.toLocal8Bit();
    // Only inside the private folder: an older file of the name is replaced
    // by a new one that nothing else can have opened or linked.
    if (unlink(path.constData()) != 0 && errno != ENOENT)
        VEK_WARNING("Cannot remove the older %s (%d)", path.constData(), errno);
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    auto file = std::make_unique<QFile>();
    if (fd < 0 || !file->open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        const QString reason = fd < 0 ? errnoText(errno) : file->errorString();
        if (fd >= 0)
            ::close(fd);
        DesktopMessageBox::Information(
            this, tr("Unable to save the file: %1, error: %2").arg(m_fileName, reason));
        return false;
    }
    m_file = std::move(file);

    QNetworkProxy proxy;
    if (AppUtils::ConfigureQtHttpProxy(proxy, false))
        m_http->setProxy(proxy);
    QNetworkRequest request(url.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    m_reply = m_http->get(request);
    connect(m_reply, &QNetworkReply::metaDataChanged, this, &DownloadDlg::readResponseHeader);
    connect(m_reply, &QNetworkReply::readyRead, this, &DownloadDlg::writeBody);
    connect(m_reply, &QNetworkReply::downloadProgress, this, &DownloadDlg::updateDataReadProgress);
    connect(m_reply, &QNetworkReply::finished, this, &DownloadDlg::httpRequestFinished);
    // Shown by the progress dialog's own rule once the download lasts.
    setValue(0);
    return true;
}

void DownloadDlg::failLater() {
    QMetaObject::invokeMethod(this, &DownloadDlg::failed, Qt::QueuedConnection);
}

void DownloadDlg::failed() {
    if (m_ended)
        return;
    m_ended = true;
    emit downloadFailed();
}

void DownloadDlg::stop(bool abortNow) {
    m_cancelled = true;
    reset();
    hide();
    if (!m_reply)
        return;
    if (abortNow) {
        m_reply->abort();
        return;
    }
    // An answer the manager already failed ends by itself (its body is
    // read and dropped); aborting it as well would fail it twice.
    QPointer<QNetworkReply> reply = m_reply;
    QMetaObject::invokeMethod(
        this,
        [reply] {
            if (reply && reply->isRunning() && reply->error() == QNetworkReply::NoError)
                reply->abort();
        },
        Qt::QueuedConnection);
}

void DownloadDlg::removeFile() {
    if (m_file) {
        m_file->close();
        m_file.reset();
    }
    if (!m_fileName.isEmpty())
        QFile::remove(m_fileName);
}

void DownloadDlg::cancelDownload() {
    if (m_ended)
        return;
    stop();
    m_ended = true;
    emit downloadCanceled();
}

void DownloadDlg::readResponseHeader() {
    if (m_cancelled || !m_reply)
        return;
    const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid() || status.toInt() == 200)
        return;
    const QString reason = m_reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    // The manager is still judging this answer: the request ends from the
    // event loop.
    stop(false);
    removeFile();
    DesktopMessageBox::Show(this, {MessageKind::Critical, DesktopMessageBox::DefaultTitle(),
                                   tr("Download failed: %1").arg(reason), QMessageBox::Ok});
    failed();
}

void DownloadDlg::writeBody() {
    if (!m_reply)
        return;
    const QByteArray data = m_reply->readAll();
    if (m_cancelled || !m_file)
        return;
    if (m_file->write(data) == data.size()) {
        // Qt spaces its own progress reports out: a body that arrives at
        // once and then waits would show nothing, so what is written counts.
        const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
        updateDataReadProgress(m_file->pos(), length.isValid() ? length.toLongLong() : -1);
        return;
    }
    const QString reason = m_file->errorString();
    stop();
    DesktopMessageBox::Information(this, tr("Download failed: %1").arg(reason));
    failed();
}

void DownloadDlg::updateDataReadProgress(qint64 bytesRead, qint64 totalBytes) {
    if (m_cancelled)
        return;
    if (totalBytes < 0) {
        // Unknown length: the bar shows that it is busy.
        setRange(0, 0);
        return;
    }
    while (totalBytes > INT_MAX) {
        totalBytes >>= 10;
        bytesRead >>= 10;
    }
    setMaximum(static_cast<int>(totalBytes));
    setValue(static_cast<int>(bytesRead));
}

void DownloadDlg::slotAuthenticationRequired(QNetworkReply* reply, QAuthenticator*) {
    // No credentials are ever given: the answer ends the download.
    VEK_ERROR("Authentication required by host %s", reply->url().host().toUtf8().constData());
    if (reply != m_reply || m_cancelled)
        return;
    stop(false);
    removeFile();
    failed();
}

void DownloadDlg::httpRequestFinished() {
    if (!m_reply)
        return;
    QNetworkReply* reply = m_reply;
    m_reply = nullptr;
    reply->deleteLater();
    if (m_cancelled) {
        removeFile();
        reset();
        hide();
        return;
    }
    if (reply->error() == QNetworkReply::NoError) {
        // Whatever arrived after the last readyRead.
        m_reply = reply;
        readResponseHeader();
        writeBody();
        m_reply = nullptr;
        if (m_cancelled) {
            removeFile();
            return;
        }
    }
    reset();
    hide();
    if (reply->error() != QNetworkReply::NoError) {
        removeFile();
        DesktopMessageBox::Information(this, tr("Download failed: %1").arg(reply->errorString()));
        failed();
        return;
    }
    // Writes are buffered: the last of them fail only here (a full disk),
    // and a cut-short package must not be handed on as downloaded.
    if (!m_file->flush()) {
        const QString reason = m_file->errorString();
        removeFile();
        DesktopMessageBox::Information(this, tr("Download failed: %1").arg(reason));
        failed();
        return;
    }
    m_file->close();
    m_file.reset();
    m_ended = true;
    emit fileDownloaded(m_fileName);
}
