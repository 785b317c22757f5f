/*
 * Creates a web view that fills a dialog's placeholder, and reads the site, platform and install
 * root from TheConfig. The readers give an empty string when TheConfig is null.
 */
#include "DialogWebView.h"

#include "AppUtils.h"
#include "ConfigManager.h"
#include "WebView.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QVBoxLayout>

namespace {

QString _applicationRootForTest;

}  // namespace

WebView* CreateDialogWebView(QWidget* holder, bool useHttpProxy) {
    WebView* view = CreateWebView(holder);
    // Installing the layout needs a holder that has no layout yet.
    auto* layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view);
    QNetworkProxy proxy;
    if (useHttpProxy && AppUtils::ConfigureQtHttpProxy(proxy, false))
        view->networkAccessManager()->setProxy(proxy);
    return view;
}

QString ConfiguredWebSite() {
    if (!TheConfig)
        return QString();
    QString site = QString::fromStdString(TheConfig->GetXmlDefaults().DesktopConfig.WebSite);
    // Strips repeated slashes too: "site/app//" becomes "site/app". A text of slashes alone ends
    // up empty, which stops the loop.
    while (site.endsWith(QLatin1Char('/')))
        site.chop(1);
    return site;
}

QString ConfiguredPlatform() {
    return TheConfig ? QString::fromStdString(TheConfig->GetXmlDefaults().DesktopConfig.UpdatePlatform)
                     : QString();
}

QString ApplicationRoot() {
    if (!_applicationRootForTest.isEmpty())
        return _applicationRootForTest;
    return TheConfig ? QString::fromUtf8(TheConfig->GetExecutableFolder().GetText()) : QString();
}

void SetApplicationRootForTest(const QString& path) {
    _applicationRootForTest = path;
}
