/*
 * Drives a small browser window through a set of tutorial pages. Each navigation goes through
 * updatePage, which disables Back and Next and starts the load; loadFinished then reads the new
 * page's meta entries and enables the buttons that have a target. A failed load shows a built-in
 * message instead, with Index still available for another try.
 */
#include "TutorialDlg.h"

#include "AppUtils.h"
#include "DialogWebView.h"
#include "VekTrace.h"
#include "WebView.h"

namespace {

// Fills %1 in the page path, giving "/tutorial/2.5/" in the untranslated template.
const char* const kTutorialVersion = "2.5";

}  // namespace

TutorialDlg::TutorialDlg(QWidget* parent) : QDialog(nullptr) {
    VEK_ASSERT(parent);
    setupUi(this);
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint);
    // Needs setupUi to have run, since that creates the holder widget.
    ui_webBrowser = CreateDialogWebView(ui_webHolder, true);

    // A translation may point the template at a localised copy of the pages.
    _baseUrl = ConfiguredWebSite() +
               tr("/tutorial/%1/").arg(QLatin1String(kTutorialVersion)) + ConfiguredPlatform() +
               QLatin1Char('/');
    //: Index of the tutorial URL. MUST BE LOCALIZED
    _indexUrl = _baseUrl + tr("index.html");

    connect(ui_indexButton, &QPushButton::clicked, this, &TutorialDlg::indexButtonClicked);
    connect(ui_backButton, &QPushButton::clicked, this, &TutorialDlg::backButtonClicked);
    connect(ui_nextButton, &QPushButton::clicked, this, &TutorialDlg::nextButtonClicked);
    connect(ui_webBrowser, &WebView::loadFinished, this, &TutorialDlg::loadFinished);
    connect(ui_webBrowser, &WebView::linkClicked, this, &TutorialDlg::linkClicked);
    // Comes after the connections, so that the result of this first load cannot be missed.
    updatePage(QUrl(_indexUrl));

    show();
    AppUtils::SetFrontProcess();
}

TutorialDlg::~TutorialDlg() = default;

// The stored targets belong to the page being left, so the buttons stay off until the new page has
// named its own.
void TutorialDlg::updatePage(const QUrl& url) {
    ui_backButton->setEnabled(false);
    ui_nextButton->setEnabled(false);
    ui_webBrowser->load(url);
}

void TutorialDlg::takeTarget(const char* name, QString& target, QPushButton* button) {
    const QMultiMap<QString, QString> meta = ui_webBrowser->metaData();
    const auto entry = meta.constFind(QLatin1String(name));
    // An entry "next" with the value "page2.html" gives the base address followed by "page2.html".
    // Without an entry the target is empty and the button stays disabled.
    target = entry == meta.constEnd() ? QString() : _baseUrl + entry.value();
    button->setEnabled(!target.isEmpty());
}

void TutorialDlg::loadFinished(bool ok) {
    if (ok) {
        takeTarget("back", _backUrl, ui_backButton);
        takeTarget("next", _nextUrl, ui_nextButton);
        return;
    }
    // Forgets the previous page's targets too, so that the message page has nowhere to go back or
    // on to.
    _backUrl.clear();
    _nextUrl.clear();
    ui_backButton->setEnabled(false);
    ui_nextButton->setEnabled(false);
    ui_webBrowser->setHtml(
        QStringLiteral("<html><head></head><body><h2>%1</h2></body></html>")
            .arg(tr("Your internet connection seems to be down or you are connected to a proxy. "
                    "Please check your internet connectivity.")));
}

void TutorialDlg::linkClicked(const QUrl& url) { updatePage(url); }
void TutorialDlg::indexButtonClicked() { updatePage(QUrl(_indexUrl)); }
void TutorialDlg::backButtonClicked() { updatePage(QUrl(_backUrl)); }
void TutorialDlg::nextButtonClicked() { updatePage(QUrl(_nextUrl)); }
