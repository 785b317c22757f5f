// The database reset, folder deletion, the standard folders and the
// interface language, on temporary folders.

#include "AppUtils.h"
#include "DesktopSession.h"
#include "ExpectAssertion.h"
#include "ServiceProcess.h"
#include "TestConfig.h"
#include "TraceCapture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QCoreApplication>
#include <QLocale>
#include <QTranslator>

#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>
#include "TestTree.h"

namespace {

// Checks the AppUtils helpers by what they leave on disk, return or trace. Each test builds its
// own folders, points the configuration or the session at them, makes the call and looks at the
// result. Where the state of the whole process matters, such as the user id or the system locale,
// the call runs in a child process and the result comes back as an exit status or a printed line.
// The list below holds the names the database reset must delete: four SQLite databases, each with
// its -journal, -wal and -shm companions.
const std::vector<std::string> kRemoved = {
    "ClientContent.db",          "ClientContent.db-journal",   "ClientContent.db-wal",
    "ClientContent.db-shm",      "ClientDatabase.db",          "ClientDatabase.db-journal",
    "ClientDatabase.db-wal",     "ClientDatabase.db-shm",      "ServerDatabase.db",
    "ServerDatabase.db-journal", "ServerDatabase.db-wal",      "ServerDatabase.db-shm",
    "ServerAlbumArtDatabase.db", "ServerAlbumArtDatabase.db-journal",
    "ServerAlbumArtDatabase.db-wal", "ServerAlbumArtDatabase.db-shm",
};

// Uses lstat so that a symbolic link counts as present even when its target is gone. Any failure
// of lstat reads as absent, so the parent folder must be searchable.
bool Exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

TEST(AppUtilsFiles, DeleteDBFilesRemovesTheDatabasesAndKeepsThePhotoCache) {
    ScopedTestConfig config;
    TempFolder databases("halvane-db");
    config.Config().SetDatabaseFolder(VekFilePath(databases.Path()));

    // A missing file is no failure: the reset of an empty folder succeeds.
    EXPECT_TRUE(AppUtils::DeleteDBFiles()) << "none present";

    for (const std::string& name : kRemoved)
        ASSERT_TRUE(WriteTextFile(databases.File(name), "x"));
    ASSERT_TRUE(WriteTextFile(databases.File("ServerPhotoCache.db"), "x"));
    ASSERT_TRUE(WriteTextFile(databases.File("ServerPhotoCache.db-wal"), "x"));
    EXPECT_TRUE(AppUtils::DeleteDBFiles());
    for (const std::string& name : kRemoved)
        EXPECT_FALSE(Exists(databases.File(name))) << name;
    EXPECT_TRUE(Exists(databases.File("ServerPhotoCache.db")));
    EXPECT_TRUE(Exists(databases.File("ServerPhotoCache.db-wal")));
}

// A file in a folder the user may not write cannot be unlinked. Root may
// unlink anything, so as root the call runs in a child that has become
// "nobody"; the child's exit status carries the result.
TEST(AppUtilsFiles, DeleteDBFilesFailsWhenAFileCannotBeUnlinked) {
    ScopedTestConfig config;
    TempFolder databases("halvane-db");
    config.Config().SetDatabaseFolder(VekFilePath(databases.Path()));
    ASSERT_TRUE(WriteTextFile(databases.File("ClientDatabase.db"), "x", 0644));
    ASSERT_TRUE(WriteTextFile(databases.File("ServerDatabase.db"), "x", 0644));
    // Stays null when the tests already run as an ordinary user, and the child then skips the
    // change of user.
    const passwd* nobody = geteuid() == 0 ? getpwnam("nobody") : nullptr;
    if (geteuid() == 0 && nobody == nullptr)
        GTEST_SKIP() << "running as root without a user \"nobody\" to drop to";
    // Unlinking needs write permission on the folder, not on the file, so taking it from the
    // folder is enough. Mode 0555 still lets "nobody" list and enter it.
    ASSERT_EQ(chmod(databases.Path().c_str(), 0555), 0);

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group has to change first, because after setuid the process no longer has the right
        // to change it. Status 3 keeps a failure here apart from the 0 and 1 that report the
        // call's result.
        if (nobody != nullptr && (setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0))
            _exit(3);
        // _exit skips destructors and exit handlers, so the child does not delete the temporary
        // folder that the parent still checks.
        _exit(AppUtils::DeleteDBFiles() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Restored before the checks that may leave the test early, so that the folder can be emptied
    // and removed afterwards.
    chmod(databases.Path().c_str(), 0700);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1) << "3: could not become nobody";
    EXPECT_TRUE(Exists(databases.File("ClientDatabase.db")));
    EXPECT_TRUE(Exists(databases.File("ServerDatabase.db")));
}

TEST(AppUtilsFiles, DeleteFolderRemovesLinksNotTheirTargets) {
    TempFolder root("halvane-delete");
    const std::string outside = root.File("outside");
    const std::string doomed = root.File("doomed");
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(outside + "/keep")));
    ASSERT_TRUE(WriteTextFile(outside + "/keep/file", "kept"));
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(doomed + "/inner")));
    ASSERT_TRUE(WriteTextFile(doomed + "/inner/file", "x"));
    // The link sits inside the doomed tree and leads out of it. A deletion that followed it would
    // take outside/keep/file along.
    ASSERT_EQ(symlink(outside.c_str(), (doomed + "/link").c_str()), 0);

    EXPECT_TRUE(AppUtils::DeleteFolder(QString::fromStdString(doomed)));
    EXPECT_FALSE(Exists(doomed));
    EXPECT_EQ(ReadTextFile(outside + "/keep/file"), "kept");

    TraceCapture traces;
    // Here a missing folder is a failure with one trace, unlike the database reset, which accepts
    // missing files. The capture starts after the first deletion, so it holds only this call's
    // traces.
    EXPECT_FALSE(AppUtils::DeleteFolder(QString::fromStdString(doomed)));
    EXPECT_EQ(traces.Count("Path " + doomed + " not found", 2), 1u) << traces.Dump();
}

TEST(AppUtilsFiles, StandardFoldersFromTheUserDirectories) {
    DesktopSession session;
    const std::string pictures = session.Home() + "/Bilder";
    const std::string real = session.Home() + "/media/music";
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(real)));
    ASSERT_EQ(symlink(real.c_str(), (session.Home() + "/Musik").c_str()), 0);
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(session.ConfigFolder())));
    // Covers both forms of a value, one relative to $HOME and one absolute. No videos line is
    // written, so that folder has to come from the default, Videos under the home folder.
    ASSERT_TRUE(WriteTextFile(session.ConfigFolder() + "/user-dirs.dirs",
                              "XDG_MUSIC_DIR=\"$HOME/Musik\"\nXDG_PICTURES_DIR=\"" + pictures +
                                  "\"\n"));
    QString path;
    EXPECT_TRUE(AppUtils::GetMyMusicFolder(path));
    EXPECT_EQ(path.toStdString(), real) << "the link resolved";
    EXPECT_TRUE(AppUtils::GetMyPicturesFolder(path));
    EXPECT_EQ(path.toStdString(), pictures);
    // The test never makes this folder, so its presence shows that the query created it.
    EXPECT_TRUE(Exists(pictures)) << "created when missing";
    EXPECT_TRUE(AppUtils::GetMyMoviesFolder(path));
    EXPECT_EQ(path.toStdString(), session.Home() + "/Videos");
}

// The system locale is read once per process, so each language set-up runs
// in a child process of this program: the child case below, which only runs
// when asked for (its name starts with DISABLED_), reports on its output.
TEST(AppUtilsLocaleChild, DISABLED_Run) {
    QTranslator translator;
    const bool loaded =
        AppUtils::SetApplicationLocale(translator, qEnvironmentVariable("HALVANE_LOCALE_FOLDER"));
    // The leading newline puts the result on a line of its own amid the test runner's output.
    // Without a loaded translation translate() gives an empty string, so the line ends in a space,
    // as in "RESULT 0 en_US ".
    printf("\nRESULT %d %s %s\n", loaded, QLocale().name().toUtf8().constData(),
           translator.translate("DesktopMessageBox", "Halvane Media").toUtf8().constData());
}

TEST(AppUtilsFiles, SetApplicationLocale) {
    TempFolder empty("halvane-lang");
    TempFolder french("halvane-lang");
    ASSERT_TRUE(QFile::copy(QString::fromStdString(BuildTreePath(HALVANE_TEST_TRANSLATIONS "/lang.fr_FR.qm")),
                            QString::fromStdString(french.File("lang.fr_FR.qm"))));
    struct Case {
        const char* languages;
        const TempFolder& folder;
        const char* result;
    };
    // French is reported only when its file can be loaded; the same request with an empty folder
    // falls back to en_US. The literal is split after \xa9 because the d of "dia" is a hex digit
    // and would be read as part of the escape.
    const Case cases[] = {
        {"de:en", empty, "RESULT 0 en_US \n"},
        {"fr", french, "RESULT 1 fr_FR Halvane M\xc3\xa9" "dia\n"},
        {"fr", empty, "RESULT 0 en_US \n"},
    };
    const std::string self = QCoreApplication::applicationFilePath().toStdString();
    for (const Case& c : cases) {
        // LC_ALL and LC_MESSAGES take precedence over LANG, so they are emptied to keep the values
        // of the calling shell out of the result. The child inherits these settings from this
        // process.
        const std::vector<std::pair<const char*, std::string>> environment = {
            {"LANGUAGE", c.languages}, {"LANG", "en_US.UTF-8"}, {"LC_ALL", ""},
            {"LC_MESSAGES", ""}, {"HALVANE_LOCALE_FOLDER", c.folder.Path()}};
        std::vector<std::pair<const char*, QByteArray>> saved;
        for (const auto& [name, value] : environment) {
            // qgetenv gives a null array for an unset variable and an empty one for a variable set
            // to nothing. The restore below relies on that to choose between unsetting and
            // setting.
            saved.emplace_back(name, qgetenv(name));
            qputenv(name, QByteArray::fromStdString(value));
        }
        std::string output;
        // The filter alone would not run the child case, since a DISABLED_ name also needs the
        // flag.
        const int status = RunProgram({self, "--gtest_also_run_disabled_tests",
                                       "--gtest_filter=AppUtilsLocaleChild.DISABLED_Run"},
                                      "", &output);
        for (const auto& [name, value] : saved) {
            if (value.isNull())
                qunsetenv(name);
            else
                qputenv(name, value);
        }
        EXPECT_EQ(status, 0) << output;
        EXPECT_NE(output.find(c.result), std::string::npos) << c.languages << "\n" << output;
    }
}

TEST(AppUtilsFiles, DockPreferenceBeforeTheConfigurationExists) {
    DesktopSession session;
    EXPECT_TRUE(AppUtils::IsAppInDockAtInit()) << "absent: in the dock";
    ScopedTestConfig config;
    ASSERT_TRUE(config.Config().SetAppInDock(false));
    // With a configuration in place the call trips this assertion once, yet still returns the
    // stored false. The expectation has to exist before the call.
    ExpectAssertion expected("TheConfig == NULL");
    EXPECT_FALSE(AppUtils::IsAppInDockAtInit());
    EXPECT_EQ(expected.Seen(), 1u);
}

}  // namespace
