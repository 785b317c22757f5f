#pragma once
// Keeps the program up to date: a minute after it is made and then every
// hour it fetches the update server's version file over HTTPS (the body
// whole, up to 64 KiB, read only from a 200 answer), decides between no
// offer, an optional one (unless the user hides those) and a mandatory one,
// and opens the upgrade dialog for an offer; a new offer replaces the
// previous dialog and any download it started. The downloaded package goes
// to the installation (fileDownloaded, UpdateInstall.cpp): its signature is
// checked, its Contents tree staged beside the installed one, checked, and
// swapped in by renaming; the application then restarts through the new
// tree's relauncher.

#include "VersionFile.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class AccountSession;
class QNetworkAccessManager;
class QNetworkReply;
class QTimer;
class QWidget;
class UpgradeDlg;

class UpdateManager : public QObject {
    Q_OBJECT
public:
    // The largest version file read.
    static constexpr qint64 kMaxVersionFileBytes = 64 * 1024;

    // `mainWindow` parents the offer of a signed-in user (`session`).
    UpdateManager(QWidget* mainWindow, AccountSession* session, const QString& versionFileUrl);
    ~UpdateManager() override;

    // The VER value of the last version file read (0 before one and while
    // one is read).
    unsigned LatestBuild() const { return m_latestBuild; }
    // The offer on screen or waiting for its release notes (none before).
    UpgradeDlg* CurrentDialog() const;
    // The schedule's two timers: the first check and the hourly one.
    const QTimer* FirstCheckTimer() const { return m_firstCheck; }
    const QTimer* HourlyTimer() const { return m_hourly; }

    // Opens the offer (nothing for an optional one the user hides).
    void updateAvailable(const QString& releaseNotesUrl, const QString& downloadUrl, bool mandatory);
    // Judges a whole version file as the answer's body.
    void retrieveVersionText(const QByteArray& body);

    // Test builds only: the public key the packages are verified with, and
    // the install root (instead of the running program's); empty for the
    // real ones.
    static void SetPublicKeyFileForTest(const QString& path);
    static void SetInstallRootForTest(const QString& path);
    // Called right after the first step that moves the installed tree away
    // (a test ends the process there, as a kill would).
    static void SetAfterFirstSwapStepForTest(std::function<void()> hook);

signals:
    void shutdownForUpgrade();
    // The user ended the program rather than take a mandatory update.
    void exitRequested();
    void restartUi(bool resetDb);

public slots:
    void checkForUpdate();
    void requestFinished();
    // The downloaded package, handed to the installation.
    void fileDownloaded(const QString& downloadedFilePath);

private:
    void readBody();
    // The failure message with its reason line, then the shutdown.
    void giveUp(const char* reason);

    QWidget* m_mainWindow;
    AccountSession* m_session;
    QNetworkAccessManager* m_http;
    QString m_versionFileUrl;
    unsigned m_latestBuild = 0;
    QPointer<UpgradeDlg> m_upgradeDlg;
    QPointer<QNetworkReply> m_reply;
    QByteArray m_body;
    bool m_oversized = false;
    QTimer* m_firstCheck;
    QTimer* m_hourly;
};
