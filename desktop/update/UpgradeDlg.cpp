/*
 * Presents an available version and starts its download. The constructor picks the texts and
 * button connections from two facts, whether the offer is mandatory and whether the install tree
 * is writable, and then starts loading the release notes, whose result decides if the dialog
 * appears. Accepting leads to upgradeAppRequest, which hides the dialog and creates a DownloadDlg;
 * that object's fileDownloaded signal is passed on as the dialog's own.
 */
#include "UpgradeDlg.h"

#include "AppUtils.h"
#include "ConfigManager.h"
#include "DesktopNetwork.h"
#include "DesktopPlatform.h"
#include "DialogWebView.h"
#include "DownloadDlg.h"
#include "VekTrace.h"
#include "WebView.h"

#include <QPushButton>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString downloadPage() {
    return TheConfig ? QString::fromStdString(TheConfig->GetXmlDefaults().DesktopConfig.DownloadPage)
                     : QString();
}

}  // namespace

// Ownership and write permission are both required: a folder that is writable through its group
// but owned by another user answers false. Only `root` itself is examined, not its contents.
// AT_EACCESS tests with the effective user, the same identity geteuid gives.
bool UpgradeDlg::IsInstallTreeWritable(const QString& root) {
    if (root.isEmpty())
        return false;
    const QByteArray path = root.toLocal8Bit();
    struct stat st;
    return stat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
           faccessat(AT_FDCWD, path.constData(), W_OK, AT_EACCESS) == 0;
}

// `parent` becomes the Qt parent only for a signed-in user; otherwise the dialog stands alone.
// m_parent keeps the pointer in both cases because upgradeAppRequest needs it for the download.
UpgradeDlg::UpgradeDlg(QWidget* parent, bool signedIn, const QString& releaseNotesUrl,
                       const QString& downloadUrl, bool mandatory)
    : QDialog(signedIn ? parent : nullptr, Qt::Sheet | Qt::WindowStaysOnTopHint),
      m_parent(parent),
      m_releaseNotesUrl(releaseNotesUrl),
      m_downloadUrl(downloadUrl),
      m_mandatory(mandatory) {
    VEK_ASSERT(m_parent);
    if (signedIn && m_parent != nullptr) {
        m_parent->showNormal();
        m_parent->activateWindow();
    }
    AppUtils::SetFrontProcess();
    const bool writable = IsInstallTreeWritable(ApplicationRoot());

    setupUi(this);
    QPushButton* okButton = ui_buttonBox->button(QDialogButtonBox::Ok);
    QPushButton* cancelButton = ui_buttonBox->button(QDialogButtonBox::Cancel);
    VEK_ASSERT(okButton && cancelButton);
    m_okButton = okButton;
    m_cancelButton = cancelButton;

    QString headline;
    if (m_mandatory) {
        headline = tr("A newer version of Halvane Media is required to connect.\n");
        if (cancelButton != nullptr) {
            //: Mandatory UpgradeDlg
            cancelButton->setText(tr("Exit Halvane Media"));
            connect(cancelButton, &QPushButton::clicked, this, &UpgradeDlg::exitRequested);
        }
    } else {
        headline = tr("A new version of Halvane Media is available.\n");
        if (cancelButton != nullptr) {
            //: Optional Upgrade
            cancelButton->setText(tr("Cancel"));
        }
        // The box's own clicked signal fires for either button, so the check box is saved whether
        // the offer is accepted or cancelled.
        connect(ui_buttonBox, &QDialogButtonBox::clicked, this, &UpgradeDlg::saveOptionalButtonState);
        if (TheConfig != nullptr)
            VEK_ASSERT(!TheConfig->GetHidesUpdateNotifications());
    }

    QString question;
    if (writable) {
        question = tr("Would you like to upgrade now?");
        if (okButton != nullptr) {
            okButton->setText(tr("Upgrade"));
            connect(okButton, &QPushButton::clicked, this, &UpgradeDlg::upgradeAppRequest);
        }
    } else {
        question = tr("Your update could not be completed. To install the latest version, please "
                      "delete your current Halvane Media application by dragging it to the Trash. "
                      "Then, use your browser to download the latest version from ") +
                   downloadPage();
        // Without write access there is nothing to accept, so only the second button remains.
        if (okButton != nullptr)
            okButton->hide();
    }
    ui_topLabel->setText(headline + question);
    ui_checkBox->setVisible(!m_mandatory);
    // Comes last because a finished load can show the dialog, which by then needs its texts and
    // buttons.
    showReleaseNotes();
}

UpgradeDlg::~UpgradeDlg() = default;

void UpgradeDlg::showReleaseNotes() {
    ui_textBrowser = CreateDialogWebView(ui_textBrowserHolder, true);
    ui_textBrowser->setAcceptDrops(true);
    connect(ui_textBrowser, &WebView::linkClicked, this, &UpgradeDlg::launchExternalLink);
    // loadFinished carries the success flag straight into setVisible: true shows the dialog, false
    // keeps it hidden. Connected before any content is set, so that no result is missed.
    connect(ui_textBrowser, &WebView::loadFinished, this, &UpgradeDlg::setVisible);
    if (m_releaseNotesUrl.isEmpty()) {
        ui_textBrowser->setHtml(
            QStringLiteral("<p>%1</p>")
                .arg(tr("No release notes were published with this version.").toHtmlEscaped()));
        return;
    }
    const QUrl notes(m_releaseNotesUrl);
    if (!DesktopNetwork::IsHttps(notes)) {
        // Taken as a page that did not load: the offer stays hidden.
        VEK_ERROR("Refused release notes address %s", DesktopNetwork::TracedUrl(notes).constData());
        return;
    }
    ui_textBrowser->load(notes);
}

// Opens a clicked link outside the dialog. Unlike the notes themselves, a link may be plain http;
// other schemes, such as file, are traced and dropped.
void UpgradeDlg::launchExternalLink(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http")) {
        VEK_ERROR("Refused release notes link %s", DesktopNetwork::TracedUrl(url).constData());
        return;
    }
    DesktopPlatform::OpenUrl(url);
}

void UpgradeDlg::saveOptionalButtonState() {
    if (TheConfig != nullptr)
        TheConfig->SetHidesUpdateNotifications(!ui_checkBox->isChecked());
}

void UpgradeDlg::upgradeAppRequest() {
    hide();
    // Destroys an earlier download before the next one is built; assignment alone would let both
    // exist for a moment.
    m_download.reset();
    m_download = std::make_unique<DownloadDlg>(m_parent, QUrl(m_downloadUrl));
    // Only a mandatory offer returns after a cancelled or failed download; an optional one stays
    // hidden.
    if (m_mandatory) {
        connect(m_download.get(), &DownloadDlg::downloadCanceled, this, &QDialog::show);
        connect(m_download.get(), &DownloadDlg::downloadFailed, this, &QDialog::show);
    }
    connect(m_download.get(), &DownloadDlg::fileDownloaded, this, &UpgradeDlg::fileDownloaded);
}
