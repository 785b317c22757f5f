// The tutorial window against python3's HTTP server on loopback.

#include "DesktopTestSupport.h"
#include "ExpectAssertion.h"
#include "TutorialDlg.h"
#include "WebView.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTextBrowser>

#include <functional>
#include <memory>

namespace {

// Drives a TutorialDlg against small linked pages that a loopback server hands out. SetUp stores
// the pages, starts the server and points the configuration at its port; Open then builds the
// window and waits for the first load, and Loaded wraps each later navigation. The fixture tests
// compare the browser's address and text and the state of the Back and Next buttons after each
// load. The last test needs neither the fixture nor a server, since it looks only at the addresses
// built in the constructor.
constexpr int kWaitMs = 20000;  // a bound, not a timing

const char* const kBase = "tutorial/2.5/linux/";
const char* const kOffline =
    "Your internet connection seems to be down or you are connected to a proxy.";

class TutorialDlgTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string base = kBase;
        // The index names neither a next nor a back page, so both buttons must be off while it
        // shows.
        ASSERT_TRUE(_server.Put(base + "index.html",
                                "<html><head><title>Index</title></head><body>"
                                "<a href=\"sub/p1.html\">Start</a></body></html>"));
        // This page lies in sub/ but names "p2.html", which exists only in the base folder.
        // Resolving the name against the page's own folder would ask for sub/p2.html, which is
        // never stored.
        ASSERT_TRUE(_server.Put(base + "sub/p1.html",
                                "<html><head><meta name=\"next\" content=\"p2.html\"></head>"
                                "<body>One</body></html>"));
        ASSERT_TRUE(_server.Put(base + "p2.html",
                                "<html><head><meta name=\"back\" content=\"sub/p1.html\">"
                                "</head><body>Two</body></html>"));
        std::string error;
        ASSERT_TRUE(_server.Start(error)) << error;
        // Made after the server has started, because the port becomes part of the configured
        // address.
        _config = std::make_unique<DesktopTestConfig>(1, 1, "", "",
                                                      "http://127.0.0.1:" +
                                                          std::to_string(_server.Port()) + "/");
        _parent = std::make_unique<QWidget>();
    }

    // Runs `action` and waits for the page it loads.
    bool Loaded(TutorialDlg& dlg, const std::function<void()>& action) {
        // The spy is attached before the action runs, and its count is checked before waiting:
        // wait() reacts only to a new signal, so a load that finished inside the action would
        // otherwise time out.
        QSignalSpy finished(dlg.ui_webBrowser, &WebView::loadFinished);
        action();
        return !finished.isEmpty() || finished.wait(kWaitMs);
    }

    std::unique_ptr<TutorialDlg> Open() {
        // The constructor starts the first load itself. The spy can only be attached afterwards,
        // so this relies on loadFinished coming later, from the event loop.
        auto dlg = std::make_unique<TutorialDlg>(_parent.get());
        QSignalSpy finished(dlg->ui_webBrowser, &WebView::loadFinished);
        EXPECT_TRUE(finished.wait(kWaitMs));
        return dlg;
    }

    QString Shown(TutorialDlg& dlg) {
        // Without a text browser inside the view the result is empty, so a contains() check fails
        // instead of dereferencing null.
        auto* browser = dlg.ui_webBrowser->findChild<QTextBrowser*>();
        return browser ? browser->toPlainText() : QString();
    }

    QString Address(const std::string& path) {
        return QString::fromStdString(_server.Url(std::string(kBase) + path));
    }

    LoopbackHttpServer _server;
    std::unique_ptr<DesktopTestConfig> _config;
    std::unique_ptr<QWidget> _parent;
};

TEST_F(TutorialDlgTest, FormAndAddresses) {
    auto dlg = Open();
    EXPECT_EQ(dlg->windowTitle(), "Tutorial");
    // Every text of the form shows whole at the size it opens with.
    EXPECT_EQ(ClippedTexts(dlg.get()), std::vector<std::string>{});
    EXPECT_TRUE(dlg->isVisible());
    // The widget passed in does not become the QObject parent, so the unique_ptr from Open is the
    // sole owner.
    EXPECT_EQ(dlg->parent(), nullptr);
    EXPECT_EQ(dlg->BaseUrl(), Address(""));
    EXPECT_EQ(dlg->IndexUrl(), Address("index.html"));
    EXPECT_EQ(dlg->ui_indexButton->text(), "Index");
    EXPECT_EQ(dlg->ui_backButton->text(), "Back");
    EXPECT_EQ(dlg->ui_nextButton->text(), "Next");
}

TEST_F(TutorialDlgTest, MetaEntriesDecideBackAndNextRelativeToTheBase) {
    auto dlg = Open();
    EXPECT_TRUE(Shown(*dlg).contains("Start"));
    EXPECT_FALSE(dlg->ui_backButton->isEnabled());
    EXPECT_FALSE(dlg->ui_nextButton->isEnabled());

    // A link opens inside the window, and its "next" entry names a page of
    // the base folder, not of the page's own folder.
    ASSERT_TRUE(Loaded(*dlg, [&] { emit dlg->ui_webBrowser->linkClicked(QUrl(Address("sub/p1.html"))); }));
    EXPECT_EQ(dlg->ui_webBrowser->url(), QUrl(Address("sub/p1.html")));
    EXPECT_FALSE(dlg->ui_backButton->isEnabled());
    ASSERT_TRUE(dlg->ui_nextButton->isEnabled());

    ASSERT_TRUE(Loaded(*dlg, [&] { dlg->ui_nextButton->click(); }));
    EXPECT_EQ(dlg->ui_webBrowser->url(), QUrl(Address("p2.html")));
    EXPECT_TRUE(Shown(*dlg).contains("Two"));
    EXPECT_FALSE(dlg->ui_nextButton->isEnabled());
    ASSERT_TRUE(dlg->ui_backButton->isEnabled());

    ASSERT_TRUE(Loaded(*dlg, [&] { dlg->ui_backButton->click(); }));
    EXPECT_EQ(dlg->ui_webBrowser->url(), QUrl(Address("sub/p1.html")));

    ASSERT_TRUE(Loaded(*dlg, [&] { dlg->ui_indexButton->click(); }));
    EXPECT_EQ(dlg->ui_webBrowser->url(), QUrl(Address("index.html")));
    // The page before had a next entry, so loading the index has to switch the button off again.
    EXPECT_FALSE(dlg->ui_nextButton->isEnabled());
}

TEST_F(TutorialDlgTest, OfflineMessageUntilTheIndexLoadsAgain) {
    auto dlg = Open();
    ASSERT_TRUE(Loaded(*dlg, [&] { emit dlg->ui_webBrowser->linkClicked(QUrl(Address("sub/p1.html"))); }));
    ASSERT_TRUE(dlg->ui_nextButton->isEnabled());

    _server.Stop();
    // Loaded is true for a failed load too: it counts loadFinished and ignores the signal's
    // argument.
    ASSERT_TRUE(Loaded(*dlg, [&] { dlg->ui_nextButton->click(); }));
    EXPECT_TRUE(Shown(*dlg).contains(kOffline)) << Shown(*dlg).toStdString();
    EXPECT_FALSE(dlg->ui_backButton->isEnabled());
    EXPECT_FALSE(dlg->ui_nextButton->isEnabled());

    std::string error;
    // The window's index address was built with the first port, so the reload succeeds only if the
    // server comes back on that same port.
    ASSERT_TRUE(_server.Restart(error)) << error;
    ASSERT_TRUE(Loaded(*dlg, [&] { dlg->ui_indexButton->click(); }));
    EXPECT_TRUE(Shown(*dlg).contains("Start"));
    EXPECT_EQ(dlg->ui_webBrowser->url(), QUrl(Address("index.html")));
}

TEST(TutorialDlg, PlatformSegmentFromTheConfigurationAndANullParent) {
    DesktopTestConfig config(1, 1, "", "<UpdatePlatform>debian</UpdatePlatform>",
                             "http://127.0.0.1:9");
    // Must exist before the dialog, as the null parent raises the assertion during construction.
    ExpectAssertion expected("parent");
    TutorialDlg dlg(nullptr);
    EXPECT_EQ(expected.Seen(), 1u);
    // The configured address ends without a slash here, unlike the fixture's, and still exactly
    // one stands before "tutorial".
    EXPECT_EQ(dlg.BaseUrl(), "http://127.0.0.1:9/tutorial/2.5/debian/");
    EXPECT_EQ(dlg.IndexUrl(), "http://127.0.0.1:9/tutorial/2.5/debian/index.html");
}

}  // namespace
