// The companion viewer launcher: the runtime table, the start of a stub
// viewer through the real relauncher, and the links of the runtime's page.

#include "DesktopTestSupport.h"
#include "ExpectAssertion.h"
#include "HalvaneViewerDlg.h"
#include "AccountManager.h"
#include "MainWindow.h"
#include "MainWindowMenus.h"
#include "RecordingProvider.h"
#include "SupportDialogs.h"
#include "TraceCapture.h"
#include "TutorialDlg.h"
#include "WebView.h"

#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QTest>

#include <filesystem>
#include <memory>
#include <optional>
#include "TestTree.h"

namespace {

constexpr int kWaitMs = 20000;  // a bound, not a timing
// The address is on the loopback interface, so the pages the dialog asks for are never looked up
// on another machine. Page() builds the expected addresses on the same base.
const char* const kSite = "http://127.0.0.1:9";

struct Version {
    unsigned major, minor, revision;
};

// The runtime the dialog sees (none for std::nullopt) while it lives.
class ScopedRuntime {
public:
    // The hook is static, so it reaches each dialog built while this object lives. The lambda
    // holds its own copy of the version and does not depend on the argument afterwards.
    explicit ScopedRuntime(std::optional<Version> version) {
        HalvaneViewerDlg::SetRuntimeVersionForTest(
            [version](unsigned& major, unsigned& minor, unsigned& revision, unsigned& build) {
                // Returning false stands for "no runtime"; the four output values are then left
                // untouched.
                if (!version)
                    return false;
                major = version->major;
                minor = version->minor;
                revision = version->revision;
                // The build number can be fixed because IsSupportedRuntime takes only the other
                // three parts.
                build = 7;
                return true;
            });
    }
    // Declare this object before the dialog in a test: locals are destroyed in reverse order, so
    // the hook then stays in place until the dialog is gone.
    ~ScopedRuntime() { HalvaneViewerDlg::SetRuntimeVersionForTest(nullptr); }
};

class HalvaneViewerDlgTest : public ::testing::Test {
protected:
    // The order matters: the account manager, the application folder, the environment and the URL
    // handlers are all in place before the main window is built in the last line.
    HalvaneViewerDlgTest()
        : config(9, 9, "", "", kSite), manager([](AccountManagementProviderCallbacks& callbacks) {
              return std::make_unique<RecordingProvider>(callbacks);
          }) {
        // The global pointer does not own the manager, which is a member here, so the destructor
        // has to clear it before the member dies.
        AccountManager::_sInstance = &manager;
        // Only the relauncher is put into the application tree. The viewer is left out on purpose,
        // and a test that needs it calls PlaceViewer().
        const std::string resources = root.File("Contents/Resources");
        std::filesystem::create_directories(resources);
        std::filesystem::copy_file(BuildTreePath(RELAUNCHER), resources + "/Relauncher");
        HalvaneViewerDlg::SetApplicationPathForTest(QString::fromStdString(root.Path()));
        // The stub viewer runs as a process of its own, so the path of its mark reaches it through
        // the environment. StubRecord() reads the same file.
        qputenv("HALVANE_VIEWER_STUB_MARK", QByteArray::fromStdString(marks.File("started")));
        // From here on QDesktopServices::openUrl hands addresses of both schemes to the catcher
        // instead of starting a browser, so an empty list means that nothing was opened.
        QDesktopServices::setUrlHandler("https", &urls, "Open");
        QDesktopServices::setUrlHandler("http", &urls, "Open");
        window = std::make_unique<MainWindow>(nullptr, QStringLiteral("https://127.0.0.1/v.txt"));
    }
    // The window is reset by hand because members are destroyed only after this body, when the
    // global manager pointer would already be null and the handlers gone.
    ~HalvaneViewerDlgTest() override {
        window.reset();
        AccountManager::_sInstance = nullptr;
        QDesktopServices::unsetUrlHandler("https");
        QDesktopServices::unsetUrlHandler("http");
        qunsetenv("HALVANE_VIEWER_STUB_MARK");
        HalvaneViewerDlg::SetApplicationPathForTest(QString());
    }

    void PlaceViewer() {
        // copy_file reports an existing target as an error, so this can be called once per test.
        // The assertion ends only this helper, not the test that called it.
        ASSERT_TRUE(std::filesystem::copy_file(BuildTreePath(VIEWER_STUB), ViewerPath()));
    }
    std::string ViewerPath() const { return root.File("Contents/Resources/HalvaneMediaViewer.app"); }

    // What the stub viewer recorded once it ran (empty when it did not
    // within the bound).
    std::string StubRecord() {
        const QString path = QString::fromStdString(marks.File("started"));
        QFile file(path);
        // Looks every 50 ms, so at most 20000 / 50 = 400 times. A file that exists but is still
        // empty is passed over, since the stub may have created it without having written yet.
        // qWait keeps the event loop running meanwhile.
        for (int waited = 0; waited < kWaitMs; waited += 50) {
            if (file.exists() && file.size() > 0 && file.open(QIODevice::ReadOnly))
                return file.readAll().toStdString();
            QTest::qWait(50);
        }
        return std::string();
    }

    QUrl Page(const char* name) const { return QUrl(QString(kSite) + "/air/" + name); }

    DesktopTestConfig config;
    AccountManager manager;
    TempFolder root{"halvane-viewer-root"};
    TempFolder marks{"halvane-viewer-marks"};
    UrlCatcher urls;
    std::unique_ptr<MainWindow> window;
};

TEST(HalvaneViewerDlgRuntime, SupportedVersions) {
    // The limit lies between 1.5.0 and 1.5.1. The rows 1.6.0 and 2.0.0 show that the parts are
    // compared in order: a higher minor or major number wins even though the later parts are
    // smaller than those of 1.5.1.
    struct Case {
        Version version;
        bool supported;
    } cases[] = {{{0, 9, 9}, false}, {{1, 0, 0}, false}, {{1, 4, 9}, false}, {{1, 5, 0}, false},
                 {{1, 5, 1}, true},  {{1, 6, 0}, true},  {{2, 0, 0}, true},  {{7, 0, 0}, true}};
    for (const Case& c : cases)
        EXPECT_EQ(HalvaneViewerDlg::IsSupportedRuntime(c.version.major, c.version.minor,
                                                       c.version.revision),
                  c.supported)
            << c.version.major << "." << c.version.minor << "." << c.version.revision;
}

TEST_F(HalvaneViewerDlgTest, NoRuntimeHereShowsTheInstallPage) {
    // No ScopedRuntime is set, so the dialog does its own lookup, and the test expects it to find
    // no runtime on the machine.
    HalvaneViewerDlg dlg(window.get());
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_EQ(dlg.windowTitle(), "Download Halvane Viewer");
    // Every text of the form shows whole at the size it opens with.
    EXPECT_EQ(ClippedTexts(&dlg), std::vector<std::string>{});
    EXPECT_EQ(dlg.PageUrl(), Page("index.html"));
}

TEST_F(HalvaneViewerDlgTest, PageForEachRuntimeWithoutThePackagedViewer) {
    // Without a runtime, or with major version 0, the install page is shown; 1.0.0 to 1.5.0 get
    // the update page. A supported runtime gets the install page too, because the packaged viewer
    // it would start is not there.
    struct Case {
        std::optional<Version> version;
        const char* page;
    } cases[] = {{std::nullopt, "index.html"}, {Version{0, 9, 0}, "index.html"},
                 {Version{1, 0, 0}, "update.html"}, {Version{1, 5, 0}, "update.html"},
                 {Version{1, 5, 1}, "index.html"}, {Version{2, 0, 0}, "index.html"}};
    for (const Case& c : cases) {
        ScopedRuntime runtime(c.version);
        TraceCapture traces;
        HalvaneViewerDlg dlg(window.get());
        EXPECT_TRUE(dlg.isVisible()) << c.page;
        EXPECT_EQ(dlg.PageUrl(), Page(c.page)) << dlg.PageUrl().toString().toStdString();
        // Picks out the rows 1.5.1 and 2.0.0, the ones where the dialog tried the packaged viewer
        // first and traced the path it did not find.
        if (c.version && c.version->major >= 1 && std::string(c.page) == "index.html") {
            EXPECT_TRUE(traces.Contains("Invalid path " + ViewerPath(), 3)) << traces.Dump();
        }
    }
}

TEST_F(HalvaneViewerDlgTest, SupportedRuntimeStartsThePackagedViewerWithoutShowing) {
    PlaceViewer();
    for (const Version version : {Version{1, 5, 1}, Version{2, 0, 0}}) {
        ScopedRuntime runtime(version);
        TraceCapture traces;
        // The mark of the previous round would satisfy StubRecord() at once, so it goes before the
        // dialog is built.
        QFile::remove(QString::fromStdString(marks.File("started")));
        HalvaneViewerDlg dlg(window.get());
        EXPECT_FALSE(dlg.isVisible());
        // Rejected is also the result of a dialog that was never finished, so the hidden window,
        // the empty page address and the traces carry the proof here.
        EXPECT_EQ(dlg.result(), QDialog::Rejected);
        EXPECT_TRUE(dlg.PageUrl().isEmpty());
        EXPECT_TRUE(traces.Contains("HalvaneViewer launched silently from pre-packaged location", 1));
        EXPECT_TRUE(traces.Contains("valid path " + ViewerPath(), 1));
        // The relauncher started the viewer and handed it nothing.
        EXPECT_EQ(StubRecord(), "started with 0 arguments\n");
    }
}

TEST_F(HalvaneViewerDlgTest, InstallerLinksGoToTheBrowserNeverDownloaded) {
    // The second link is in capitals, so the ending has to be recognised in either case.
    for (const char* link : {"https://127.0.0.1:9/get/viewer.air", "https://127.0.0.1:9/get/APP.AIR"}) {
        HalvaneViewerDlg dlg(window.get());
        ASSERT_TRUE(dlg.isVisible());
        // The catcher lives as long as the test and keeps the first link, so the second round
        // counts from where the first one ended.
        const int before = urls.Urls().size();
        emit dlg.ui_webBrowser->linkClicked(QUrl(link));
        ASSERT_EQ(urls.Urls().size(), before + 1);
        EXPECT_EQ(urls.Urls().last(), QUrl(link));
        EXPECT_FALSE(dlg.isVisible());
        EXPECT_EQ(dlg.result(), QDialog::Rejected);
    }
    // Nothing was written beside the application or the test's folders.
    EXPECT_EQ(QDir(QString::fromStdString(root.File("Contents/Resources"))).entryList(QDir::Files),
              QStringList{"Relauncher"});
}

TEST_F(HalvaneViewerDlgTest, PlainHttpInstallerLinkIsRefused) {
    TraceCapture traces;
    HalvaneViewerDlg dlg(window.get());
    emit dlg.ui_webBrowser->linkClicked(QUrl("http://127.0.0.1:9/get/viewer.air"));
    // The fixture catches plain http as well, so an empty list proves that the link was not passed
    // on.
    EXPECT_TRUE(urls.Urls().isEmpty());
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_TRUE(traces.Contains("Refused installer link http://127.0.0.1:9/get/viewer.air", 3));
}

TEST_F(HalvaneViewerDlgTest, InstallerLinkStartsThePackagedViewerWhenPresent) {
    HalvaneViewerDlg dlg(window.get());
    // The viewer is placed after the dialog has opened, so the click has to look for it anew
    // rather than rely on what the constructor found.
    PlaceViewer();
    TraceCapture traces;
    emit dlg.ui_webBrowser->linkClicked(QUrl("https://127.0.0.1:9/get/viewer.air"));
    EXPECT_EQ(StubRecord(), "started with 0 arguments\n");
    EXPECT_TRUE(urls.Urls().isEmpty());
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_TRUE(traces.Contains("HalvaneViewer launched from pre-packaged location after seeing dialog", 1));
}

TEST_F(HalvaneViewerDlgTest, OtherLinksGoToTheBrowserWithATrace) {
    TraceCapture traces;
    HalvaneViewerDlg dlg(window.get());
    const QUrl link("https://127.0.0.1:9/help/runtime.html");
    emit dlg.ui_webBrowser->linkClicked(link);
    ASSERT_EQ(urls.Urls().size(), 1);
    EXPECT_EQ(urls.Urls().first(), link);
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_TRUE(traces.Contains("External link in HalvaneViewerDlg, URL " + link.toString().toStdString(), 1));
}

TEST_F(HalvaneViewerDlgTest, ADownloadedFileIsNeverOpened) {
    HalvaneViewerDlg dlg(window.get());
    const std::string file = marks.File("viewer.air");
    // The file really exists, so the refusal below cannot come from a path that leads nowhere.
    ASSERT_TRUE(WriteTextFile(file, "not an installer"));
    EXPECT_FALSE(dlg.fileDownloaded(QString::fromStdString(file)));
    EXPECT_TRUE(urls.Urls().isEmpty());
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
    EXPECT_FALSE(dlg.isVisible());
}

TEST_F(HalvaneViewerDlgTest, NullMainWindowIsTraced) {
    // The expectation has to stand before the dialog is built, because the constructor raises the
    // assertion. The dialog still loads its page afterwards.
    ExpectAssertion expected("m_parent");
    HalvaneViewerDlg dlg(nullptr);
    EXPECT_EQ(expected.Seen(), 1u);
    EXPECT_EQ(dlg.PageUrl(), Page("index.html"));
}

TEST_F(HalvaneViewerDlgTest, MainWindowActionsReplaceTheirDialogs) {
    window->menus().m_actionStartHalvaneViewer->trigger();
    // A QPointer turns null when its object is destroyed. Comparing plain addresses would prove
    // less, since the second dialog could be given the memory of the first.
    QPointer<HalvaneViewerDlg> first(window->help().m_halvaneViewerDlg.get());
    ASSERT_FALSE(first.isNull());
    EXPECT_TRUE(first->isVisible());
    window->menus().m_actionStartHalvaneViewer->trigger();
    EXPECT_TRUE(first.isNull());
    ASSERT_NE(window->help().m_halvaneViewerDlg, nullptr);

    window->menus().m_actionTutorial->trigger();
    QPointer<TutorialDlg> tutorial(window->help().m_tutorialDlg.get());
    ASSERT_FALSE(tutorial.isNull());
    EXPECT_EQ(tutorial->IndexUrl(), QString(kSite) + "/tutorial/2.5/linux/index.html");
    window->menus().m_actionTutorial->trigger();
    EXPECT_TRUE(tutorial.isNull());
    EXPECT_TRUE(window->help().m_tutorialDlg->isVisible());
}

}  // namespace
