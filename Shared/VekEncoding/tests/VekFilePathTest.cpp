/*
 * Runs path values and path utilities against fixed tables and then against real folders under
 * /tmp. The first tests need no files: they compare, join and split paths and check both the bytes
 * and the error code that each result carries. The later ones build a small tree in a TempFolder,
 * which must be checked for an empty path before use, and compare results with what realpath or a
 * plain stream reports. Trace output is captured around the calls whose failure has to be logged.
 */
#include "TraceCapture.h"
#include "VekFilePath.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <pwd.h>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// A private folder for one test, removed with everything in it.
struct TempFolder {
    // Empty when the folder could not be made, so a test asserts on it before building names from
    // it.
    std::string path;
    TempFolder() {
        // mkdtemp replaces the six X characters in place, so this has to be a writable array and
        // not a pointer to a literal.
        char pattern[] = "/tmp/halvane-path-XXXXXX";
        const char* made = mkdtemp(pattern);
        // Copied into a string because the array ends with the constructor; a null result must not
        // reach std::string.
        path = made ? made : "";
    }
    ~TempFolder() {
        // The overload with an error code does not report file system errors by throwing, which
        // would end the program from a destructor.
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

// A path holding exactly these bytes, without normalisation.
VekFilePath rawPath(const std::string& bytes) {
    VekFilePath p;
    // The length is passed explicitly and the bytes skip the composing constructor, so a
    // decomposed e plus accent stays three bytes long.
    p.SetOctetString(bytes.data(), static_cast<int32_t>(bytes.size()));
    return p;
}

// The resolved absolute name, or an empty string when the path does not resolve. The result is
// copied out of the local buffer before that buffer goes away.
std::string realPathOf(const std::string& path) {
    char buffer[PATH_MAX];
    return realpath(path.c_str(), buffer) ? buffer : "";
}

TEST(VekFilePath, ConstructionComparisonAndOrder) {
    // The same name typed decomposed or composed is the same path.
    VekFilePath nfd("/music/caf" "e\xCC\x81.mp3");
    VekFilePath nfc("/music/caf\xC3\xA9.mp3");
    EXPECT_EQ(nfd, nfc);
    EXPECT_EQ(nfd.ToStdString(), "/music/caf\xC3\xA9.mp3");

    // Building from empty text sets error -1 while a default path has error 0, yet the two compare
    // equal: equality does not look at the error.
    EXPECT_EQ(VekFilePath("").GetError(), -1);
    EXPECT_EQ(VekFilePath().GetError(), 0);
    EXPECT_EQ(VekFilePath(), VekFilePath(""));

    // Copies keep their bytes as they are.
    VekFilePath decomposed = rawPath("e\xCC\x81");
    VekFilePath copy(decomposed);
    EXPECT_EQ(copy.ToStdString(), "e\xCC\x81");

    EXPECT_EQ((VekFilePath("/a") + VekFilePath("b")).ToStdString(), "/ab");
    EXPECT_EQ((VekFilePath("/a") + VekFilePath("")).ToStdString(), "/a");
    EXPECT_EQ((VekFilePath("/a") + rawPath("e\xCC\x81")).ToStdString(), "/ae\xCC\x81")
        << "the sum is not normalised again";

    struct Order {
        const char* a;
        const char* b;
        bool less;
    };
    // Order goes byte by byte, not folder by folder: "/a/z" comes before "/ab" because '/' (0x2F)
    // is lower than 'b' (0x62). A path that is a prefix of another comes first.
    const std::vector<Order> order = {
        {"/a", "/b", true}, {"/b", "/a", false}, {"/a", "/ab", true}, {"/ab", "/a", false},
        {"/a", "/a", false}, {"", "/a", true},   {"/a/z", "/ab", true},
    };
    for (const Order& o : order) {
        SCOPED_TRACE(std::string(o.a) + " < " + o.b);
        const VekFilePath a = rawPath(o.a), b = rawPath(o.b);
        EXPECT_EQ(a < b, o.less);
        // One side is a std::string, so the texts are compared and not the two pointers.
        EXPECT_EQ(a == b, std::string(o.a) == o.b);
    }
    std::set<VekFilePath> folders = {VekFilePath("/b"), VekFilePath("/a"), VekFilePath("/ab"),
                                     VekFilePath("/a")};
    // Four paths go in, but "/a" is there twice and the set keeps one of them.
    EXPECT_EQ(folders.size(), 3u);
    EXPECT_EQ(folders.begin()->ToStdString(), "/a");
}

TEST(VekPathUtils, AppendToPath) {
    struct Case {
        VekFilePath path, component;
        std::string result;
        int error;
    };
    // The separator is added even after a trailing slash, so "/a/" and "b" give "/a//b". An empty
    // valid path takes the component without a separator, while a path in error stays empty and
    // keeps its -1. An empty component changes nothing, whatever its own error.
    const std::vector<Case> cases = {
        {VekFilePath("/a"), VekFilePath("b"), "/a/b", 0},
        {VekFilePath(), VekFilePath("b"), "b", 0},
        {VekFilePath("/a/"), VekFilePath("b"), "/a//b", 0},
        {VekFilePath("/a"), VekFilePath(), "/a", 0},
        {VekFilePath("/a"), VekFilePath(""), "/a", 0},
        {VekFilePath(""), VekFilePath("b"), "", -1},
        {VekFilePath("/a"), VekFilePath("caf\xC3\xA9"), "/a/caf\xC3\xA9", 0},
    };
    // Taken by value because AppendToPath changes its first argument and the table is const.
    for (Case c : cases) {
        SCOPED_TRACE(c.path.ToStdString() + " + " + c.component.ToStdString());
        VekPathUtils::AppendToPath(c.path, c.component);
        EXPECT_EQ(c.path.ToStdString(), c.result);
        EXPECT_EQ(c.path.GetError(), c.error);
    }
}

TEST(VekPathUtils, SplitPath) {
    struct Case {
        const char* path;
        const char* directory;
        int directoryError;
        const char* fileName;
        int fileNameError;
    };
    // The cut is at the last slash, which belongs to neither half. A name without a slash gets the
    // directory ".", but "/x" gets an empty directory with error -1, not "/". An empty file name
    // is likewise reported as -1, while the call itself still succeeds.
    const std::vector<Case> cases = {
        {"/music/song.mp3", "/music", 0, "song.mp3", 0},
        {"song.mp3", ".", 0, "song.mp3", 0},
        {"/music/", "/music", 0, "", -1},
        {"/x", "", -1, "x", 0},
        {"a/b/c", "a/b", 0, "c", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Both outputs start with content, so a half that should come out empty must really have
        // been overwritten.
        VekFilePath directory("stale"), fileName("stale");
        EXPECT_TRUE(VekPathUtils::SplitPath(VekFilePath(c.path), &directory, &fileName));
        EXPECT_EQ(directory.ToStdString(), c.directory);
        EXPECT_EQ(directory.GetError(), c.directoryError);
        EXPECT_EQ(fileName.ToStdString(), c.fileName);
        EXPECT_EQ(fileName.GetError(), c.fileNameError);
    }
    VekFilePath out("stale");
    // Either output may be left out, but not both.
    EXPECT_TRUE(VekPathUtils::SplitPath(VekFilePath("/m/s"), nullptr, &out));
    EXPECT_EQ(out.ToStdString(), "s");
    EXPECT_TRUE(VekPathUtils::SplitPath(VekFilePath("/m/s"), &out, nullptr));
    EXPECT_EQ(out.ToStdString(), "/m");
    EXPECT_FALSE(VekPathUtils::SplitPath(VekFilePath("/m/s"), nullptr, nullptr));
    // Here `out` still holds "/m" from the last successful call, which the final check relies on.
    EXPECT_FALSE(VekPathUtils::SplitPath(VekFilePath(), &out, &out));
    EXPECT_FALSE(VekPathUtils::SplitPath(VekFilePath(""), &out, &out));
    EXPECT_EQ(out.ToStdString(), "/m") << "outputs untouched on failure";
}

TEST(VekPathUtils, ExpandTildeInPath) {
    TempFolder tmp;
    ASSERT_FALSE(tmp.path.empty());
    ASSERT_EQ(mkdir((tmp.path + "/sub").c_str(), 0700), 0);
    // The link target is relative, so it resolves inside the temporary folder.
    ASSERT_EQ(symlink("sub", (tmp.path + "/link").c_str()), 0);
    // A folder whose name is not UTF-8, reached through valid names.
    ASSERT_EQ(mkdir((tmp.path + "/bad\xff").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((tmp.path + "/bad\xff/inner").c_str(), 0700), 0);
    ASSERT_EQ(symlink("bad\xff", (tmp.path + "/badlink").c_str()), 0);
    // Expected results start from the resolved name, since /tmp may itself be a symbolic link.
    const std::string tmpReal = realPathOf(tmp.path);

    const passwd* me = getpwuid(getuid());
    ASSERT_NE(me, nullptr);
    // Copied before the next getpwuid call, which may overwrite the record `me` points to.
    const std::string home = realPathOf(me->pw_dir);
    ASSERT_FALSE(home.empty()) << "the current user's home folder must exist";
    const passwd* root = getpwuid(0);
    ASSERT_NE(root, nullptr);
    const std::string rootHome = realPathOf(root->pw_dir);
    const std::string rootName = root->pw_name;

    struct Case {
        std::string path;
        std::string expanded;  // empty: fails
    };
    // Only the final name has to be UTF-8: "badlink/.." passes through the badly named folder and
    // still succeeds. For the length limit, 1024 slashes fail while 1023 fit and collapse to "/".
    const std::vector<Case> cases = {
        {"~", home},
        {"~/", home},
        {"~/.", home},
        {"~" + rootName, rootHome},
        {"~" + rootName + "/", rootHome},
        {tmp.path + "/link/./", tmpReal + "/sub"},
        {tmp.path + "/sub/../link", tmpReal + "/sub"},
        {tmp.path + "/missing", ""},
        {tmp.path + "/badlink", ""},  // resolves to a name that is not UTF-8
        {tmp.path + "/badlink/inner", ""},
        {tmp.path + "/badlink/..", tmpReal},
        {"~halvane-no-such-user/x", ""},
        {"~/halvane-no-such-folder-9f3a", ""},
        {"/" + std::string(1023, '/'), ""},  // too long for the work area
        {"/" + std::string(1022, '/'), "/"},
    };
    for (const Case& c : cases) {
        // Shortened because two of the paths are over a thousand characters long.
        SCOPED_TRACE(c.path.substr(0, 80));
        VekFilePath path(c.path);
        TraceCapture capture;
        const bool ok = VekPathUtils::ExpandTildeInPath(path);
        EXPECT_EQ(ok, !c.expanded.empty());
        if (ok) {
            EXPECT_EQ(path.ToStdString(), c.expanded);
            EXPECT_EQ(capture.Records().size(), 0u) << capture.Dump();
        } else {
            EXPECT_EQ(path.ToStdString(), c.path) << "unchanged on failure";
            EXPECT_EQ(capture.Count("Failed to expand tilde in path <" + c.path + ">", 3), 1u)
                << capture.Dump();
        }
    }
}

TEST(VekFilePathPort, PathFormsReachTheFileSystem) {
    TempFolder tmp;
    ASSERT_FALSE(tmp.path.empty());

    // Recursive creation of three missing levels.
    const VekFilePath deep(tmp.path + "/a/b/c");
    EXPECT_EQ(_Port_Mkdir(deep, true), 0);
    struct stat st;
    EXPECT_EQ(_Port_FileStat(deep, &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));

    // A name written decomposed lands in the composed file.
    const VekFilePath file(tmp.path + "/a/caf" "e\xCC\x81.txt");
    // Opened through the decomposed name; the stream below reads the file by its composed name
    // without the port functions, which proves where the data went.
    FILE* f = _Port_fopen(file, 7, _Port_file_type_regular);  // 7 is "w"
    ASSERT_NE(f, nullptr);
    fputs("data", f);
    fclose(f);
    std::ifstream in(tmp.path + "/a/caf\xC3\xA9.txt");
    std::string content;
    in >> content;
    EXPECT_EQ(content, "data");

    const int fd = _Port_open(file, 0, _Port_file_type_regular);
    EXPECT_GE(fd, 0);
    if (fd >= 0)
        close(fd);

    // An unknown file type fails before the file system is touched.
    const VekFilePath untouched(tmp.path + "/untouched");
    // Cleared first, so that a value left by an earlier call cannot satisfy the check.
    errno = 0;
    EXPECT_EQ(_Port_fopen(untouched, 1, 3), nullptr);
    EXPECT_EQ(errno, 2);
    errno = 0;
    EXPECT_EQ(_Port_open(untouched, 0, 3), -1);
    EXPECT_EQ(errno, 2);
    EXPECT_FALSE(std::filesystem::exists(tmp.path + "/untouched"));

    // An empty path is passed on as "".
    TraceCapture capture;
    // The expected text ends in a space because the path printed after it is empty.
    EXPECT_EQ(_Port_FileStat(VekFilePath(), &st), -1);
    EXPECT_EQ(capture.Count("errno 2 calling stat() on file ", 3), 1u) << capture.Dump();
    EXPECT_EQ(_Port_Mkdir(VekFilePath(), true), -1);
}

}  // namespace
