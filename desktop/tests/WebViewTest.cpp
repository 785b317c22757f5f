// The default web view against python3's HTTP server on loopback.

#include "DesktopTestSupport.h"
#include "TextBrowserWebView.h"
#include "WebView.h"

#include <gtest/gtest.h>

#include <QAbstractTextDocumentLayout>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>

#include <memory>

namespace {

constexpr int kWaitMs = 20000;  // a bound, not a timing

// The meta elements differ on purpose: double quotes, single quotes, and upper-case names with an
// entity in the value. The link gives the click test something to hit.
const char* const kPage1 =
    "<html><head><title>One</title><meta name=\"next\" content=\"p2.html\">"
    "<meta name='previous' content='index.html'><META NAME=\"topic\" CONTENT=\"a &amp; b\">"
    "</head><body><p>Start</p><p><a href=\"p2.html\">Next page</a></p></body></html>";

// The centre of the first link's text in the browser's viewport.
QPoint linkPosition(QTextBrowser* browser) {
    // Walks the document block by block and fragment by fragment until one carries an anchor
    // format. Without a link the result is (-1, -1), which the caller must rule out before
    // clicking.
    QTextDocument* document = browser->document();
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.charFormat().isAnchor())
                continue;
            QTextCursor cursor(document);
            // The middle character of the link is taken, away from its edges. cursorRect answers
            // in viewport coordinates, so the point suits a click sent to the viewport.
            cursor.setPosition(fragment.position() + fragment.length() / 2);
            return browser->cursorRect(cursor).center();
        }
    }
    return QPoint(-1, -1);
}

class WebViewFixture : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(_server.Put("p1.html", kPage1));
        // The link's target really exists, so a view that wrongly followed the link would show
        // "Two" instead of failing quietly.
        ASSERT_TRUE(_server.Put("p2.html", "<html><body>Two</body></html>"));
        ASSERT_TRUE(_server.Start(error)) << error;
        _view.reset(CreateWebView());
        // The view gets a size and is shown so that the link is laid out where a mouse click can
        // reach it.
        _view->resize(400, 300);
        _view->show();
    }

    // The spy must exist before load(), which may finish at once; waiting is then skipped, since
    // wait() would look for a second signal. False means either a failed load or no answer within
    // kWaitMs.
    bool Load(const QUrl& url) {
        QSignalSpy finished(_view.get(), &WebView::loadFinished);
        _view->load(url);
        if (finished.isEmpty() && !finished.wait(kWaitMs))
            return false;
        return finished.takeFirst().at(0).toBool();
    }

    // Declared before _view, so the view is destroyed first, while the server still exists.
    LoopbackHttpServer _server;
    std::unique_ptr<WebView> _view;
};

TEST_F(WebViewFixture, ReportsThePagesMetaElements) {
    const QUrl page(QString::fromStdString(_server.Url("p1.html")));
    ASSERT_TRUE(Load(page));
    EXPECT_EQ(_view->url(), page);
    const QMultiMap<QString, QString> meta = _view->metaData();
    // Comparing whole lists also shows that each element is reported once.
    EXPECT_EQ(meta.values(QStringLiteral("next")), QStringList{QStringLiteral("p2.html")});
    EXPECT_EQ(meta.values(QStringLiteral("previous")), QStringList{QStringLiteral("index.html")});
    EXPECT_EQ(meta.values(QStringLiteral("topic")), QStringList{QStringLiteral("a & b")});
}

TEST_F(WebViewFixture, LinksGoToTheOwnerAndTheViewStays) {
    const QUrl page(QString::fromStdString(_server.Url("p1.html")));
    ASSERT_TRUE(Load(page));
    auto* browser = _view->findChild<QTextBrowser*>();
    ASSERT_NE(browser, nullptr);
    const QString before = browser->toPlainText();
    const QPoint at = linkPosition(browser);
    ASSERT_GE(at.x(), 0);

    // Both spies start after the first load, so that load's own signal is not counted against the
    // click.
    QSignalSpy clicked(_view.get(), &WebView::linkClicked);
    QSignalSpy finished(_view.get(), &WebView::loadFinished);
    QTest::mouseClick(browser->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    ASSERT_EQ(clicked.size(), 1);
    // The page names a relative p2.html; the owner receives it resolved against the page's
    // address.
    EXPECT_EQ(clicked.at(0).at(0).toUrl(), QUrl(QString::fromStdString(_server.Url("p2.html"))));
    // Lets events queued by the click run before the view is found unchanged.
    QCoreApplication::processEvents();
    EXPECT_EQ(finished.size(), 0);
    EXPECT_EQ(_view->url(), page);
    EXPECT_EQ(browser->toPlainText(), before);
}

TEST_F(WebViewFixture, OnlyHttpAndHttpsAreFetched) {
    const QUrl page(QString::fromStdString(_server.Url("p1.html")));
    ASSERT_TRUE(Load(page));
    for (const char* refused : {"file:///etc/hostname", "ftp://127.0.0.1/x", "qrc:/images/Badge3.png",
                                "data:text/html,hello"}) {
        EXPECT_FALSE(Load(QUrl(QString::fromLatin1(refused)))) << refused;
        // A refused address must not replace the one of the page already loaded.
        EXPECT_EQ(_view->url(), page) << refused;
    }
    // The same address fails once the server is gone, so the earlier success did come from the
    // server.
    _server.Stop();
    EXPECT_FALSE(Load(page)) << "no answer";
}

TEST(WebView, HtmlWithABaseAddress) {
    std::unique_ptr<WebView> view(CreateWebView());
    QSignalSpy finished(view.get(), &WebView::loadFinished);
    const QUrl base(QStringLiteral("http://127.0.0.1:9/tutorial/2.5/linux/"));
    view->setHtml(QStringLiteral("<meta name=next content=step2.html><a href='step2.html'>n</a>"),
                  base);
    // Checked without waiting: setHtml must report the end of loading before it returns.
    ASSERT_EQ(finished.size(), 1);
    EXPECT_TRUE(finished.at(0).at(0).toBool());
    EXPECT_EQ(view->url(), base);
    // Attribute values without quotes are read too, and the value stays as written, not resolved
    // against the base.
    EXPECT_EQ(view->metaData().value(QStringLiteral("next")), QStringLiteral("step2.html"));
}

}  // namespace
