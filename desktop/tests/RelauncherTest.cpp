// The relauncher, run as a program: a restart waits for the old copy to end
// and its instance lock to be free, then starts the one program of the
// application tree, which passes the single-instance check; another
// application starts at once; what it refuses to start.
#include "InstanceFolder.h"
#include "ServiceProcess.h"

#include <gtest/gtest.h>

#include <QLockFile>
#include <QProcess>
#include <QTest>

#include <functional>
#include <sys/stat.h>
#include <unistd.h>
#include "TestTree.h"

namespace {

class RelauncherTest : public ::testing::Test {
protected:
    RelauncherTest() {
        _environment.insert("XDG_RUNTIME_DIR", QString::fromStdString(_runtime.Path()));
        _environment.remove("HALVANE_RELAUNCH_PID");
    }
    // An application tree whose one program is a script with `body`.
    std::string MakeTree(const std::string& body, const char* name = "app") {
        const std::string bin = _tree.Path() + "/Contents/bin";
        EXPECT_EQ(mkdir((_tree.Path() + "/Contents").c_str(), 0755), 0);
        EXPECT_EQ(mkdir(bin.c_str(), 0755), 0);
        EXPECT_TRUE(WriteTextFile(bin + "/" + name, "#!/bin/sh\n" + body + "\n", 0755));
        return _tree.Path();
    }
    int Relaunch(const std::string& path, const QString& pid = QString(), std::string* errors = nullptr) {
        QProcess process;
        QProcessEnvironment environment = _environment;
        if (!pid.isNull())
            environment.insert("HALVANE_RELAUNCH_PID", pid);
        process.setProcessEnvironment(environment);
        process.start(QString::fromStdString(BuildTreePath(RELAUNCHER)), path.empty() ? QStringList() : QStringList{QString::fromStdString(path)});
        EXPECT_TRUE(process.waitForFinished(60000));
        if (errors)
            *errors = process.readAllStandardError().toStdString();
        return process.exitCode();
    }
    bool WaitForFile(const std::string& path) {
        struct stat info;
        return QTest::qWaitFor([&] { return stat(path.c_str(), &info) == 0 && info.st_size > 0; }, 60000);
    }
    // The application's instance lock, as the programs the relauncher starts see it.
    QString LockPath() {
        const QByteArray previous = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(_runtime.Path()));
        const QString path = InstanceLockPath(InstanceRuntimeFolder(), "HalvaneMediaUI");
        qputenv("XDG_RUNTIME_DIR", previous);
        return path;
    }
    // The started program has ended once it let go of the instance lock.
    bool WaitForFreeLock() {
        QLockFile lock(LockPath());
        lock.setStaleLockTime(0);
        return QTest::qWaitFor([&] { return lock.tryLock(0); }, 60000);
    }

    TempFolder _runtime{"halvane-runtime"};
    TempFolder _tree{"halvane-tree"};
    TempFolder _work{"halvane-relaunch"};
    QProcessEnvironment _environment = QProcessEnvironment::systemEnvironment();
};

TEST_F(RelauncherTest, TheNewCopyStartsOnlyAfterTheOldOneEndedAndIsTheInstance) {
    const std::string result = _work.File("result");
    QProcess old;
    QProcessEnvironment environment = _environment;
    old.setProcessEnvironment(environment);
    old.start(QString::fromStdString(BuildTreePath(INSTANCE_PROBE)), {"hold", QString::fromStdString(BuildTreePath(RELAUNCHER)), QString::fromStdString(_tree.Path())});
    ASSERT_TRUE(old.waitForStarted());
    ASSERT_TRUE(QTest::qWaitFor([&] { return old.canReadLine(); }, 60000))
        << old.readAllStandardError().toStdString();
    ASSERT_EQ(old.readLine().trimmed(), "holding");
    // The tree is laid out while the relauncher already waits.
    MakeTree("exec '" + BuildTreePath(INSTANCE_PROBE) + "' check " + std::to_string(old.processId()) + " '" +
             result + "'");

    old.write("go\n");
    old.closeWriteChannel();
    ASSERT_TRUE(old.waitForFinished(60000));
    EXPECT_EQ(old.exitCode(), 0);
    ASSERT_TRUE(WaitForFile(result));
    EXPECT_EQ(ReadTextFile(result), "old ended\nother none\n");
    EXPECT_TRUE(WaitForFreeLock());
}

TEST_F(RelauncherTest, StartsTheProgramOfTheTreeOrTheFileItselfWithNothingPassedOn) {
    const std::string marks = _work.File("marks");
    const std::string tree = MakeTree("echo \"tree $# $HALVANE_RELAUNCH_PID\" >> '" + marks + "'");
    const std::string file = _work.File("single");
    ASSERT_TRUE(WriteTextFile(file, "#!/bin/sh\necho \"file $#\" >> '" + marks + "'\n", 0755));
    // A process id that is long gone: nothing to wait for.
    EXPECT_EQ(Relaunch(tree, "4194300"), 0);
    ASSERT_TRUE(WaitForFile(marks));
    EXPECT_EQ(Relaunch(file), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return ReadTextFile(marks).find("file") != std::string::npos; }, 60000));
    EXPECT_EQ(ReadTextFile(marks), "tree 0 \nfile 0\n");
}

// The viewer is another application, opened while this one runs and holds
// its instance lock: nothing to wait for.
TEST_F(RelauncherTest, AnotherApplicationStartsAtOnceWhileThisOneRuns) {
    const std::string marks = _work.File("marks");
    const std::string viewer = _work.File("viewer");
    ASSERT_TRUE(WriteTextFile(viewer, "#!/bin/sh\necho viewer >> '" + marks + "'\n", 0755));
    QLockFile running(LockPath());
    ASSERT_TRUE(running.tryLock(0));
    std::string errors;
    EXPECT_EQ(Relaunch(viewer, QString(), &errors), 0) << errors;
    EXPECT_TRUE(WaitForFile(marks));
    EXPECT_EQ(ReadTextFile(marks), "viewer\n");
}

TEST_F(RelauncherTest, RefusesWhatItCannotStartSafely) {
    const std::string outside = _work.File("outside");
    ASSERT_TRUE(WriteTextFile(outside, "#!/bin/sh\ntouch '" + _work.File("ran") + "'\n", 0755));
    struct Case {
        const char* name;
        std::function<std::string()> prepare;  // the path to hand over
        QString pid;
        int status;
    };
    const Case cases[] = {
        {"no path", [] { return std::string(); }, QString(), 2},
        {"a process id that is no number", [&] { return MakeTree("true"); }, "12; rm -rf /", 2},
        {"process id 1", [&] { return MakeTree("true"); }, "1", 2},
        {"nothing there", [&] { return _tree.Path() + "/missing"; }, QString(), 4},
        {"two programs", [&] {
             MakeTree("true", "one");
             EXPECT_TRUE(WriteTextFile(_tree.Path() + "/Contents/bin/two", "#!/bin/sh\n", 0755));
             return _tree.Path();
         }, QString(), 4},
        {"a link out of the tree", [&] {
             MakeTree("true", "one");
             unlink((_tree.Path() + "/Contents/bin/one").c_str());
             EXPECT_EQ(symlink(outside.c_str(), (_tree.Path() + "/Contents/bin/one").c_str()), 0);
             return _tree.Path();
         }, QString(), 4},
        {"a file that is not a program", [&] {
             EXPECT_TRUE(WriteTextFile(_work.File("plain"), "x", 0644));
             return _work.File("plain");
         }, QString(), 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunProgram({"rm", "-rf", _tree.Path() + "/Contents"}, "");
        const std::string path = c.prepare();
        std::string errors;
        EXPECT_EQ(Relaunch(path, c.pid, &errors), c.status) << errors;
        EXPECT_FALSE(errors.empty());
    }
    struct stat info;
    EXPECT_NE(stat(_work.File("ran").c_str(), &info), 0);
}

}  // namespace
