#pragma once
// The companion viewer: started at once through the relauncher when a
// recent enough runtime is installed and the packaged viewer exists (the
// dialog is then never shown); otherwise the service's page on installing
// or updating the runtime is shown. An installer link on that page is never
// downloaded here: it starts the packaged viewer when present, else it goes
// to the user's browser (https only), so the user decides what to do with it.

#include "ui_HalvaneViewerDlg.h"

#include <QDialog>
#include <QString>
#include <QUrl>

#include <functional>

class MainWindow;
class WebView;

class HalvaneViewerDlg : public QDialog, public Ui::HalvaneViewerDlg {
    Q_OBJECT
public:
    explicit HalvaneViewerDlg(MainWindow* parent);
    ~HalvaneViewerDlg() override;

    WebView* ui_webBrowser = nullptr;
    // The page shown (empty when the viewer was launched at once).
    QUrl PageUrl() const { return _pageUrl; }

    // Whether a runtime of this version starts the packaged viewer.
    static bool IsSupportedRuntime(unsigned major, unsigned minor, unsigned revision);

    // Seams for tests: where the runtime's version comes from (empty: the
    // real check), and the root of the application tree (empty: the
    // configured application path).
    using RuntimeVersionSource =
        std::function<bool(unsigned& major, unsigned& minor, unsigned& revision, unsigned& build)>;
    static void SetRuntimeVersionForTest(RuntimeVersionSource source);
    static void SetApplicationPathForTest(const QString& path);

public slots:
    void linkClicked(const QUrl& url);
    bool fileDownloaded(const QString& path);
    bool launchAirApp();

private:
    MainWindow* m_parent;
    QUrl _pageUrl;
};
