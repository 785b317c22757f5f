#pragma once
// What the installation tests share: throw-away Ed25519 keys made with the
// openssl command, tar files written entry by entry with libarchive (so
// that a test can write what no honest packer would: "..", absolute names,
// links out, devices), packages signed with the openssl command, a
// temporary install tree of build 1810, and a fingerprint of a tree to
// compare before and after.

#include "DesktopTestSupport.h"
#include "ServiceProcess.h"
#include "UpdateManager.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QSignalSpy>

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/sysmacros.h>

// One entry of a tar file: a regular file (`data`), a folder, a symbolic
// link (`link`), a hard link (`hardlink`), a character device or a FIFO.
struct TarEntry {
    std::string name;
    int type = AE_IFREG;
    std::string data;
    std::string link;
    std::string hardlink;
    mode_t perm = 0644;
};

inline TarEntry Folder(const std::string& name) {
    return TarEntry{name, AE_IFDIR, "", "", "", 0755};
}
inline TarEntry File(const std::string& name, const std::string& data, mode_t perm = 0644) {
    return TarEntry{name, AE_IFREG, data, "", "", perm};
}
inline TarEntry Symlink(const std::string& name, const std::string& target) {
    return TarEntry{name, AE_IFLNK, "", target, "", 0777};
}

// Writes `entries` as a tar file (gzip-compressed when `gzip`) at `path`.
inline bool WriteTar(const std::string& path, const std::vector<TarEntry>& entries, bool gzip) {
    archive* writer = archive_write_new();
    archive_write_set_format_pax_restricted(writer);
    if (gzip)
        archive_write_add_filter_gzip(writer);
    bool ok = archive_write_open_filename(writer, path.c_str()) == ARCHIVE_OK;
    for (const TarEntry& item : entries) {
        if (!ok)
            break;
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, item.name.c_str());
        archive_entry_set_filetype(entry, static_cast<unsigned>(item.type));
        archive_entry_set_perm(entry, item.perm);
        archive_entry_set_mtime(entry, 1700000000, 0);
        if (!item.link.empty())
            archive_entry_set_symlink(entry, item.link.c_str());
        if (!item.hardlink.empty())
            archive_entry_set_hardlink(entry, item.hardlink.c_str());
        if (item.type == AE_IFCHR)
            archive_entry_set_rdev(entry, makedev(1, 3));
        if (item.type == AE_IFREG && item.hardlink.empty())
            archive_entry_set_size(entry, static_cast<la_int64_t>(item.data.size()));
        ok = archive_write_header(writer, entry) == ARCHIVE_OK;
        if (ok && !item.data.empty())
            ok = archive_write_data(writer, item.data.data(), item.data.size()) ==
                 static_cast<la_ssize_t>(item.data.size());
        archive_entry_free(entry);
    }
    if (archive_write_close(writer) != ARCHIVE_OK)
        ok = false;
    archive_write_free(writer);
    return ok;
}

inline std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

inline bool WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    return static_cast<bool>(out.flush());
}

// Every entry under `root` (links not followed): path, type, permissions
// and content or link target, sorted; empty when `root` is missing.
inline std::string TreeFingerprint(const std::string& root) {
    namespace fs = std::filesystem;
    std::error_code error;
    if (!fs::exists(fs::symlink_status(root, error)))
        return std::string();
    std::vector<std::string> lines;
    for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
        const fs::path path = it->path();
        struct stat status;
        if (lstat(path.c_str(), &status) != 0)
            continue;
        std::string line = fs::relative(path, root).string() + " " + std::to_string(status.st_mode);
        if (S_ISLNK(status.st_mode))
            line += " -> " + fs::read_symlink(path, error).string();
        else if (S_ISREG(status.st_mode))
            line += " = " + ReadBytes(path.string());
        lines.push_back(line);
    }
    std::sort(lines.begin(), lines.end());
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

class UpdatePackageFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.Valid());
        config = std::make_unique<DesktopTestConfig>(9, 9);
        ASSERT_EQ(RunProgram({"openssl", "genpkey", "-algorithm", "ed25519", "-out", Key()}, ""), 0);
        ASSERT_EQ(RunProgram({"openssl", "pkey", "-in", Key(), "-pubout", "-out", PublicKey()}, ""), 0);
        ASSERT_EQ(RunProgram({"openssl", "genpkey", "-algorithm", "ed25519", "-out", OtherKey()}, ""), 0);
        ASSERT_EQ(chmod(PublicKey().c_str(), 0644), 0);
        ASSERT_EQ(mkdir(Tmp().c_str(), 0700), 0);
        const char* tmpdir = getenv("TMPDIR");
        previousTmpdir = tmpdir ? std::make_unique<std::string>(tmpdir) : nullptr;
        // The private folder is made here, where the test can see it go.
        setenv("TMPDIR", Tmp().c_str(), 1);
        MakeInstallTree();
        UpdateManager::SetPublicKeyFileForTest(QString::fromStdString(PublicKey()));
        UpdateManager::SetInstallRootForTest(QString::fromStdString(Root()));
        manager = std::make_unique<UpdateManager>(nullptr, nullptr, QString());
    }
    void TearDown() override {
        manager.reset();
        UpdateManager::SetPublicKeyFileForTest(QString());
        UpdateManager::SetInstallRootForTest(QString());
        if (previousTmpdir)
            setenv("TMPDIR", previousTmpdir->c_str(), 1);
        else
            unsetenv("TMPDIR");
    }

    std::string Key() const { return folder.File("update.key"); }
    std::string PublicKey() const { return folder.File("update.pub"); }
    std::string OtherKey() const { return folder.File("other.key"); }
    std::string Tmp() const { return folder.File("tmp"); }
    std::string Root() const { return folder.File("root"); }
    std::string Contents() const { return Root() + "/Contents"; }

    // The installed build 1810.
    void MakeInstallTree() {
        namespace fs = std::filesystem;
        fs::create_directories(Contents() + "/bin");
        fs::create_directories(Contents() + "/Resources");
        ASSERT_TRUE(WriteTextFile(Contents() + "/bin/HalvaneMedia", "old program", 0755));
        ASSERT_TRUE(WriteTextFile(Contents() + "/Resources/build.txt", "1810\n", 0644));
        ASSERT_TRUE(WriteTextFile(Contents() + "/Resources/old-only.txt", "old", 0644));
    }

    // The entries of a new tree of `build`, with `extra` after them.
    static std::vector<TarEntry> NewTree(const std::string& build,
                                         const std::vector<TarEntry>& extra = {}) {
        std::vector<TarEntry> entries = {
            Folder("Contents"),
            Folder("Contents/bin"),
            File("Contents/bin/HalvaneMedia", "new program", 0755),
            Folder("Contents/Resources"),
            File("Contents/Resources/build.txt", build + "\n"),
            File("Contents/Resources/new-only.txt", "new"),
            Symlink("Contents/lib", "bin"),
            Symlink("Contents/Resources/program", "../bin/HalvaneMedia"),
        };
        entries.insert(entries.end(), extra.begin(), extra.end());
        return entries;
    }

    // A payload of `entries`, its bytes.
    std::string Payload(const std::vector<TarEntry>& entries) {
        const std::string path = folder.File("payload.tar.gz");
        EXPECT_TRUE(WriteTar(path, entries, true));
        const std::string bytes = ReadBytes(path);
        std::filesystem::remove(path);
        return bytes;
    }

    // The signature of `payload` by the private key `key`.
    std::string Sign(const std::string& payload, const std::string& key) {
        const std::string in = folder.File("to-sign"), out = folder.File("signature");
        EXPECT_TRUE(WriteBytes(in, payload));
        EXPECT_EQ(RunProgram({"openssl", "pkeyutl", "-sign", "-rawin", "-inkey", key, "-in", in,
                              "-out", out},
                             ""),
                  0);
        const std::string signature = ReadBytes(out);
        std::filesystem::remove(in);
        std::filesystem::remove(out);
        return signature;
    }

    // A package of `members` (name, bytes) at a new path.
    std::string Package(const std::vector<TarEntry>& members) {
        const std::string path = folder.File("package-" + std::to_string(++packages) + ".tar");
        EXPECT_TRUE(WriteTar(path, members, false));
        return path;
    }
    // A well-formed package of `payload`, signed with the test's key.
    std::string SignedPackage(const std::string& payload) {
        return Package({File("payload.tar.gz", payload), File("payload.tar.gz.sig", Sign(payload, Key()))});
    }

    // What one installation did: the signals and the message boxes.
    struct Outcome {
        int shutdowns = 0;
        std::vector<bool> restarts;
        QList<MessageBoxRequest> messages;
    };
    Outcome Install(const std::string& package) {
        ScriptedMessageBoxes boxes(QMessageBox::Close);
        QSignalSpy shutdown(manager.get(), &UpdateManager::shutdownForUpgrade);
        QSignalSpy restart(manager.get(), &UpdateManager::restartUi);
        manager->fileDownloaded(QString::fromStdString(package));
        Outcome outcome;
        outcome.shutdowns = shutdown.count();
        for (const QList<QVariant>& arguments : restart)
            outcome.restarts.push_back(arguments.at(0).toBool());
        outcome.messages = boxes.Requests();
        return outcome;
    }
    bool TmpIsEmpty() const { return QDir(QString::fromStdString(Tmp())).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System); }

    static constexpr char kFailure[] =
        "The automatic Halvane Media update has failed.\nPlease download the latest version from "
        "the Halvane Media website and install it manually.";

    TempFolder folder{"halvane-install"};
    std::unique_ptr<DesktopTestConfig> config;
    std::unique_ptr<UpdateManager> manager;
    std::unique_ptr<std::string> previousTmpdir;
    int packages = 0;
};
