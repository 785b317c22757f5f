/*
 * Starts the packaged viewer through the relauncher or, when that is not possible, shows a web
 * page about the runtime. The constructor decides: a supported runtime leads to launchAirApp, and
 * if the runtime is absent or too old, or the launch returns false, the page is loaded and the
 * dialog shown. Clicks on the page arrive in linkClicked, which tries launchAirApp once more for
 * an installer link and hands other links to the browser.
 */
#include "HalvaneViewerDlg.h"

#include "AppUtils.h"
#include "ConfigManager.h"
#include "DesktopPlatform.h"
#include "DialogWebView.h"
#include "MainWindow.h"
#include "VekTrace.h"
#include "WebView.h"

#include <QFileInfo>
#include <QProcess>

namespace {

const char* const kViewer = "/Contents/Resources/HalvaneMediaViewer.app";
const char* const kRelauncher = "/Contents/Resources/Relauncher";

// Shared by all dialogs and kept until set again; an empty function brings back the real check.
HalvaneViewerDlg::RuntimeVersionSource _versionForTest;

bool runtimeVersion(unsigned& major, unsigned& minor, unsigned& revision, unsigned& build) {
    if (_versionForTest)
        return _versionForTest(major, minor, revision, build);
    return AppUtils::GetAirVersion(major, minor, revision, build);
}

}  // namespace

void HalvaneViewerDlg::SetRuntimeVersionForTest(RuntimeVersionSource source) {
    _versionForTest = std::move(source);
}

void HalvaneViewerDlg::SetApplicationPathForTest(const QString& path) {
    SetApplicationRootForTest(path);
}

// The lowest supported version is 1.5.1: 1.5.0 and 0.9.0 fail, while 1.5.1, 1.6.0 and 2.0.0 pass.
bool HalvaneViewerDlg::IsSupportedRuntime(unsigned major, unsigned minor, unsigned revision) {
    if (major != 1)
        return major >= 2;
    return minor > 5 || (minor == 5 && revision >= 1);
}

HalvaneViewerDlg::HalvaneViewerDlg(MainWindow* parent) : QDialog(parent), m_parent(parent) {
    VEK_ASSERT(m_parent);
    setupUi(this);
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint);
    ui_webBrowser = CreateDialogWebView(ui_webHolder, false);

    //: Name of the LOCALIZED page to show for Air Installation
    QString page = tr("index.html");
    unsigned major = 0, minor = 0, revision = 0, build = 0;
    if (runtimeVersion(major, minor, revision, build)) {
        // A major version of 1 below the limit gets the update page. No runtime, major version 0,
        // or a supported runtime whose launch failed keeps the installation page.
        if (IsSupportedRuntime(major, minor, revision)) {
            VEK_INFO("Detected Supported version of AIR");
            if (launchAirApp()) {
                VEK_INFO("HalvaneViewer launched silently from pre-packaged location");
                // This runs inside the constructor, before the creator can connect to any signal;
                // an empty PageUrl tells it afterwards that no page was shown.
                reject();
                return;
            }
        } else if (major == 1) {
            //: Name of the LOCALIZED page to show for Air UPGRADE
            page = tr("update.html");
        }
    }

    _pageUrl = QUrl(ConfiguredWebSite() + tr("/air/%1").arg(page));
    ui_webBrowser->load(_pageUrl);
    connect(ui_webBrowser, &WebView::linkClicked, this, &HalvaneViewerDlg::linkClicked);
    show();
    AppUtils::SetFrontProcess();
}

HalvaneViewerDlg::~HalvaneViewerDlg() = default;

bool HalvaneViewerDlg::launchAirApp() {
    const QString root = ApplicationRoot();
    const QString viewer = root + QLatin1String(kViewer);
    // With an empty root the path would start at the root of the file system, so it is refused
    // even if something exists there.
    if (root.isEmpty() || !QFileInfo::exists(viewer)) {
        VEK_ERROR("Invalid path %s", viewer.toUtf8().constData());
        return false;
    }
    VEK_INFO("valid path %s", viewer.toUtf8().constData());
    // Only the viewer's location is handed on: the viewer finds what it
    // needs of the signed-in user (the web API's user-only token file) itself.
    QProcess::startDetached(root + QLatin1String(kRelauncher), {viewer});
    return true;
}

void HalvaneViewerDlg::linkClicked(const QUrl& url) {
    // Only the last part of the path counts, without the query: "viewer.AIR?v=2" is still an
    // installer link.
    const QString name = url.fileName();
    if (!name.endsWith(QLatin1String(".air"), Qt::CaseInsensitive)) {
        VEK_INFO("External link in HalvaneViewerDlg, URL %s", url.toString().toUtf8().constData());
        DesktopPlatform::OpenUrl(url);
        return;
    }
    // Hidden before the launch is tried; a refused link below has to show the dialog again.
    hide();
    if (launchAirApp()) {
        VEK_INFO("HalvaneViewer launched from pre-packaged location after seeing dialog");
        reject();
        return;
    }
    // The installer is never fetched and run from here; the user's browser
    // gets the link over a protected connection and the user decides.
    if (url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0) {
        VEK_ERROR("Refused installer link %s", url.toString().toUtf8().constData());
        show();
        return;
    }
    VEK_INFO("Installer link of HalvaneViewer handed to the browser, URL %s",
             url.toString().toUtf8().constData());
    DesktopPlatform::OpenUrl(url);
    reject();
}

bool HalvaneViewerDlg::fileDownloaded(const QString& path) {
    // Nothing downloaded is opened from here.
    VEK_INFO("Downloaded file %s left unopened", path.toUtf8().constData());
    // Closes the dialog as rejected, and the false result goes with every path.
    reject();
    return false;
}
