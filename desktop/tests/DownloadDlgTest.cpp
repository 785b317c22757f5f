// The package download against the scripted HTTPS server on loopback: the
// private folder and the replaced older file, one outcome signal for every
// ending (redirect and error answers, an authentication request, addresses
// without a file name or over plain HTTP, a cancel, the dialog's end), and
// no query string on the wire.

#include "DownloadDlg.h"
#include "TraceCapture.h"
#include "UpdateFixture.h"

#include <QFile>
#include <QPushButton>
#include <QSignalSpy>

#include <filesystem>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The three outcome signals of one download.
struct Outcome {
    explicit Outcome(DownloadDlg* dialog)
        : canceled(dialog, &DownloadDlg::downloadCanceled),
          failed(dialog, &DownloadDlg::downloadFailed),
          downloaded(dialog, &DownloadDlg::fileDownloaded) {}
    int Count() const { return canceled.count() + failed.count() + downloaded.count(); }
    QSignalSpy canceled;
    QSignalSpy failed;
    QSignalSpy downloaded;
};

class DownloadDlgTest : public UpdateFixture {
protected:
    // Starts a download and waits for its one outcome (and a moment after
    // it: the event loop runs on until the server has logged the request).
    std::unique_ptr<DownloadDlg> Download(const QString& url, std::unique_ptr<Outcome>& outcome) {
        auto dialog = std::make_unique<DownloadDlg>(nullptr, QUrl(url));
        outcome = std::make_unique<Outcome>(dialog.get());
        EXPECT_TRUE(QTest::qWaitFor([&] { return outcome->Count() > 0; }, kWaitMs));
        QApplication::processEvents();
        EXPECT_EQ(outcome->Count(), 1);
        return dialog;
    }
    std::string Folder() const { return config->Session().Home() + "/.cache/HalvaneMedia/downloads"; }
};

TEST_F(DownloadDlgTest, FileGoesToThePrivateFolderReplacingAnOlderOneAndNoQueryIsSent) {
    ASSERT_TRUE(server.Put("pkg.bin", "new package"));
    QString folder;
    ASSERT_TRUE(DownloadDlg::PrivateFolder(folder));
    ASSERT_EQ(folder.toStdString(), Folder());
    // An older file of that name, and one that is a link elsewhere.
    ASSERT_TRUE(WriteTextFile(Folder() + "/pkg.bin", "old"));
    const std::string elsewhere = this->folder.File("elsewhere");
    ASSERT_TRUE(WriteTextFile(elsewhere, "keep"));
    ASSERT_EQ(symlink(elsewhere.c_str(), (Folder() + "/link.bin").c_str()), 0);
    ASSERT_TRUE(server.Put("link.bin", "linked"));

    for (const char* name : {"pkg.bin", "link.bin"}) {
        std::unique_ptr<Outcome> outcome;
        auto dialog = Download(Url(std::string(name) + "?token=s3cret&user=me"), outcome);
        ASSERT_EQ(outcome->downloaded.count(), 1) << name;
        const std::string path = outcome->downloaded.at(0).at(0).toString().toStdString();
        EXPECT_EQ(path, Folder() + "/" + name);
        EXPECT_EQ(path, dialog->FileName().toStdString());
        struct stat st;
        ASSERT_EQ(lstat(path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_FALSE(dialog->isVisible());
    }
    EXPECT_EQ(ReadTextFile(Folder() + "/pkg.bin"), "new package");
    EXPECT_EQ(ReadTextFile(Folder() + "/link.bin"), "linked");
    EXPECT_EQ(ReadTextFile(elsewhere), "keep") << "a link's target is never written";
    struct stat st;
    ASSERT_EQ(stat(Folder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, geteuid());

    const std::string log = server.Log();
    EXPECT_NE(log.find("\"GET /pkg.bin HTTP/1.1\" 200"), std::string::npos) << log;
    EXPECT_EQ(log.find("s3cret"), std::string::npos) << log;
    EXPECT_EQ(log.find('?'), std::string::npos) << log;
}

TEST_F(DownloadDlgTest, RedirectIsNotFollowedAndFails) {
    ASSERT_TRUE(server.Put("pkg.bin", "package"));
    ScriptedMessageBoxes boxes(QMessageBox::Ok);
    std::unique_ptr<Outcome> outcome;
    auto dialog = Download(Url("redirect/pkg.bin"), outcome);
    EXPECT_EQ(outcome->failed.count(), 1);
    ASSERT_EQ(boxes.Requests().size(), 1);
    EXPECT_EQ(boxes.Requests()[0].kind, MessageKind::Critical);
    EXPECT_EQ(boxes.Requests()[0].text, "Download failed: Found");
    EXPECT_EQ(boxes.Requests()[0].title, "Halvane Media");
    EXPECT_EQ(server.Log().find("GET /pkg.bin"), std::string::npos) << server.Log();
    EXPECT_FALSE(QFile::exists(dialog->FileName()));
}

TEST_F(DownloadDlgTest, ErrorAnswerAndAuthenticationRequestFail) {
    ScriptedMessageBoxes boxes(QMessageBox::Ok);
    {
        std::unique_ptr<Outcome> outcome;
        auto dialog = Download(Url("missing.bin"), outcome);
        EXPECT_EQ(outcome->failed.count(), 1);
        ASSERT_EQ(boxes.Requests().size(), 1);
        EXPECT_EQ(boxes.Requests()[0].text, "Download failed: File not found");
        EXPECT_FALSE(QFile::exists(dialog->FileName()));
    }
    TraceCapture traces;
    std::unique_ptr<Outcome> outcome;
    auto dialog = Download(Url("auth/pkg.bin"), outcome);
    EXPECT_EQ(outcome->failed.count(), 1);
    EXPECT_EQ(traces.Count("Authentication required by host 127.0.0.1", 3), 1u) << traces.Dump();
    EXPECT_EQ(boxes.Requests().size(), 1) << "no box for the authentication request";
    EXPECT_FALSE(QFile::exists(dialog->FileName()));
}

TEST_F(DownloadDlgTest, AddressesWithoutAPlainFileNameOrOverPlainHttpFailWithoutARequest) {
    const struct {
        QString url;
        const char* trace;
    } cases[] = {
        {Url(""), "URL does not contain valid filename"},
        {Url("updates/"), "URL does not contain valid filename"},
        {Url("updates/.."), "URL does not contain valid filename"},
        {QStringLiteral("http://127.0.0.1:9/pkg.bin"), "Refused download address http://127.0.0.1:9/pkg.bin"},
        {QStringLiteral("ftp://127.0.0.1:9/pkg.bin"), "Refused download address"},
        // Credentials of an address are never traced.
        {QStringLiteral("http://me:pw-secret@127.0.0.1:9/pkg.bin"),
         "Refused download address http://127.0.0.1:9/pkg.bin"},
    };
    for (const auto& c : cases) {
        TraceCapture traces;
        std::unique_ptr<Outcome> outcome;
        auto dialog = Download(c.url, outcome);
        EXPECT_EQ(outcome->failed.count(), 1) << c.url.toStdString();
        EXPECT_TRUE(traces.Contains(c.trace, 3)) << traces.Dump();
        EXPECT_FALSE(traces.Contains("pw-secret"));
    }
    EXPECT_EQ(server.Log().find("GET"), std::string::npos) << server.Log();
}

TEST_F(DownloadDlgTest, CancelAfterSomeBytesRemovesThePartialFile) {
    ASSERT_TRUE(server.Put("pkg.bin", std::string(512 * 1024, 'p')));
    DownloadDlg dialog(nullptr, QUrl(Url("stall/pkg.bin")));
    Outcome outcome(&dialog);
    EXPECT_EQ(dialog.windowTitle(), "Halvane Media");
    EXPECT_EQ(dialog.labelText(), "Downloading update");
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.value() > 0; }, kWaitMs));
    EXPECT_EQ(dialog.maximum(), 512 * 1024);
    EXPECT_TRUE(QFile::exists(dialog.FileName()));
    QPushButton* cancel = dialog.findChild<QPushButton*>();
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(cancel->text(), "Cancel download");
    cancel->click();
    QApplication::processEvents();
    EXPECT_EQ(outcome.canceled.count(), 1);
    EXPECT_EQ(outcome.Count(), 1);
    EXPECT_FALSE(QFile::exists(dialog.FileName()));
    EXPECT_FALSE(dialog.isVisible());
}

TEST_F(DownloadDlgTest, DestroyingTheDialogStopsSilently) {
    ASSERT_TRUE(server.Put("pkg.bin", std::string(512 * 1024, 'p')));
    auto dialog = std::make_unique<DownloadDlg>(nullptr, QUrl(Url("stall/pkg.bin")));
    int outcomes = 0;
    for (auto signal : {&DownloadDlg::downloadCanceled, &DownloadDlg::downloadFailed})
        QObject::connect(dialog.get(), signal, [&] { ++outcomes; });
    QObject::connect(dialog.get(), &DownloadDlg::fileDownloaded, [&] { ++outcomes; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->value() > 0; }, kWaitMs));
    const QString file = dialog->FileName();
    dialog.reset();
    QApplication::processEvents();
    EXPECT_EQ(outcomes, 0);
    EXPECT_FALSE(QFile::exists(file));
}

TEST_F(DownloadDlgTest, PrivateFolderOfAnotherKindIsRefused) {
    const std::string parent = config->Session().Home() + "/.cache/HalvaneMedia";
    std::filesystem::create_directories(parent);
    ASSERT_EQ(symlink(folder.Path().c_str(), Folder().c_str()), 0);
    TraceCapture traces;
    QString found;
    EXPECT_FALSE(DownloadDlg::PrivateFolder(found));
    EXPECT_TRUE(traces.Contains("is not a folder of this user", 3)) << traces.Dump();
    std::unique_ptr<Outcome> outcome;
    auto dialog = Download(Url("pkg.bin"), outcome);
    EXPECT_EQ(outcome->failed.count(), 1);

    // A folder of ours left open to others is made private again.
    ASSERT_EQ(unlink(Folder().c_str()), 0);
    ASSERT_TRUE(std::filesystem::create_directory(Folder()));
    ASSERT_EQ(chmod(Folder().c_str(), 0755), 0);
    EXPECT_TRUE(DownloadDlg::PrivateFolder(found));
    struct stat st;
    ASSERT_EQ(stat(Folder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

}  // namespace
