// HTTPS of the desktop trusts the system's authorities and the configured
// trusted CA file: a page of a loopback HTTPS server, whose certificate a
// throw-away authority signed, loads only once that authority is the
// configured one.

#include "DesktopTestSupport.h"
#include "LoopbackSockets.h"
#include "TlsTestSupport.h"
#include "WebView.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <memory>

namespace {

constexpr int kWaitMs = 20000;  // a bound, not a timing

bool Load(const QUrl& url) {
    std::unique_ptr<WebView> view(CreateWebView());
    QSignalSpy finished(view.get(), &WebView::loadFinished);
    view->load(url);
    if (finished.isEmpty() && !finished.wait(kWaitMs))
        return false;
    return finished.takeFirst().at(0).toBool();
}

TEST(WebViewTls, TrustsTheConfiguredAuthority) {
    TempFolder folder("halvane-tls");
    TestPki pki;
    std::string error;
    ASSERT_TRUE(pki.Create(folder.Path(), error)) << error;
    LoopbackHttpServer server;
    ASSERT_TRUE(server.Put("index.html", "<html><meta name=\"secure\" content=\"yes\"></html>"));
    ASSERT_TRUE(server.Start(error, pki.serverCertificate, pki.serverKey)) << error;
    ClosedLoopbackPort closed;
    DesktopTestConfig config(closed.Port(), closed.Port());
    const QUrl page(QString::fromStdString(server.Url("index.html")));

    EXPECT_FALSE(Load(page)) << "an authority nobody configured";
    {
        TrustedCaFile trusted(config.Config().GetTrustedCAsFile().ToStdString(),
                              ReadTextFile(pki.otherCaCertificate));
        EXPECT_FALSE(Load(page)) << "another authority";
    }
    TrustedCaFile trusted(config.Config().GetTrustedCAsFile().ToStdString(),
                          ReadTextFile(pki.caCertificate));
    EXPECT_TRUE(Load(page));
}

}  // namespace
