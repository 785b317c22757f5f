// The installation of update packages over a temporary install tree of build
// 1810: packages made by the packaging script and by hand, signed with the
// test's own throw-away keys. A refused package leaves the installed tree as
// it was (compared entry by entry), says why and shuts the application
// down; the private temporary folder is gone after every run.

#include "TraceCapture.h"
#include "UpdatePackage.h"
#include "UpdatePackageFixture.h"

#include <QMessageBox>

#include <filesystem>

#include <cstdio>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include "TestTree.h"

namespace fs = std::filesystem;

namespace {

class UpdateInstallTest : public UpdatePackageFixture {
protected:
    // The refused outcome: the failure message with `reason`, one shutdown,
    // no restart, the installed tree as `before`, no staged or backup tree,
    // the private folder gone.
    void ExpectRefused(const Outcome& outcome, const std::string& reason, const std::string& before) {
        ASSERT_EQ(outcome.messages.size(), 1);
        const MessageBoxRequest& box = outcome.messages.front();
        EXPECT_EQ(box.kind, MessageKind::Critical);
        EXPECT_EQ(box.title.toStdString(), "Halvane Media");
        EXPECT_EQ(box.text.toStdString(), std::string(kFailure) + reason);
        EXPECT_EQ(box.buttons, QMessageBox::Close);
        EXPECT_EQ(box.defaultButton, QMessageBox::Close);
        EXPECT_EQ(box.escapeButton, QMessageBox::Close);
        EXPECT_EQ(outcome.shutdowns, 1);
        EXPECT_TRUE(outcome.restarts.empty());
        EXPECT_EQ(TreeFingerprint(Root()), before);
        EXPECT_FALSE(fs::exists(fs::symlink_status(Root() + "/Contents.new")));
        EXPECT_FALSE(fs::exists(fs::symlink_status(Root() + "/Contents.old")));
        EXPECT_TRUE(TmpIsEmpty());
    }
};

// The install tree of a newer build, packed by the packaging script.
TEST_F(UpdateInstallTest, ScriptPackageOfANewerBuildReplacesTheTreeAndRestarts) {
    const std::string source = folder.File("build-1811");
    fs::create_directories(source + "/Contents/bin");
    fs::create_directories(source + "/Contents/Resources");
    ASSERT_TRUE(WriteTextFile(source + "/Contents/bin/HalvaneMedia", "new program", 0755));
    ASSERT_TRUE(WriteTextFile(source + "/Contents/Resources/build.txt", "1811\n", 0644));
    ASSERT_TRUE(WriteTextFile(source + "/Contents/Resources/update-key.pem", ReadBytes(PublicKey()), 0644));
    ASSERT_EQ(chmod(Key().c_str(), 0600), 0);
    const std::string package = folder.File("update.tar");
    std::string output;
    ASSERT_EQ(RunProgram({"bash", SourceTreePath(MAKE_UPDATE_PACKAGE), source, Key(), package}, "", &output), 0) << output;
    // Leftovers of an earlier attempt, emptied before the extraction.
    for (const char* leftover : {"/Contents.new", "/Contents.old"}) {
        fs::create_directories(Root() + leftover);
        ASSERT_TRUE(WriteTextFile(Root() + leftover + "/stale.txt", "stale"));
    }

    TraceCapture traces;
    const Outcome outcome = Install(package);
    EXPECT_TRUE(outcome.messages.empty());
    EXPECT_EQ(outcome.shutdowns, 0);
    EXPECT_EQ(outcome.restarts, std::vector<bool>{false});
    EXPECT_EQ(TreeFingerprint(Contents()), TreeFingerprint(source + "/Contents"));
    EXPECT_FALSE(fs::exists(Root() + "/Contents.new"));
    EXPECT_FALSE(fs::exists(Root() + "/Contents.old"));
    EXPECT_TRUE(traces.Contains("Application was upgraded from build 1810 to build 1811", 1)) << traces.Dump();
    EXPECT_TRUE(traces.Contains("Application registration skipped")) << traces.Dump();
    EXPECT_TRUE(TmpIsEmpty());
    EXPECT_TRUE(fs::exists(package)) << "the downloaded package stays";
}

// Links inside the tree, a hard link and an empty folder come over as they
// are; permissions lose set-id bits and write access for others.
TEST_F(UpdateInstallTest, LinksFoldersAndPermissionsAreKeptInsideTheTree) {
    const Outcome outcome = Install(SignedPackage(Payload(NewTree(
        "1900", {File("Contents/bin/tool", "tool", 06777), TarEntry{"Contents/bin/copy", AE_IFREG, "", "", "Contents/bin/HalvaneMedia", 0755},
                 Folder("Contents/empty"), Symlink("Contents/Resources/self", "."),
                 Symlink("Contents/Resources/up", "..")}))));
    EXPECT_EQ(outcome.restarts, std::vector<bool>{false});
    EXPECT_EQ(ReadBytes(Contents() + "/lib/HalvaneMedia"), "new program");
    EXPECT_EQ(ReadBytes(Contents() + "/Resources/program"), "new program");
    EXPECT_EQ(fs::read_symlink(Contents() + "/Resources/up"), "..");
    struct stat tool, copy, program;
    ASSERT_EQ(stat((Contents() + "/bin/tool").c_str(), &tool), 0);
    EXPECT_EQ(tool.st_mode & 07777, 0755u);
    ASSERT_EQ(stat((Contents() + "/bin/copy").c_str(), &copy), 0);
    ASSERT_EQ(stat((Contents() + "/bin/HalvaneMedia").c_str(), &program), 0);
    EXPECT_EQ(copy.st_ino, program.st_ino);
    EXPECT_TRUE(fs::is_directory(Contents() + "/empty"));
    EXPECT_FALSE(fs::exists(Contents() + "/Resources/old-only.txt"));
}

// Packages refused before anything under the install root changes.
TEST_F(UpdateInstallTest, PackagesThatDoNotVerifyAreRefusedBeforeAnyChange) {
    const std::string payload = Payload(NewTree("1811"));
    const std::string signature = Sign(payload, Key());
    std::string flipped = payload;
    flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x01);
    const std::string notMounted = "\n(Reason: Image not mounted)";
    const std::string corrupted = "\n(Reason: Image corrupted)";
    const struct {
        const char* name;
        std::string package;
        std::string reason;
    } cases[] = {
        {"one payload byte changed", Package({File("payload.tar.gz", flipped), File("payload.tar.gz.sig", signature)}), corrupted},
        {"signed by another key", Package({File("payload.tar.gz", payload), File("payload.tar.gz.sig", Sign(payload, OtherKey()))}), corrupted},
        {"empty signature", Package({File("payload.tar.gz", payload), File("payload.tar.gz.sig", "")}), corrupted},
        {"empty payload", Package({File("payload.tar.gz", ""), File("payload.tar.gz.sig", signature)}), corrupted},
        {"no signature member", Package({File("payload.tar.gz", payload)}), notMounted},
        {"no payload member", Package({File("payload.tar.gz.sig", signature)}), notMounted},
        {"an extra member", Package({File("payload.tar.gz", payload), File("payload.tar.gz.sig", signature), File("README", "x")}), notMounted},
        {"the payload twice", Package({File("payload.tar.gz", payload), File("payload.tar.gz.sig", signature), File("payload.tar.gz", payload)}), notMounted},
        {"a member in a folder", Package({File("payload.tar.gz", payload), File("x/payload.tar.gz.sig", signature)}), notMounted},
        {"the signature a link", Package({File("payload.tar.gz", payload), Symlink("payload.tar.gz.sig", "/etc/passwd")}), notMounted},
        {"a signature over its size limit", Package({File("payload.tar.gz", payload), File("payload.tar.gz.sig", std::string(static_cast<size_t>(UpdatePackage::kMaxSignatureBytes) + 1, 'x'))}), notMounted},
        {"not a tar file", folder.File("update.key"), notMounted},
        {"no file", folder.File("missing.tar"), notMounted},
    };
    const std::string before = TreeFingerprint(Root());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectRefused(Install(c.package), c.reason, before);
    }
    // Without the public key nothing verifies.
    UpdateManager::SetPublicKeyFileForTest(QString::fromStdString(folder.File("no-key.pem")));
    ExpectRefused(Install(SignedPackage(payload)), corrupted, before);
}

// Payloads whose entries would land outside the staged tree, special files,
// a cut-off archive and builds that are not newer: nothing outside the
// staged tree is written, and the installed tree stays.
TEST_F(UpdateInstallTest, UnsafeBrokenOrOlderPayloadsAreRefused) {
    const std::string outside = folder.File("outside");
    fs::create_directories(outside);
    const std::string etcFile = "/etc/halvane-update-test-" + std::to_string(getpid());
    std::string noise;
    for (unsigned i = 0; i < 300000; ++i)
        noise += static_cast<char>((i * 7919u + i / 13u) % 251u);
    const std::string whole = Payload(NewTree("1811", {File("Contents/Resources/noise", noise)}));
    const std::string copyError = "\n(Reason: file copy error)";
    const std::string corrupted = "\n(Reason: Image corrupted)";
    const struct {
        const char* name;
        std::string payload;
        std::string reason;
    } cases[] = {
        {"../escape", Payload(NewTree("1811", {File("../escape", "x")})), copyError},
        {"Contents/../../escape", Payload(NewTree("1811", {File("Contents/../../escape", "x")})), copyError},
        {"absolute path", Payload(NewTree("1811", {File(outside + "/absolute", "x")})), copyError},
        {"outside Contents", Payload(NewTree("1811", {File("Other/file", "x")})), copyError},
        {"link to /etc, then a file through it", Payload(NewTree("1811", {Symlink("Contents/etc", "/etc"), File("Contents/etc/" + fs::path(etcFile).filename().string(), "x")})), copyError},
        {"link climbing out", Payload(NewTree("1811", {Symlink("Contents/bin/out", "../../../outside"), File("Contents/bin/out/file", "x")})), copyError},
        {"link with .. after a name", Payload(NewTree("1811", {Symlink("Contents/loop", "lib/../../outside")})), copyError},
        {"hard link to an absolute path", Payload(NewTree("1811", {TarEntry{"Contents/pw", AE_IFREG, "", "", "/etc/passwd", 0644}})), copyError},
        {"the Contents folder a link", Payload({Symlink("Contents", "/tmp")}), copyError},
        {"a device", Payload(NewTree("1811", {TarEntry{"Contents/null", AE_IFCHR, "", "", "", 0666}})), copyError},
        {"a FIFO", Payload(NewTree("1811", {TarEntry{"Contents/fifo", AE_IFIFO, "", "", "", 0644}})), copyError},
        {"cut short", whole.substr(0, whole.size() * 2 / 3), copyError},
        {"not gzip", std::string("plain text, not an archive"), copyError},
        {"build 1810", Payload(NewTree("1810")), corrupted},
        {"build 17", Payload(NewTree("17")), corrupted},
        {"build not a number", Payload(NewTree("1811a")), corrupted},
        {"no manifest", Payload({Folder("Contents"), File("Contents/bin/HalvaneMedia", "new")}), corrupted},
        {"no Contents at all", Payload({}), "\n(Reason: Install corrupted)"},
    };
    const std::string before = TreeFingerprint(Root());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectRefused(Install(SignedPackage(c.payload)), c.reason, before);
        EXPECT_TRUE(fs::is_empty(outside));
        EXPECT_FALSE(fs::exists(folder.File("escape")));
        EXPECT_FALSE(fs::exists(Root() + "/escape"));
        EXPECT_FALSE(fs::exists(etcFile));
        fs::remove(etcFile);
    }
}

TEST_F(UpdateInstallTest, MissingInstalledTreeOrTemporaryFolderGivesUp) {
    const std::string package = SignedPackage(Payload(NewTree("1811")));
    fs::remove_all(Contents());
    const std::string before = TreeFingerprint(Root());
    TraceCapture traces;
    ExpectRefused(Install(package), "\n(Reason: Install corrupted)", before);
    EXPECT_TRUE(traces.Contains("Folders not found: " + Root() + " and/or " + Contents())) << traces.Dump();

    setenv("TMPDIR", folder.File("no-such-folder").c_str(), 1);
    ExpectRefused(Install(package), "\n(Reason: temp folder)", before);
    EXPECT_TRUE(traces.Contains("Failed to create temporary folder: 2")) << traces.Dump();
}

// A kill right after the swap's first step (the child ends there, as a kill
// would end it) leaves a whole installed tree: the new one, with nothing of
// the old one mixed in. Two renames through a backup name would leave no
// installed tree at all at that moment.
TEST_F(UpdateInstallTest, AKillDuringTheSwapLeavesAWholeInstalledTree) {
    const std::string probeA = folder.File("probe-a"), probeB = folder.File("probe-b");
    fs::create_directory(probeA);
    fs::create_directory(probeB);
    const bool exchanges = renameat2(AT_FDCWD, probeA.c_str(), AT_FDCWD, probeB.c_str(), RENAME_EXCHANGE) == 0;
    fs::remove(probeA);
    fs::remove(probeB);
    if (!exchanges)
        GTEST_SKIP() << "this file system cannot exchange two names in one step";
    const std::string package = SignedPackage(Payload(NewTree("1811")));
    const pid_t child = fork();
    if (child == 0) {
        UpdateManager::SetAfterFirstSwapStepForTest([] { _exit(0); });
        Install(package);
        _exit(1);  // the swap never began
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(ReadBytes(Contents() + "/Resources/build.txt"), "1811\n");
    EXPECT_EQ(ReadBytes(Contents() + "/bin/HalvaneMedia"), "new program");
    EXPECT_EQ(ReadBytes(Contents() + "/Resources/new-only.txt"), "new");
    EXPECT_TRUE(fs::is_symlink(Contents() + "/lib"));
    EXPECT_FALSE(fs::exists(Contents() + "/Resources/old-only.txt"));
}

// As a user who may create entries in the install root but not rename the
// installed tree (a sticky, world-writable root owned by root holding a
// Contents owned by root): the leftovers are removed, the new tree is staged,
// the backup rename fails and the staged tree goes; no message, no restart.
// A root the user cannot write at all fails at the extraction. Run as
// "nobody" in a forked child when the test runs as root.
TEST_F(UpdateInstallTest, UnprivilegedRootsKeepTheRunningVersion) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to make a root-owned install root for an unprivileged user";
    const passwd* nobody = getpwnam("nobody");
    if (nobody == nullptr)
        GTEST_SKIP() << "no user \"nobody\" to drop to";
    const std::string package = SignedPackage(Payload(NewTree("1811")));
    ASSERT_EQ(chmod(folder.Path().c_str(), 0755), 0);
    ASSERT_EQ(chmod(Tmp().c_str(), 01777), 0);
    ASSERT_EQ(chmod(package.c_str(), 0644), 0);
    for (const char* leftover : {"/Contents.new", "/Contents.old"}) {
        fs::create_directories(Root() + leftover);
        ASSERT_TRUE(WriteTextFile(Root() + leftover + "/stale.txt", "stale"));
        for (const std::string& path : {Root() + leftover, Root() + leftover + "/stale.txt"})
            ASSERT_EQ(chown(path.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    }
    const std::string installed = TreeFingerprint(Contents());

    // The child's exit status: 0 as expected, else the first thing that was not.
    const auto runAsNobody = [&](const std::string& expectedMessage) {
        const pid_t child = fork();
        if (child == 0) {
            if (setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0)
                _exit(100);
            const Outcome outcome = Install(package);
            if (expectedMessage.empty() ? !outcome.messages.empty()
                                        : (outcome.messages.size() != 1 ||
                                           outcome.messages.front().text.toStdString() != expectedMessage))
                _exit(1);
            if (outcome.shutdowns != (expectedMessage.empty() ? 0 : 1) || !outcome.restarts.empty())
                _exit(2);
            if (fs::exists(Root() + "/Contents.new") || fs::exists(Root() + "/Contents.old"))
                _exit(3);
            _exit(TmpIsEmpty() ? 0 : 4);
        }
        int status = 0;
        EXPECT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status));
        return WEXITSTATUS(status);
    };

    ASSERT_EQ(chmod(Root().c_str(), 01777), 0);
    EXPECT_EQ(runAsNobody(""), 0);
    EXPECT_EQ(TreeFingerprint(Contents()), installed);

    ASSERT_EQ(chmod(Root().c_str(), 0755), 0);
    EXPECT_EQ(runAsNobody(std::string(kFailure) + "\n(Reason: file copy error)"), 0);
    EXPECT_EQ(TreeFingerprint(Contents()), installed);
}

}  // namespace
