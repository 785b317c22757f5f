/*
 * Exercises the file, folder and path helpers against the real file system, comparing return
 * values, errno and traces with what is found on disk afterwards. Nearly every test works inside
 * its own temporary folder, which it must check for an empty path before building names from it.
 * TraceCapture collects the messages that failing calls write. The permission test runs its calls
 * in a forked child without root rights, and the parent then inspects the folders the child left
 * behind.
 */
#include "TraceCapture.h"
#include "VekPortC.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// A private folder under /tmp (reachable by every user), removed afterwards.
struct TempFolder {
    std::string path;
    TempFolder() {
        // mkdtemp replaces the X characters in place, so the pattern has to be a writable array. A
        // failure leaves the path empty, since a constructor cannot return a result.
        char pattern[] = "/tmp/halvane-port-XXXXXX";
        const char* made = mkdtemp(pattern);
        path = made ? made : "";
    }
    ~TempFolder() {
        // With an error code remove_all reports failures without throwing a file system error,
        // which must not escape a destructor.
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

std::string contentOf(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const std::string& path, const std::string& content) {
    std::ofstream(path) << content;
}

bool isFolder(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

TEST(PortFopen, ModesTakenModuloSix) {
    struct Case {
        int mode;
        const char* afterWrite;  // content after writing "XY" to a file holding "old"
        bool createsMissing;
    };
    // Modes 6, 7 and 11 must act like 0, 1 and 5. Mode 0 cannot write, so "old" stays. Mode 3
    // writes from the start without cutting the file, so "XY" covers two characters and leaves
    // "XYd".
    const std::vector<Case> cases = {
        {0, "old", false},  {1, "XY", true},  {2, "oldXY", true}, {3, "XYd", false},
        {4, "XY", true},    {5, "oldXY", true}, {6, "old", false}, {7, "XY", true},
        {11, "oldXY", true},
    };
    TempFolder tmp;
    ASSERT_FALSE(tmp.path.empty());
    for (const Case& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode));
        const std::string existing = tmp.path + "/existing";
        // Written afresh for each case, because the case before may have changed the content.
        writeFile(existing, "old");
        FILE* f = _Port_fopen(existing.c_str(), c.mode, _Port_file_type_regular);
        ASSERT_NE(f, nullptr);
        fputs("XY", f);
        fclose(f);
        EXPECT_EQ(contentOf(existing), c.afterWrite);

        // The full mode number is part of the name, so mode 7 does not find the file that mode 1
        // created.
        const std::string missing = tmp.path + "/missing" + std::to_string(c.mode);
        errno = 0;
        FILE* g = _Port_fopen(missing.c_str(), c.mode, _Port_file_type_other);
        EXPECT_EQ(g != nullptr, c.createsMissing);
        if (g)
            fclose(g);
        else
            EXPECT_EQ(errno, ENOENT);
    }
}

TEST(PortFopen, BadFileTypeOrNoPathFailsWithEnoent) {
    TempFolder tmp;
    ASSERT_FALSE(tmp.path.empty());
    const std::string path = tmp.path + "/never";
    // Both calls ask for the file to be created, so the later check that it does not exist shows
    // that a bad type is refused before the path is opened.
    for (int fileType : {0, 3, -1}) {
        SCOPED_TRACE("file type " + std::to_string(fileType));
        // errno is cleared before each call, so an ENOENT left by an earlier one cannot satisfy
        // the check.
        errno = 0;
        EXPECT_EQ(_Port_fopen(path.c_str(), _Port_fopen_write, fileType), nullptr);
        EXPECT_EQ(errno, ENOENT);
        errno = 0;
        EXPECT_EQ(_Port_open(path.c_str(), O_WRONLY | O_CREAT, fileType), -1);
        EXPECT_EQ(errno, ENOENT);
    }
    EXPECT_FALSE(std::filesystem::exists(path)) << "the file system was touched";
    errno = 0;
    EXPECT_EQ(_Port_fopen(nullptr, _Port_fopen_read, _Port_file_type_regular), nullptr);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(_Port_open(nullptr, O_RDONLY, _Port_file_type_regular), -1);
}

TEST(PortOpen, FlagsPassThrough) {
    TempFolder tmp;
    ASSERT_FALSE(tmp.path.empty());
    const std::string path = tmp.path + "/file";
    errno = 0;
    EXPECT_EQ(_Port_open(path.c_str(), O_RDONLY, _Port_file_type_regular), -1);
    EXPECT_EQ(errno, ENOENT);

    int fd = _Port_open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, _Port_file_type_regular);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(write(fd, "abc", 3), 3);
    close(fd);
    EXPECT_EQ(_Port_open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, _Port_file_type_regular), -1)
        << "O_EXCL reached the system call";
    EXPECT_EQ(errno, EEXIST);

    fd = _Port_open(path.c_str(), 0, _Port_file_type_regular);
    ASSERT_GE(fd, 0);
    char buffer[4] = {};
    // The buffer has room for four bytes, so a result of 3 also shows that the file ends after
    // "abc".
    EXPECT_EQ(read(fd, buffer, sizeof buffer), 3);
    EXPECT_EQ(write(fd, "x", 1), -1) << "flags 0 is read-only";
    close(fd);
}

TEST(PortFileStat, TracesErrnoAndPath) {
    TempFolder tmp;
    ASSERT_FALSE(tmp.path.empty());
    struct stat st;
    TraceCapture capture;
    EXPECT_EQ(_Port_FileStat(tmp.path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // A successful call must leave no trace; a failing one leaves exactly one, at error level.
    EXPECT_EQ(capture.Records().size(), 0u);

    const std::string missing = tmp.path + "/missing";
    EXPECT_EQ(_Port_FileStat(missing.c_str(), &st), -1);
    EXPECT_EQ(capture.Count("errno 2 calling stat() on file " + missing, 3), 1u)
        << capture.Dump();
}

TEST(PortMkdir, RecursiveAndSingleLevel) {
    TempFolder tmp;
    ASSERT_FALSE(tmp.path.empty());
    struct Case {
        std::string path;  // below the temp folder
        bool recursive;
        int result;
    };
    // The cases share one folder and run in order: the second "/a/b/c" relies on the first having
    // created it, while "/p" must not be created by any case before "/p/q".
    const std::vector<Case> cases = {
        {"/a/b/c", true, 0},     // three missing levels
        {"//x///y/", true, 0},   // empty pieces skipped
        {"/a/b/c", true, 0},     // already there
        {"/single", false, 0},
        {"/p/q", false, -1},     // one level only: the parent is missing
        {"/file/sub", true, -1}, // a file is in the way
    };
    writeFile(tmp.path + "/file", "");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // A new capture for each case keeps an earlier failure's trace from satisfying this one.
        TraceCapture capture;
        const std::string path = tmp.path + c.path;
        EXPECT_EQ(_Port_Mkdir(path.c_str(), c.recursive), c.result);
        if (c.result == 0)
            EXPECT_TRUE(isFolder(path));
        else
            EXPECT_TRUE(capture.Contains("calling stat() on file " + path, 3)) << capture.Dump();
    }
    EXPECT_TRUE(isFolder(tmp.path + "/x/y"));
    // The result only asks whether the path exists, folder or not.
    EXPECT_EQ(_Port_Mkdir((tmp.path + "/file").c_str(), true), 0);
}

// Runs `body` in a child process as user "nobody" when the test runs as root
// (root ignores folder permissions) and returns the child's exit code.
template <typename Body>
int runAsUnprivileged(Body body) {
    // The child works on a copy of the memory, so what the body changes there is lost to the
    // parent. Its exit code and its effects on the file system are what remain.
    const pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        if (geteuid() == 0) {
            const gid_t nobodyGroup = 65534;
            const uid_t nobody = 65534;
            // Groups go first: once setuid has given up root, the process may no longer change
            // them.
            if (setgroups(0, nullptr) != 0 || setgid(nobodyGroup) != 0 || setuid(nobody) != 0)
                _exit(90);
            if (setuid(0) == 0)
                _exit(91);  // privileges must not come back
        }
        // _exit ends the child without returning into the test, so the destructor of the copied
        // TempFolder does not delete the folder the parent still needs.
        _exit(body());
    }
    int status = 0;
    // A child ended by a signal has no exit code and gives -1, which differs from the codes the
    // body returns.
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

TEST(PortMkdir, ReadOnlyParentFailsEvenForRoot) {
    // mkdtemp creates the folder for its owner alone, so it has to be opened up before another
    // user can reach the folders inside.
    TempFolder tmp;
    ASSERT_FALSE(tmp.path.empty());
    // Reachable by everybody; one child folder writable by all, one by none.
    ASSERT_EQ(chmod(tmp.path.c_str(), 0755), 0);
    const std::string writable = tmp.path + "/writable";
    const std::string readOnly = tmp.path + "/read-only";
    ASSERT_EQ(mkdir(writable.c_str(), 0777), 0);
    // The mode given to mkdir is reduced by the umask; chmod sets the exact bits.
    ASSERT_EQ(chmod(writable.c_str(), 0777), 0);
    ASSERT_EQ(mkdir(readOnly.c_str(), 0555), 0);
    ASSERT_EQ(chmod(readOnly.c_str(), 0555), 0);

    // The numbers 1 to 4 name the step that failed, because a test failure recorded in the child
    // would not reach the parent.
    const int code = runAsUnprivileged([&] {
        TraceCapture capture;
        if (_Port_Mkdir((writable + "/a/b").c_str(), true) != 0)
            return 1;  // the unprivileged user must still create where allowed
        if (_Port_Mkdir((readOnly + "/a/b").c_str(), true) != -1)
            return 2;
        if (_Port_Mkdir((readOnly + "/single").c_str(), false) != -1)
            return 3;
        // The text stops at the folder name and so matches both refused paths. Two in all means
        // one trace per call, with none added for the missing level "/a".
        if (capture.Count("calling stat() on file " + readOnly, 3) != 2)
            return 4;
        return 0;
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(isFolder(writable + "/a/b"));
    EXPECT_FALSE(std::filesystem::exists(readOnly + "/a"));
}

TEST(PortExpandTilde, WorkAreaLimitAndResolution) {
    std::string resolved = "stale";
    // One slash and 1022 more make 1023 characters, which fill 1024 bytes with the terminator. The
    // next call has one more character and must fail, clearing the earlier result.
    EXPECT_TRUE(createPathByExpandingTildePath(("/" + std::string(1022, '/')).c_str(), resolved));
    EXPECT_EQ(resolved, "/");
    EXPECT_FALSE(createPathByExpandingTildePath(("/" + std::string(1023, '/')).c_str(), resolved));
    EXPECT_EQ(resolved, "");
    EXPECT_FALSE(createPathByExpandingTildePath(nullptr, resolved));
    EXPECT_FALSE(createPathByExpandingTildePath("", resolved));
    EXPECT_TRUE(createPathByExpandingTildePath("/tmp/../tmp/.", resolved));
    // The expected text is resolved too, because /tmp may itself be a symbolic link.
    EXPECT_EQ(resolved, std::filesystem::canonical("/tmp").string());
}

}  // namespace
