/*
 * Checks that HttpStaticFile::Resolve turns a request path into a file's path only when the file
 * really lies in one of the named folders. A small tree with links is built on disk before each
 * test, and the tests then send request paths through it, expecting either the real path of the
 * file or nothing. The last test passes its own folder lists instead of the fixture's.
 */
#include "HttpStaticFile.h"
#include "ServiceProcess.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// A resource folder with public Styles and Images folders, a private file
// beside them, a secret outside and links that lead in and out.
class StaticFileTest : public ::testing::Test {
protected:
    // Folders come before what they hold. A failed ASSERT here keeps the test body from running,
    // so a refusal cannot pass merely because the tree is incomplete.
    void SetUp() override {
        ASSERT_TRUE(_top.Valid());
        ASSERT_EQ(0, mkdir(Resources().c_str(), 0700));
        ASSERT_EQ(0, mkdir((Resources() + "/Styles").c_str(), 0700));
        ASSERT_EQ(0, mkdir((Resources() + "/Images").c_str(), 0700));
        ASSERT_EQ(0, mkdir((Resources() + "/Images/icons").c_str(), 0700));
        ASSERT_TRUE(WriteTextFile(Resources() + "/Styles/Songs.xsl", "<xsl/>"));
        ASSERT_TRUE(WriteTextFile(Resources() + "/Images/logo.PNG", "png"));
        ASSERT_TRUE(WriteTextFile(Resources() + "/Images/a b.png", "png"));
        ASSERT_TRUE(WriteTextFile(Resources() + "/Images/icons/small.png", "png"));
        ASSERT_TRUE(WriteTextFile(Resources() + "/config.xml", "<private/>"));
        ASSERT_TRUE(WriteTextFile(_top.File("secret"), "secret"));
        ASSERT_EQ(0, symlink(_top.File("secret").c_str(), (Resources() + "/Images/out.png").c_str()));
        // A relative target is read from the link's own folder, so this one leads out of Styles to
        // the private file.
        ASSERT_EQ(0, symlink("../config.xml", (Resources() + "/Styles/private.xsl").c_str()));
        ASSERT_EQ(0, symlink("logo.PNG", (Resources() + "/Images/same.png").c_str()));
    }

    std::string Resources() const { return _top.File("resources"); }
    std::optional<std::string> Resolve(const std::string& path) const {
        // Scripts is allowed but never created, which gives the tests a permitted folder without
        // files.
        return HttpStaticFile::Resolve(Resources(), path, {"Styles", "Images", "Scripts"});
    }

    TempFolder _top{"halvane-static"};
};

TEST_F(StaticFileTest, FilesOfThePublicFoldersAreFound) {
    struct Case {
        const char* request;
        const char* file;  // below the resource folder
    } cases[] = {
        {"/Styles/Songs.xsl", "Styles/Songs.xsl"},
        {"/Images/logo.PNG", "Images/logo.PNG"},
        {"/Images/a%20b.png", "Images/a b.png"},
        {"/Images//icons/small.png", "Images/icons/small.png"},
        {"/Images/icons/small.png", "Images/icons/small.png"},
        {"/Images/same.png", "Images/logo.PNG"},  // a link that stays inside
    };
    const auto root = Resolve("/Styles/Songs.xsl");
    ASSERT_TRUE(root);
    // The resolved path may spell the temporary folder differently from Resources(), so the
    // expected prefix is cut from a known answer: "/t/resources/Styles/Songs.xsl" less 16
    // characters leaves "/t/resources/".
    const std::string base = root->substr(0, root->size() - std::string("Styles/Songs.xsl").size());
    for (const auto& c : cases) {
        const auto found = Resolve(c.request);
        ASSERT_TRUE(found) << c.request;
        EXPECT_EQ(base + c.file, *found) << c.request;
    }
}

TEST_F(StaticFileTest, PathsThatLeaveTheirFolderAreRefused) {
    // Dots and slashes appear both plain and percent-encoded, because the rule must hold for the
    // decoded path. Several targets do exist, config.xml and logo.PNG among them, so those
    // refusals cannot be put down to a missing file.
    const char* refused[] = {
        "/Styles/../config.xml",
        "/Styles/%2e%2e/config.xml",
        "/Styles/%2E%2E/config.xml",
        "/Images/..%2f..%2fetc/passwd",
        "/Images/../../etc/passwd",
        "/Images/%2e%2e/x",
        "/Images/./logo.PNG",
        "/Images/logo.PNG%00.txt",
        "/Images/out.png",        // a link to a file outside
        "/Styles/private.xsl",    // a link to the private file beside the folders
        "/Images\\..\\config.xml",
        "/config.xml",
        "/Scripts/none.js",       // allowed folder, missing file
        "/Images/icons",          // a folder
        "/Images/",
        "/Images",
        "/images/logo.PNG",       // folder names are exact
        "",
    };
    for (const char* path : refused) EXPECT_FALSE(Resolve(path)) << path;
}

TEST_F(StaticFileTest, OnlyTheNamedFoldersArePublic) {
    EXPECT_TRUE(HttpStaticFile::Resolve(Resources(), "/Images/logo.PNG", {"Images"}));
    // This file exists and resolves with the fixture's list, so the shorter list alone is the
    // reason for the refusal.
    EXPECT_FALSE(HttpStaticFile::Resolve(Resources(), "/Styles/Songs.xsl", {"Images"}));
    EXPECT_FALSE(HttpStaticFile::Resolve("", "/Images/logo.PNG", {"Images"}));
}

}  // namespace
