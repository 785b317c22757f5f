/*
 * Tests TemporaryFileCopy on real files. The fixture makes a scratch folder with one directory for
 * sources and one for databases, and installs a configuration that names the latter as the
 * application's database folder, which is where the copies appear. The tests then follow a copy
 * through its life: its name and content, its removal with the object, its distance from other
 * files there, and the traces left by failures. The fixture must put the previous configuration
 * back before its folder object goes.
 */
#include "SharedConfiguration.h"
#include "TemporaryFileCopy.h"
#include "TraceCapture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A file that cannot be opened gives empty text, so a missing copy fails the comparison of
// contents rather than ending the test.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The stream is a temporary and closes at the end of the statement, so the bytes are in the file
// on return.
void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// A folder that cannot be opened looks like an empty one. The set makes comparisons independent of
// the order in which the directory lists its entries.
std::set<std::string> Names(const std::string& dir) {
    std::set<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.insert(e->d_name);
        closedir(d);
    }
    return names;
}

// The database folder as the configuration manager would answer it.
class TestFolders : public ApplicationFolders {
public:
    VekFilePath ApplicationDatabaseFolder() const override { return folder; }
    VekFilePath folder;
};

// testConfiguration takes no arguments, so the fixture passes its folders to it through this
// pointer.
const TestFolders* g_folders = nullptr;

SharedConfiguration::Current testConfiguration() {
    SharedConfiguration::Current current;
    current.folders = g_folders;
    return current;
}

class TemporaryFileCopyTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A writable array, because mkdtemp puts the name it chose in place of the X characters.
        char dir[] = "/tmp/tempcopy-test-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        _root = dir;
        _databases = _root + "/databases";
        _sources = _root + "/sources";
        ASSERT_EQ(mkdir(_databases.c_str(), 0700), 0);
        ASSERT_EQ(mkdir(_sources.c_str(), 0700), 0);
        _folders.folder = VekFilePath(_databases);
        g_folders = &_folders;
        _previous = SharedConfiguration::Install(testConfiguration);
    }
    void TearDown() override {
        // The old source comes back first: testConfiguration hands out g_folders, which is cleared
        // next and whose object dies with the fixture.
        SharedConfiguration::Install(_previous);
        g_folders = nullptr;
        // rmdir removes empty directories only, hence files first, then the two folders, then the
        // root.
        for (const auto& dir : {_databases, _sources}) {
            for (const auto& name : Names(dir))
                unlink((dir + "/" + name).c_str());
            rmdir(dir.c_str());
        }
        rmdir(_root.c_str());
    }

    std::string _root, _databases, _sources;
    TestFolders _folders;
    SharedConfiguration::Source _previous = nullptr;
};

TEST_F(TemporaryFileCopyTest, CopyIsUniqueKeepsNameAndExtensionAndGoesAway) {
    // Only the last dot starts the extension, so "archive.tar.gz" keeps ".gz" at the end, and the
    // leading dot of ".hidden" starts none.
    struct Case {
        std::string name, prefix, suffix;
    } const cases[] = {
        {"Library.xml", "Library-", ".xml"},
        {"archive.tar.gz", "archive.tar-", ".gz"},
        {"noextension", "noextension-", ""},
        {".hidden", ".hidden-", ""},
        {"Fotos \xc3\xa9t\xc3\xa9.db", "Fotos \xc3\xa9t\xc3\xa9-", ".db"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string source = _sources + "/" + c.name;
        const std::string content = "content of " + c.name + std::string(100000, 'x');
        WriteFile(source, content);
        VekFilePath copyPath;
        {
            TemporaryFileCopy copy{VekFilePath(source)};
            ASSERT_TRUE(copy.GetFileCopyPath(copyPath));
            const std::string path = copyPath.ToStdString();
            // rfind with position 0 can match only at the start, so this asks whether the path
            // begins with the folder.
            ASSERT_EQ(path.rfind(_databases + "/", 0), 0u) << path;
            const std::string name = path.substr(_databases.size() + 1);
            EXPECT_EQ(name.rfind(c.prefix, 0), 0u) << name;
            // The unique part has 6 characters: for "Library.xml" that makes 8 + 6 + 4 = 18.
            EXPECT_EQ(name.size(), c.prefix.size() + 6 + c.suffix.size()) << name;
            EXPECT_EQ(name.substr(name.size() - c.suffix.size()), c.suffix) << name;
            EXPECT_EQ(ReadFile(path), content);
            EXPECT_EQ(Names(_databases).size(), 1u);
        }
        EXPECT_TRUE(Names(_databases).empty()) << "the copy goes with the object";
        EXPECT_EQ(ReadFile(source), content) << "the source is untouched";
    }
}

TEST_F(TemporaryFileCopyTest, NeverReplacesAnotherFileOfTheFolder) {
    // A source named like one of the application's own databases.
    const std::string database = _databases + "/ServerDatabase.db";
    WriteFile(database, "the real database");
    const std::string source = _sources + "/ServerDatabase.db";
    WriteFile(source, "someone else's file");

    VekFilePath first, second;
    {
        // Held by pointer so that this copy can be destroyed while the second still exists.
        auto one = std::make_unique<TemporaryFileCopy>(VekFilePath(source));
        TemporaryFileCopy two{VekFilePath(source)};
        ASSERT_TRUE(one->GetFileCopyPath(first));
        ASSERT_TRUE(two.GetFileCopyPath(second));
        EXPECT_NE(first, second);
        EXPECT_NE(first.ToStdString(), database);
        EXPECT_EQ(ReadFile(database), "the real database");
        one.reset();  // deletes exactly its own copy
        EXPECT_EQ(ReadFile(second.ToStdString()), "someone else's file");
        EXPECT_EQ(access(first.GetText(), F_OK), -1);
    }
    // Both copies are gone, and the file that shares the source's name is the one left.
    EXPECT_EQ(Names(_databases), std::set<std::string>{"ServerDatabase.db"});
    EXPECT_EQ(ReadFile(database), "the real database");
}

TEST_F(TemporaryFileCopyTest, PathOfACopyOfADecomposedNameIsTheFileMade) {
    // A path joined from parts keeps their bytes: here a name whose accent
    // is a separate combining mark, as the file on disk has it.
    WriteFile(_sources + "/cafe\xcc\x81.db", "decomposed");
    const VekFilePath source = VekFilePath(_sources + "/cafe") + VekFilePath("\xcc\x81.db");
    // Makes sure the joined path still has the separate accent; if joining had composed it, the
    // rest would test nothing.
    ASSERT_EQ(source.ToStdString(), _sources + "/cafe\xcc\x81.db");

    TraceCapture capture;
    VekFilePath path;
    {
        TemporaryFileCopy copy{source};
        ASSERT_TRUE(copy.GetFileCopyPath(path));
        EXPECT_EQ(ReadFile(path.ToStdString()), "decomposed") << path.ToStdString();
        const std::string name = path.ToStdString().substr(_databases.size() + 1);
        // The copy's name has the composed letter: e followed by CC 81 has become C3 A9. The path
        // handed out must therefore be that of the file really made, not one put together from the
        // source's bytes.
        EXPECT_EQ(name.rfind("caf\xc3\xa9-", 0), 0u) << name;
    }
    EXPECT_TRUE(Names(_databases).empty()) << "the copy goes with the object";
    // A deletion under a differently spelled name would fail and leave a trace.
    EXPECT_TRUE(capture.Records().empty()) << capture.Dump();
}

TEST_F(TemporaryFileCopyTest, FailedCopyTracesAndLeavesNothing) {
    const std::string missing = _sources + "/missing.xml";
    const std::string directory = _sources;
    // On Linux error 2 is ENOENT, the missing file, and 21 is EISDIR, a directory given as the
    // source. The folder is named in the trace without a file name.
    struct Case {
        std::string source;
        bool folderSet;
        std::string trace;
    } const cases[] = {
        {missing, true, "error 2 when doing temporary copy of " + missing + " to " + _databases},
        {directory, true, "error 21 when doing temporary copy of " + directory + " to " + _databases},
        {missing, false, "error 2 when doing temporary copy of " + missing + " to "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.trace);
        // Stays unset for any later round, so a case that needs the folder has to stand before
        // this one in the table.
        if (!c.folderSet)
            _folders.folder = VekFilePath();
        TraceCapture capture;
        TemporaryFileCopy copy{VekFilePath(c.source)};
        // Starts filled, because a failure has to clear the caller's path and not just return
        // false.
        VekFilePath path("not empty");
        EXPECT_FALSE(copy.GetFileCopyPath(path));
        EXPECT_TRUE(path.IsEmpty());
        EXPECT_TRUE(path.IsValid());
        const auto records = capture.Records();
        ASSERT_EQ(records.size(), 1u) << capture.Dump();
        EXPECT_EQ(records[0].message, "TemporaryFileCopy::TemporaryFileCopy(): " + c.trace);
        EXPECT_EQ(records[0].level, 3u);
        EXPECT_TRUE(Names(_databases).empty());
    }
}

TEST_F(TemporaryFileCopyTest, CopyRemovedMeanwhileIsTracedOnDestruction) {
    const std::string source = _sources + "/a.db";
    WriteFile(source, "a");
    TraceCapture capture;
    // Declared outside the block, since the trace is compared with it after the copy's destructor
    // has run.
    VekFilePath path;
    {
        TemporaryFileCopy copy{VekFilePath(source)};
        ASSERT_TRUE(copy.GetFileCopyPath(path));
        // Takes the file away behind the object's back, so its own deletion meets error 2, which
        // is traced and not passed over.
        ASSERT_EQ(unlink(path.GetText()), 0);
    }
    EXPECT_TRUE(capture.Contains("error 2 when deleting " + path.ToStdString(), 3)) << capture.Dump();
}

}  // namespace
