// The start-up sequence in real processes: the program is placed in folder
// layouts and run with command lines, and its exit status, output and the
// files it writes are checked.

#include "ConfigTestSupport.h"
#include "ConfigXml.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include "TestTree.h"

namespace {

using configtest::ConfigDocument;
using configtest::CreateParent;
using configtest::InstallProgram;
using configtest::kRefused;
using configtest::PrivateHome;
using configtest::RunStart;
using configtest::StartResult;

// The expected bytes come from ConfigXml's own writer, so the tests compare whole files without
// spelling out the format. EXPECT is used because the fatal ASSERT macros do not compile in a
// function that returns a value.
std::string Saved(const ConfigXml& config, const std::string& path) {
    EXPECT_TRUE(config.Save(VekFilePath(path)));
    return ReadTextFile(path);
}

// Each case runs the program with "-w" on a prepared path, then rebuilds the file it should have
// written from a default ConfigXml plus the case's changes, and compares the two byte for byte.
TEST(ConfigStart, WriteBackEndsTheProcess) {
    struct Case {
        const char* what;
        std::string existing;  // none: no file
        bool folderMissing;
        int status;
        std::vector<std::string> traces;  // "%s" stands for the file's path
        // Applied to a default ConfigXml, it sets the values that should survive from the existing
        // file; all else is expected at its default.
        std::function<void(ConfigXml&)> change;
    };
    const auto none = [](ConfigXml&) {};
    // This has to match the program's trace letter for letter, spelling included.
    const std::string written = "WARN Config <%s> file succesfuly (re-)created. Review before re-starting!!";
    const std::vector<Case> cases = {
        {"no file yet", "", false, 0, {written}, none},
        {"values, a password and an unknown element",
         ConfigDocument("<CommonConfig><NetworkScanInterval>0</NetworkScanInterval><SQLServer>"
                        "<User>ops</User><Password>secret</Password></SQLServer><Old>1</Old>"
                        "</CommonConfig>"),
         false, 0, {written},
         [](ConfigXml& c) {
             // Only the interval and the user are carried over. The password and the unknown
             // element Old are in the existing file but not here, so the rewritten file must have
             // dropped them.
             c.CommonConfig.NetworkScanInterval = 0;
             c.CommonConfig.SQLServer.User = "ops";
         }},
        {"a file that does not read is replaced",
         ConfigDocument("<ServerConfig><MaxScanDelta>x</MaxScanDelta></ServerConfig>"), false, 0,
         {"ERROR Error loading config file %s", written}, none},
        {"no folder to write in", "", true, kRefused, {"ERROR Error writing config file %s"}, none},
    };
    for (const Case& c : cases) {
        PrivateHome home;
        // Nothing here creates the folder "missing", so the program has nowhere to write.
        const std::string path = home.File(c.folderMissing ? "missing/config.xml" : "config.xml");
        if (!c.existing.empty()) {
            ASSERT_TRUE(WriteTextFile(path, c.existing));
        }
        const StartResult run = RunStart({BuildTreePath(CONFIG_START_PROGRAM), "-w", "-f", path});
        EXPECT_EQ(run.status, c.status) << c.what << "\n" << run.output;
        EXPECT_EQ(run.values.count("started"), 0u) << c.what;  // ended during the start-up
        // The copy is by value because the path is put into it. Each trace must contain "%s":
        // without one, find gives npos and replace throws.
        for (std::string trace : c.traces) {
            trace.replace(trace.find("%s"), 2, path);
            EXPECT_NE(run.output.find(trace), std::string::npos) << c.what << "\n" << run.output;
        }
        // A failed write must leave no file behind, and the checks below need one to read.
        if (c.folderMissing) {
            EXPECT_NE(access(path.c_str(), F_OK), 0);
            continue;
        }
        ConfigXml expected;
        c.change(expected);
        const std::string bytes = ReadTextFile(path);
        EXPECT_EQ(bytes, Saved(expected, home.File("expected.xml"))) << c.what;
        // The element's name is searched for, not just the old value, so even an empty Password
        // element would fail.
        EXPECT_EQ(bytes.find("Password"), std::string::npos) << c.what;
        // xmllint must be installed; it exits with 0 only if the file is well-formed.
        EXPECT_EQ(RunProgram({"xmllint", "--noout", path}, ""), 0) << c.what;
        ConfigXml loaded;
        ASSERT_EQ(loaded.Load(VekFilePath(path)), 1) << c.what;
        // Loading the written file and saving it again must give the same bytes, which shows that
        // the reader takes in all that the writer puts out.
        EXPECT_EQ(Saved(loaded, home.File("again.xml")), bytes) << c.what;
    }
}

TEST(ConfigStart, CommandLine) {
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        bool strict;
        int status;
        std::string output;  // the standard output's beginning
    };
    const std::vector<Case> cases = {
        {"-f without a file", {"-f"}, false, kRefused, "Command line error: Missing Config File Name"},
        {"unexpected argument refused", {"-x", "-w"}, true, kRefused,
         "Command line error: Unexpected argument: -x"},
        {"unexpected argument ignored", {"-x", "--launcher=1"}, false, 0, "started=1\n"},
        {"accepted without effect", {"-netdiag", "-musicfolders"}, true, 0, "started=1\n"},
        {"help", {"-h", "-w"}, false, kRefused, ""},
        {"version", {"-v"}, false, 0, "\nVersion: 1810 (config module built "},
    };
    for (const Case& c : cases) {
        PrivateHome home;
        // RunStart is given no environment, so the variable has to be set before the call; the
        // program reads it with getenv.
        if (c.strict)
            home.Environment().Set("CONFIG_START_STRICT", "1");
        std::vector<std::string> argv = {BuildTreePath(CONFIG_START_PROGRAM)};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        const StartResult run = RunStart(argv, true);
        EXPECT_EQ(run.status, c.status) << c.what;
        // Empty text needs its own branch: as a prefix it would match whatever the program
        // printed, while here it means that nothing may be printed.
        if (c.output.empty()) {
            EXPECT_EQ(run.output, "") << c.what;
        } else {
            EXPECT_EQ(run.output.substr(0, c.output.size()), c.output) << c.what;
        }
        if (c.output.find("Version") != std::string::npos) {
            // The text after "built " varies from build to build, so only the beginning and the
            // last three characters are compared.
            EXPECT_EQ(run.output.substr(run.output.size() - 3), ")\n\n") << c.what;
        }
    }

    // The last "-f" counts.
    PrivateHome home;
    // Neither file exists; the check is about which path is chosen. If the program ended before
    // printing configFile, at() would throw and the test would still fail.
    const StartResult run = RunStart({BuildTreePath(CONFIG_START_PROGRAM), "-f", home.File("a.xml"), "-f", home.File("b.xml")});
    EXPECT_EQ(run.values.at("configFile"), home.File("b.xml"));
}

// The program is found through its real path, wherever it is started from;
// its configuration file is read from the resource folder of its layout.
TEST(ConfigStart, ResourceFolderByLayout) {
    struct Case {
        const char* what;
        std::string program;         // below the root
        std::string started;         // the path it is started by, below the root
        std::string executableFolder;
        std::string resourceFolder;  // created, with a config.xml naming the case
        std::string extraFolder;     // created as well
    };
    // In the "bin without a share folder" row, local/share exists but has no halvane-media in it,
    // so the resource folder stays local/bin. The "installed" row has usr/share/halvane-media, and
    // there that folder is chosen.
    const std::vector<Case> cases = {
        {"bare", "opt/tool/prog", "opt/tool/prog", "opt/tool", "opt/tool", ""},
        {"bundle", "X.app/Contents/MacOS/X", "X.app/Contents/MacOS/X", "X.app",
         "X.app/Contents/Resources", ""},
        {"installed", "usr/bin/halvane", "usr/bin/halvane", "usr/bin", "usr/share/halvane-media",
         ""},
        {"install tree", "Root/Contents/bin/HalvaneMedia", "Root/Contents/bin/HalvaneMedia",
         "Root", "Root/Contents/Resources", ""},
        {"install tree through a link", "T/Contents/bin/HalvaneMedia", "start/HalvaneMedia", "T",
         "T/Contents/Resources", ""},
        {"bin without a share folder", "local/bin/prog", "local/bin/prog", "local/bin",
         "local/bin", "local/share"},
        {"through a symbolic link", "opt/tool/prog", "links/alias", "opt/tool", "opt/tool", ""},
    };
    for (const Case& c : cases) {
        PrivateHome home;
        const std::string root = home.Root() + "/";
        InstallProgram(root + c.program);
        if (c.started != c.program) {
            // The link's folder has to exist before symlink can succeed. Its target is an absolute
            // path, so it does not depend on where the link lies.
            ASSERT_EQ(CreateParent(root + c.started), 0);
            ASSERT_EQ(symlink((root + c.program).c_str(), (root + c.started).c_str()), 0);
        }
        for (const std::string& folder : {c.resourceFolder, c.extraFolder}) {
            if (!folder.empty()) {
                // CreateParent makes the folder above the path it is given, so the added "/x"
                // makes the folder itself and no "x". In the "bare" row the program already lies
                // in that folder, so an existing one must count as success.
                ASSERT_EQ(CreateParent(root + folder + "/x"), 0);
            }
        }
        // The case's label serves as the update server name, so reading it back proves which
        // config.xml was loaded. Labels go into the XML unescaped and must not contain "<" or "&".
        ASSERT_TRUE(WriteTextFile(root + c.resourceFolder + "/config.xml",
                                  ConfigDocument("<CommonConfig><UpdateServerName>" +
                                                 std::string(c.what) +
                                                 "</UpdateServerName></CommonConfig>")));
        const StartResult run = RunStart({root + c.started});
        // This stops the test because the at() calls below throw when the program has not printed
        // its values.
        ASSERT_EQ(run.status, 0) << c.what << "\n" << run.output;
        EXPECT_EQ(run.values.at("executableFolder"), root + c.executableFolder) << c.what;
        EXPECT_EQ(run.values.at("resourceFolder"), root + c.resourceFolder) << c.what;
        EXPECT_EQ(run.values.at("configFile"), root + c.resourceFolder + "/config.xml") << c.what;
        EXPECT_EQ(run.values.at("updateServerName"), c.what) << c.what;
        // The name comes from the path used to start the program, while the folder comes from the
        // real one: links/alias gives the name "alias" but the folder opt/tool.
        const std::string name = c.started.substr(c.started.find_last_of('/') + 1);
        EXPECT_EQ(run.values.at("executableName"), name) << c.what;
        // The database folder lies in the user's data folder and is the same for every layout.
        EXPECT_EQ(run.values.at("databaseFolder"), home.Data() + "/HalvaneMedia") << c.what;
    }
}

// The player profiles of the resource folder: the shipped files load; a
// missing or broken one ends the start-up with a message and status -1.
TEST(ConfigStart, PlayerProfileFiles) {
    const std::string shipped = SourceTreePath(HALVANE_SHIPPED_PROFILES);
    const std::string music = ReadTextFile(shipped + "MusicClients.xml");
    const std::string photo = ReadTextFile(shipped + "PhotoClients.xml");
    // An empty text would mean that a shipped file was not found, and the cases built from it
    // would then test something else.
    ASSERT_FALSE(music.empty() || photo.empty());
    struct Case {
        const char* what;
        std::optional<std::string> music;  // none: no file
        std::optional<std::string> photo;
        int status;
        std::string output;  // expected in the output, "%s" for the resource folder
    };
    // Error 0 stands for a missing file and -2 for one that is not valid, including a well-formed
    // file of the other list. Music profiles load first, so the broken photo file is reported only
    // because its row has good music profiles. In "musicProfiles=1 " the closing space keeps a
    // result such as 10 from matching, and the count after it is left open.
    const std::vector<Case> cases = {
        {"both shipped files", music, photo, 0, "musicProfiles=1 "},
        {"no music profiles", std::nullopt, photo, kRefused,
         "ERROR Error loading MusicClients.xml with error 0\n"
         "Halvane Media cannot start: the player profile file %s/MusicClients.xml is missing or "
         "cannot be read (error 0)"},
        {"photo profiles that do not read", music, "<PhotoClients><profiles>", kRefused,
         "ERROR Error loading PhotoClients.xml with error -2\n"
         "Halvane Media cannot start: the player profile file %s/PhotoClients.xml is not a valid "
         "profile file (error -2)"},
        {"the other list's file", photo, photo, kRefused,
         "ERROR Error loading MusicClients.xml with error -2"},
    };
    for (const Case& c : cases) {
        PrivateHome home;
        home.Environment().Set("CONFIG_START_PROFILES", "1");
        // Program and profiles share one folder, the "bare" layout above, where the resource
        // folder is the program's own.
        const std::string folder = home.File("app");
        InstallProgram(folder + "/prog");
        if (c.music) {
            ASSERT_TRUE(WriteTextFile(folder + "/MusicClients.xml", *c.music));
        }
        if (c.photo) {
            ASSERT_TRUE(WriteTextFile(folder + "/PhotoClients.xml", *c.photo));
        }
        const StartResult run = RunStart({folder + "/prog"});
        EXPECT_EQ(run.status, c.status) << c.what << "\n" << run.output;
        std::string output = c.output;
        if (const size_t at = output.find("%s"); at != std::string::npos)
            output.replace(at, 2, folder);
        EXPECT_NE(run.output.find(output), std::string::npos) << c.what << "\n" << run.output;
        // Both results are printed by one call after both lists are loaded, so a failure in either
        // one leaves this line out.
        EXPECT_EQ(run.values.count("photoProfiles"), c.status == 0 ? 1u : 0u) << c.what;
    }
}

}  // namespace
