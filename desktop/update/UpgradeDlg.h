#pragma once
// The offer of a new version: the release notes in a web view, a question,
// and two buttons. "Upgrade" hides the dialog and downloads the package
// (its path goes on through fileDownloaded to the installation); the second
// button cancels an optional offer and ends the program for a mandatory
// one, whose offer comes back when its download is cancelled or fails. An
// optional offer carries the box that switches later optional offers off.
// When the install tree cannot be written by this user the only way is a
// fresh install from the download page, which the question says.
//
// The dialog shows itself once its release notes have loaded (and not when
// that fails); without a release-notes address it shows a short note.

#include "ui_UpgradeDlg.h"

#include <QDialog>
#include <QString>
#include <QUrl>

#include <memory>

class DownloadDlg;
class QPushButton;
class WebView;

class UpgradeDlg : public QDialog, public Ui::UpgradeDlg {
    Q_OBJECT
public:
    // `parent` (the main window) is brought to the front for a signed-in
    // user and parents the dialog then, and the download always.
    UpgradeDlg(QWidget* parent, bool signedIn, const QString& releaseNotesUrl,
               const QString& downloadUrl, bool mandatory);
    ~UpgradeDlg() override;

    // Whether this user can replace the program's install tree at `root`:
    // a folder of the user's own that the user may write.
    static bool IsInstallTreeWritable(const QString& root);

    WebView* ui_textBrowser = nullptr;
    QPushButton* OkButton() const { return m_okButton; }
    QPushButton* CancelButton() const { return m_cancelButton; }
    // The download of the accepted offer (none before).
    DownloadDlg* Download() const { return m_download.get(); }

signals:
    void fileDownloaded(const QString& downloadedFilePath);
    // "Exit Halvane Media" of a mandatory offer: the program is to end.
    void exitRequested();

public slots:
    void launchExternalLink(const QUrl& url);
    void saveOptionalButtonState();
    void upgradeAppRequest();

private:
    void showReleaseNotes();

    QWidget* m_parent;
    QString m_releaseNotesUrl;
    QString m_downloadUrl;
    bool m_mandatory;
    QPushButton* m_okButton = nullptr;
    QPushButton* m_cancelButton = nullptr;
    std::unique_ptr<DownloadDlg> m_download;
};
