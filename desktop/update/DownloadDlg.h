#pragma once
// Downloads one file over HTTPS into the user's private download folder
// ($XDG_CACHE_HOME/HalvaneMedia/downloads, 0700, ours) and shows the
// progress with a cancel button. The owner learns the outcome from exactly
// one signal: the finished file's path, a failure (also for a failure found
// while constructing, sent from the event loop once the owner could
// connect), or the user's cancellation. Redirects are not followed, only a
// 200 answer is taken, authentication is never answered, the URL's query
// is not sent. A downloaded file is not opened here.

#include <QFile>
#include <QPointer>
#include <QProgressDialog>
#include <QString>
#include <QUrl>

#include <memory>

class QAuthenticator;
class QNetworkAccessManager;
class QNetworkReply;

class DownloadDlg : public QProgressDialog {
    Q_OBJECT
public:
    DownloadDlg(QWidget* parent, const QUrl& url);
    // Stops a running download without any signal; its partial file goes.
    ~DownloadDlg() override;

    // The private download folder, created (0700) when missing; false
    // (traced) when it cannot be made or is not a folder of this user's.
    static bool PrivateFolder(QString& folder);
    // The target path of the download (empty when none could be derived).
    const QString& FileName() const { return m_fileName; }

signals:
    void downloadCanceled();
    void downloadFailed();
    void fileDownloaded(QString fileName);

public slots:
    void cancelDownload();
    void httpRequestFinished();
    void readResponseHeader();
    void updateDataReadProgress(qint64 bytesRead, qint64 totalBytes);
    void slotAuthenticationRequired(QNetworkReply* reply, QAuthenticator* authenticator);

private:
    bool start(const QUrl& url);
    // Ends the download early: no further progress or completion counts.
    // The request is aborted at once, or from the event loop when the
    // network manager is still inside its own signal.
    void stop(bool abortNow = true);
    void removeFile();
    // Tells the owner of a failure found before any request was made.
    void failLater();
    // Sends downloadFailed() unless an outcome was sent already.
    void failed();
    void writeBody();

    QNetworkAccessManager* m_http;
    std::unique_ptr<QFile> m_file;
    QString m_fileName;
    QPointer<QNetworkReply> m_reply;
    bool m_cancelled = false;
    // One outcome signal per download.
    bool m_ended = false;
};
