// The configuration manager in the test process: the start-up sequence with
// its folders, hooks and traces, the configuration file's merge, the build
// date, the system version, and the values that change while a process runs.

#include "ConfigManager.h"
#include "ConfigPlatform.h"
#include "ConfigTestSupport.h"
#include "TraceCapture.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <unistd.h>
#include <vector>

namespace {

using configtest::ConfigDocument;
using configtest::IsFolder;
using configtest::Permissions;
using configtest::PrivateHome;

// The folder of the running test program (the bundle folder of a plain one).
std::string TestProgramFolder() {
    char path[PATH_MAX + 1];
    // readlink does not end the text with a zero, so the string is built from the returned length
    // and never read as a C string. The extra byte of the array is room to spare.
    const ssize_t length = readlink("/proc/self/exe", path, PATH_MAX);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this function returns
    // a string. If readlink fails, length is -1, the text stays empty and the result is an empty
    // folder.
    EXPECT_GT(length, 0);
    const std::string text(path, length > 0 ? static_cast<size_t>(length) : 0);
    return text.substr(0, text.find_last_of('/'));
}

std::string Text(const ConfigXml& config) {
    // Writing the record out as a document lets one string comparison cover the sections together,
    // and a failing test prints both documents in full.
    std::string document;
    VekXmlWriteDocument(config, "ConfigXml", document, kVekXmlUtf8Strings);
    return document;
}

// Runs Init with the arguments given after the program path.
bool InitWith(ConfigManager& config, std::vector<const char*> arguments,
              const VekFilePath* userFolder = nullptr) {
    // The vector is taken by value, so the program path goes into a copy. The array handed to Init
    // lives only until this function returns, and the argument texts stay owned by the caller, so
    // strings behind c_str() must outlive the call.
    arguments.insert(arguments.begin(), "some/dir/prog");
    return config.Init(static_cast<int>(arguments.size()), arguments.data(), true, userFolder);
}

// Neither "nested" nor "levels" is made by the test, so Init has to create the parents as well.
// The last folder must be open to its owner only, mode 0700.
TEST(ConfigManagerInit, GivenUserFolderIsTheDatabaseFolderAndIsCreated) {
    PrivateHome home;
    const VekFilePath userFolder(home.File("nested/levels/User"));
    ConfigManager config;
    ASSERT_TRUE(InitWith(config, {}, &userFolder));

    EXPECT_EQ(config.GetUserFolder(), userFolder);
    EXPECT_EQ(config.GetDatabaseFolder(), userFolder);
    EXPECT_TRUE(IsFolder(userFolder.GetText()));
    EXPECT_EQ(Permissions(userFolder.GetText()), 0700u);
    // The name comes from the first argument, "some/dir/prog", while the folder comes from the
    // program that really runs. The invented "some/dir" therefore must not show up in the folder
    // values below.
    EXPECT_EQ(config.Folders().GetExecutableName(), VekFilePath("prog"));
    EXPECT_EQ(config.GetExecutableFolder(), VekFilePath(TestProgramFolder()));
    EXPECT_EQ(config.GetResourceFolder(), config.GetExecutableFolder());
    EXPECT_EQ(config.Folders().GetConfigFile(), VekFilePath(TestProgramFolder() + "/config.xml"));
    EXPECT_EQ(config.Folders().GetMusicClientsFile(),
              VekFilePath(TestProgramFolder() + "/MusicClients.xml"));
    EXPECT_EQ(config.Folders().GetPhotoClientsFile(),
              VekFilePath(TestProgramFolder() + "/PhotoClients.xml"));
    EXPECT_EQ(config.GetTrustedCAsFile(),
              VekFilePath(TestProgramFolder() + "/HalvaneMediaRootCA.pem"));

    // A second start-up changes nothing, whatever it is given.
    const VekFilePath otherFolder(home.File("other"));
    // A snapshot of the start-up's results, taken again in the same order after the second Init,
    // so one vector comparison covers them. A value added to one list has to be added to the other
    // at the same place.
    const std::vector<VekFilePath> before = {
        config.GetUserFolder(),           config.GetDatabaseFolder(),
        config.Folders().GetExecutableName(), config.GetLogFolder(),
        config.Folders().GetLogFile(),    config.Folders().GetConfigFile(),
        config.GetResourceFolder()};
    const std::string written = home.File("written.xml");
    // The second call differs from the first in program name, options, flags and user folder, so
    // that whatever Init took over from it would show. Returning true is still expected, as a
    // repeated start-up counts as a success.
    const char* argv[] = {"elsewhere/second", "-w", "-f", written.c_str()};
    EXPECT_TRUE(config.Init(4, argv, false, &otherFolder, true));
    const std::vector<VekFilePath> after = {
        config.GetUserFolder(),           config.GetDatabaseFolder(),
        config.Folders().GetExecutableName(), config.GetLogFolder(),
        config.Folders().GetLogFile(),    config.Folders().GetConfigFile(),
        config.GetResourceFolder()};
    EXPECT_EQ(after, before);
    // Unchanged getters alone would not show side effects on the disk, so neither the other folder
    // nor the file named after "-f" may have come into being.
    EXPECT_FALSE(IsFolder(otherFolder.GetText()));
    EXPECT_NE(access(written.c_str(), F_OK), 0);
}

TEST(ConfigManagerInit, FoldersFromTheEnvironment) {
    struct Case {
        const char* what;
        std::optional<std::string> data;   // XDG_DATA_HOME below the root, or unset
        std::optional<std::string> state;  // XDG_STATE_HOME below the root, or unset
        const char* userFolder;            // expected, below the root
        const char* logFolder;
    };
    const std::vector<Case> cases = {
        {"both set", "/xdg/data", "/xdg/state", "/xdg/data/HalvaneMedia",
         "/xdg/state/HalvaneMedia"},
        {"neither set", std::nullopt, std::nullopt, "/home/.local/share/HalvaneMedia",
         "/home/.local/state/HalvaneMedia"},
        {"relative values are ignored", "relative/data", "relative/state",
         "/home/.local/share/HalvaneMedia", "/home/.local/state/HalvaneMedia"},
        {"empty values are ignored", "", "", "/home/.local/share/HalvaneMedia",
         "/home/.local/state/HalvaneMedia"},
    };
    for (const Case& c : cases) {
        // Each case gets its own home and its own manager: folders left by one case would hide a
        // missing creation in the next, and a manager that has started once ignores a second Init.
        PrivateHome home;
        auto below = [&](const std::optional<std::string>& value) -> std::optional<std::string> {
            if (!value)
                return std::nullopt;
            // Only absolute values are moved below the private root: "/xdg/data" becomes the root
            // plus "/xdg/data", whereas "relative/data" and the empty text must reach the
            // environment as they are, since being ignored is what those cases test.
            return (!value->empty() && (*value)[0] == '/') ? home.Root() + *value : *value;
        };
        home.Environment().Set("XDG_DATA_HOME", below(c.data));
        home.Environment().Set("XDG_STATE_HOME", below(c.state));
        ConfigManager config;
        ASSERT_TRUE(InitWith(config, {})) << c.what;
        const std::string user = home.Root() + c.userFolder;
        const std::string logs = home.Root() + c.logFolder;
        EXPECT_EQ(config.GetUserFolder(), VekFilePath(user)) << c.what;
        EXPECT_EQ(config.GetDatabaseFolder(), VekFilePath(user)) << c.what;
        EXPECT_EQ(config.GetLogFolder(), VekFilePath(logs)) << c.what;
        EXPECT_EQ(config.Folders().GetLogFile(), VekFilePath(logs + "/prog.log")) << c.what;
        // The pattern keeps a literal %i where the number of a rolled file belongs, which gives
        // names such as prog.1.log beside the current prog.log.
        EXPECT_EQ(config.Folders().GetLogFilePattern(), VekFilePath(logs + "/prog.%i.log"))
            << c.what;
        EXPECT_TRUE(IsFolder(user) && IsFolder(logs)) << c.what;
        EXPECT_EQ(Permissions(user), 0700u) << c.what;
        EXPECT_EQ(Permissions(logs), 0700u) << c.what;
    }
}

// A file where a folder belongs: traced, and the start-up goes on.
TEST(ConfigManagerInit, UnusableFoldersAreTracedAndStartUpGoesOn) {
    struct Case {
        const char* what;
        const char* file;  // below the private root
        const char* trace;
        const char* logFolder;  // below the root, or empty
        bool userFolder;
    };
    // Error 17 is EEXIST: a plain file already has the name of the folder to be made. The three
    // cases fall back differently. Without a data folder the user folder is empty, without a state
    // folder the log folder is empty, and when only the program's own log folder fails, logs go to
    // the state folder above it.
    const std::vector<Case> cases = {
        {"data folder", "data", "Failed to find Application Support folder. Error: 17",
         "/state/HalvaneMedia", false},
        {"state folder", "state", "Failed to find Logs folder. Error: 17", "", true},
        {"log folder", "state/HalvaneMedia", "Trouble with log folder. Error: 17", "/state", true},
    };
    for (const Case& c : cases) {
        PrivateHome home;
        // Only the third case has a slash in its path. Its file lies inside the state folder,
        // which therefore has to exist first; in the other two cases the file itself takes the
        // place of the data or state folder.
        if (std::string(c.file).find('/') != std::string::npos) {
            ASSERT_EQ(ConfigPlatform::CreatePrivateFolder(home.State()), 0);
        }
        ASSERT_TRUE(WriteTextFile(home.File(c.file), "not a folder")) << c.what;
        TraceCapture traces;
        ConfigManager config;
        ASSERT_TRUE(InitWith(config, {})) << c.what;
        // Counting exactly one also catches a message that is traced twice. The capture is set up
        // before Init, since the messages are made during the start-up.
        EXPECT_EQ(traces.Count(c.trace, 3), 1u) << c.what << "\n" << traces.Dump();
        EXPECT_EQ(config.GetUserFolder().IsEmpty(), !c.userFolder) << c.what;
        EXPECT_EQ(config.GetDatabaseFolder(), config.GetUserFolder()) << c.what;
        // An empty expectation must stay empty. Adding it to the root would give the root folder
        // itself, which is a different result from having no log folder.
        const std::string logs = c.logFolder[0] ? home.Root() + c.logFolder : "";
        EXPECT_EQ(config.GetLogFolder().ToStdString(), logs) << c.what;
    }
}

TEST(ConfigManagerInit, NoUsableProgramPath) {
    PrivateHome home;
    struct Case {
        const char* what;
        int argc;
        std::vector<const char*> argv;
    };
    // The array holds a null pointer even for an argument count of 0, so data() points at a real
    // element. "some/dir/" fails because nothing follows its last slash, and the name is needed
    // for the log file.
    const std::vector<Case> cases = {
        {"no arguments", 0, {nullptr}},
        {"null program path", 1, {nullptr}},
        {"program path without a name", 1, {"some/dir/"}},
        {"empty program path", 1, {""}},
    };
    for (const Case& c : cases) {
        ConfigManager config;
        EXPECT_FALSE(config.Init(c.argc, c.argv.data(), true)) << c.what;
        // A refused start-up must leave no partial result: the folders stay empty even though the
        // environment of the private home could have supplied them.
        EXPECT_TRUE(config.GetUserFolder().IsEmpty()) << c.what;
        EXPECT_TRUE(config.Folders().GetConfigFile().IsEmpty()) << c.what;
    }
}

// A preference store that records what reaches it.
class RecordingStore : public UserPreferences {
public:
    // The store keeps a reference, and its destructor still writes to the vector, so the vector
    // must outlive the store and the manager that owns it.
    explicit RecordingStore(std::vector<std::string>& events) : _events(events) {}
    ~RecordingStore() override { _events.push_back("store deleted"); }
    bool GetInt(const VekUtf8String&, int32_t&) override { return false; }
    bool SetInt(const VekUtf8String&, int32_t) override { return false; }
    bool GetString(const VekUtf8String&, VekUtf8String&) override { return false; }
    bool SetString(const VekUtf8String&, const VekUtf8String&) override { return false; }
    bool GetSecureString(const VekUtf8String&, VekUtf8String&) override { return false; }
    bool SetSecureString(const VekUtf8String&, const VekUtf8String&) override { return false; }
    // Unlike the other getters this one reports success, yet it leaves the caller's list as it was
    // passed.
    bool GetFilepaths(const VekUtf8String&, std::vector<VekFilePath>&) override { return true; }
    bool SetFilepaths(const VekUtf8String&, const std::vector<VekFilePath>&) override {
        return false;
    }
    void ForceCacheRefresh() override { _events.push_back("refresh"); }

private:
    std::vector<std::string>& _events;
};

TEST(ConfigManagerInit, HooksRunAfterTheFoldersAndBeforeTheConfigurationFile) {
    PrivateHome home;
    // Declared outside the inner block on purpose. The manager is destroyed at the end of that
    // block and deletes its store, which adds the last event; the vector must still exist then and
    // is compared only afterwards.
    std::vector<std::string> events;
    {
        ConfigManager config;
        config.ForceCacheRefresh();  // no store yet: nothing happens
        ConfigManager::StartupHooks hooks;
        hooks.createPreferenceStore = [&]() -> std::unique_ptr<UserPreferences> {
            events.push_back("store created");
            return std::make_unique<RecordingStore>(events);
        };
        // The event records what is already known when logging is set up. The log file and user
        // folder are filled in, while the empty brackets after "config" in the expected text prove
        // that the configuration file has not been chosen yet.
        hooks.initLogging = [&](ConfigManager& c) {
            events.push_back("logging: " + c.Folders().GetLogFile().ToStdString() + " user " +
                             c.GetUserFolder().ToStdString() + " config [" +
                             c.Folders().GetConfigFile().ToStdString() + "]");
            return false;  // ignored
        };
        // The hooks have to be handed over before Init, which is where they are called.
        config.SetStartupHooks(std::move(hooks));
        ASSERT_TRUE(InitWith(config, {}));
        config.ForceCacheRefresh();
        // The second Init succeeds without running the hooks again; otherwise a further "store
        // created" or "logging" event would break the comparison below.
        EXPECT_TRUE(InitWith(config, {}));
    }
    const std::vector<std::string> expected = {
        "store created",
        "logging: " + home.State() + "/HalvaneMedia/prog.log user " + home.Data() +
            "/HalvaneMedia config []",
        "refresh",
        "store deleted",
    };
    EXPECT_EQ(events, expected);
}

TEST(ConfigManagerInit, StartUpTraces) {
    PrivateHome home;
    // The file is deliberately not created. Its absence gives a level 2 trace and does not stop
    // the start-up, so the later messages are still expected.
    const std::string missing = home.File("missing.xml");
    TraceCapture traces;
    ConfigManager config;
    ASSERT_TRUE(InitWith(config, {"-f", missing.c_str()}));
    const std::string folder = TestProgramFolder();
    const std::string user = home.Data() + "/HalvaneMedia";
    // The numbers are trace levels: 0 debug, 1 info, 2 warning, 3 error. The texts are looked up
    // one by one, so their order here is not tested. The build number in the text is also checked
    // in FixedAndRunningValues and has to change in both places.
    const std::vector<std::pair<std::string, int>> expected = {
        {"Config file " + missing + " not found", 2},
        {"app config root path: " + folder, 0},
        {"Trusted CA File: " + folder + "/HalvaneMediaRootCA.pem", 1},
        {"************* Halvane Media process is starting up ************", 1},
        {"Executable: prog  -  Build Number: 1810", 1},
        {"UserFolder=<" + user + ">  -  DatabaseFolder=<" + user + ">  -  TraceFolder=<" +
             home.State() + "/HalvaneMedia>",
         0},
    };
    for (const auto& [text, level] : expected)
        EXPECT_EQ(traces.Count(text, level), 1u) << text << "\n" << traces.Dump();
}

// The configuration file merged over the built-in values, through the
// start-up sequence ("-f"). Each case gives the file's sections, the changes
// to the built-in record it makes, and the trace it causes.
TEST(ConfigManagerInit, ConfigurationFileMergeRules) {
    struct Case {
        const char* what;
        std::string sections;  // none: no file at all
        // Applied to a fresh ConfigXml, which holds the built-in values. It must name each
        // difference the file makes, and values that the file gives but the merge drops are left
        // out of it.
        std::function<void(ConfigXml&)> change;
        std::string trace;  // with "%s" for the path
        int traceLevel;
    };
    auto common = [](const std::string& inner) { return "<CommonConfig>" + inner + "</CommonConfig>"; };
    auto client = [](const std::string& inner) { return "<ClientConfig>" + inner + "</ClientConfig>"; };
    auto server = [](const std::string& inner) { return "<ServerConfig>" + inner + "</ServerConfig>"; };
    auto internal = [](const std::string& inner) {
        return "<InternalConfig>" + inner + "</InternalConfig>";
    };
    const auto none = [](ConfigXml&) {};
    const std::vector<Case> cases = {
        {"no file", "", none, "Config file %s not found", 2},
        {"TLS off: stays on with its CA file, no client authentication",
         client("<TlsEnabled>false</TlsEnabled><TlsClientAuthenticationEnabled>true"
                "</TlsClientAuthenticationEnabled><Tls><TrustedCAsFile></TrustedCAsFile></Tls>"),
         none, "The configuration file sets TlsEnabled to false: TLS stays on", 2},
        {"client authentication with TLS on",
         client("<TlsClientAuthenticationEnabled>1</TlsClientAuthenticationEnabled>"
                "<Tls><TrustedCAsFile>Other.pem</TrustedCAsFile></Tls>"),
         [](ConfigXml& c) {
             // Here the file does not try to switch TLS off, so both values are taken. In the case
             // above, the same authentication setting is dropped together with the request to
             // disable TLS.
             c.ClientConfig.TlsClientAuthenticationEnabled = true;
             c.ClientConfig.Tls.TrustedCAsFile = "Other.pem";
         },
         "", 0},
        {"zero is a value where the unset value is all bits set",
         common("<NetworkScanInterval>0</NetworkScanInterval>") +
             client("<UdpDiscoveryTimeout>0</UdpDiscoveryTimeout>"),
         [](ConfigXml& c) {
             // For these two fields "not set" is 4294967295, all 32 bits set, so 0 is a real
             // choice and replaces the built-in value. The next case writes 4294967295 for both
             // and expects the built-in values to stay.
             c.CommonConfig.NetworkScanInterval = 0;
             c.ClientConfig.UdpDiscoveryTimeout = 0;
         },
         "", 0},
        {"zero, empty and unset values fall back",
         common("<StunServer><Name1></Name1><Name2/><Port1>0</Port1></StunServer>"
                "<ConnectionServer><TurnProcessorThreads>0</TurnProcessorThreads>"
                "</ConnectionServer><NetworkScanInterval>4294967295</NetworkScanInterval>") +
             server("<MaxScanDelta>4294967295</MaxScanDelta><MaxTestClients>0</MaxTestClients>") +
             client("<UdpDiscoveryTimeout>4294967295</UdpDiscoveryTimeout>") +
             internal("<ClientStreamCount>-1</ClientStreamCount>"),
         none, "", 0},
        {"numbers taken",
         common("<StunServer><Port1>7000</Port1></StunServer><XmppServer><Port>5222</Port>"
                "</XmppServer>") +
             server("<MaxTestClients>7</MaxTestClients>") +
             internal("<ClientStreamCount>0</ClientStreamCount>"),
         [](ConfigXml& c) {
             c.CommonConfig.StunServer.Port1 = 7000;
             c.CommonConfig.XmppServer.Port = 5222;
             c.ServerConfig.MaxTestClients = 7;
             // Which number means "not set" differs by field. For this one it is -1, as the case
             // above shows, so 0 is taken; for MaxTestClients it is 0, so a file can set 7 but
             // cannot set 0.
             c.InternalConfig.ClientStreamCount = 0;
         },
         "", 0},
        {"truth values copied as read",
         common("<RunServer>false</RunServer>") +
             client("<UseUdpDiscovery>0</UseUdpDiscovery><DLNATesting>true</DLNATesting>"
                    "<ShowRemoteTestPeer>2</ShowRemoteTestPeer>"),
         [](ConfigXml& c) {
             // A truth value has no number to spare for "not set", so a false in the file replaces
             // a built-in true.
             c.CommonConfig.RunServer = false;
             c.ClientConfig.UseUdpDiscovery = false;
             c.ClientConfig.DLNATesting = true;
             // The file says 2, and a number other than 0 is read as true.
             c.ClientConfig.ShowRemoteTestPeer = true;
         },
         "", 0},
        {"session caching switched on",
         common("<ConnectionServer><EnableSSLSessionCaching>true</EnableSSLSessionCaching>"
                "</ConnectionServer>"),
         [](ConfigXml& c) { c.CommonConfig.ConnectionServer.EnableSSLSessionCaching = true; }, "",
         0},
        {"lists replaced whole; a missing list stays",
         common("<Localizations><IsoCode>fr</IsoCode></Localizations>") +
             server("<ChapterGeneration><Chapters>3</Chapters></ChapterGeneration>"),
         [](ConfigXml& c) {
             // The file's single entry becomes the whole list; nothing is appended or matched up
             // by code. The case after this one names no list, and its expected record keeps the
             // built-in entries.
             c.CommonConfig.Localizations.resize(1);
             c.CommonConfig.Localizations[0].IsoCode = "fr";
             // The entry in the file gives only Chapters, 3; the field it leaves out is expected
             // to be 0.
             c.ServerConfig.ChapterGeneration = {{0, 3}};
         },
         "", 0},
        {"fields no file changes",
         client("<MaxVideoServerCacheMBytes>5</MaxVideoServerCacheMBytes>") +
             internal("<UdpPacketsToSend>3</UdpPacketsToSend>"),
         none, "", 0},
        {"an account read from the file",
         common("<SQLServer><User>reader</User><Password>secret</Password></SQLServer>"),
         [](ConfigXml& c) {
             c.CommonConfig.SQLServer.User = "reader";
             c.CommonConfig.SQLServer.Password = "secret";
         },
         "", 0},
        {"desktop service values: texts, ports and the staff list",
         "<DesktopConfig><OutsideProbeHost>127.0.0.1</OutsideProbeHost><OutsideProbePort>8080"
         "</OutsideProbePort><WebHostPort>0</WebHostPort><SupportAddress></SupportAddress>"
         "<StaffName>a</StaffName><StaffName>b</StaffName></DesktopConfig>",
         [](ConfigXml& c) {
             // The file also gives a WebHostPort of 0 and an empty SupportAddress. Neither is
             // listed here, because both count as not set and keep the built-in values. The
             // repeated StaffName elements become one list in file order.
             c.DesktopConfig.OutsideProbeHost = "127.0.0.1";
             c.DesktopConfig.OutsideProbePort = 8080;
             c.DesktopConfig.StaffNames = {"a", "b"};
         },
         "", 0},
        {"a number that is not one refuses the whole file",
         common("<UpdateServerName>u.example</UpdateServerName>") +
             server("<MaxScanDelta>many</MaxScanDelta>"),
         none, "Error loading config file %s", 3},
    };
    for (const Case& c : cases) {
        PrivateHome home;
        const std::string path = home.File("config.xml");
        if (!c.sections.empty()) {
            ASSERT_TRUE(WriteTextFile(path, ConfigDocument(c.sections)));
        }
        TraceCapture traces;
        ConfigManager config;
        ASSERT_TRUE(InitWith(config, {"-f", path.c_str()})) << c.what;

        // Built-in values plus the case's changes. As whole documents are compared, a field that
        // changes without being listed fails too. In the last case the unreadable MaxScanDelta
        // must also keep the valid UpdateServerName of the same file from being taken.
        ConfigXml expected;
        c.change(expected);
        EXPECT_EQ(Text(config.GetXmlDefaults()), Text(expected)) << c.what;
        // All three messages are checked for each case, so that an unexpected one is noticed as
        // well as a missing one.
        for (const char* trace : {"Config file %s not found", "Error loading config file %s",
                                  "TlsEnabled to false"}) {
            std::string text = trace;
            if (const size_t at = text.find("%s"); at != std::string::npos)
                text.replace(at, 2, path);
            // The truth value doubles as the expected count, 1 or 0. The search within the case's
            // text is needed for "TlsEnabled to false", which is only a part of the full message,
            // while the other two match whole.
            const size_t want = c.trace == trace || c.trace.find(trace) != std::string::npos;
            EXPECT_EQ(traces.Count(text, want ? c.traceLevel : -1), want) << c.what << ": " << trace;
        }
    }
}

TEST(ConfigManager, BuildTimeFromTheCompilersDate) {
    configtest::ScopedEnvironment environment;
    // The zone is written out as a rule, one hour ahead of UTC in winter, so the expected seconds
    // do not depend on the machine's zone. Midnight on 2 March 2010 is 1267488000 in UTC and 3600
    // less here, 1267484400.
    environment.Set("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
    tzset();
    struct Case {
        const char* text;
        time_t expected;
    };
    // The cases mark the limits: 2006 and 2030 are taken, while 2005 and 2031 give 0. Days 0 and
    // 32, an unfinished month name and a text that ends early give 0 too. Case and the number of
    // blanks before the day do not matter.
    const std::vector<Case> cases = {
        {"Mar  2 2010", 1267484400},  // 2010-03-02 00:00 +01:00
        {"mar 2 2010", 1267484400},
        {"Dec 31 2030", 1924902000},
        {"Jan  1 2006", 1136070000},
        {"Ju  2 2010", 0},
        {"Mar  2 2031", 0},
        {"Mar  0 2010", 0},
        {"Mar 32 2010", 0},
        {"Mar  2 2005", 0},
        {"Mar", 0},
        {"Mar 2", 0},
        {"", 0},
    };
    for (const Case& c : cases) {
        // A new manager for each text is essential. A manager keeps the first day it finds, so a
        // shared one would answer 1267484400 from the first case for all the later ones.
        ConfigManager config;
        EXPECT_EQ(config.Versions().BuildTimeFromDate(c.text), c.expected) << c.text;
    }
    // A 0 is not kept; the first day found is.
    ConfigManager config;
    EXPECT_EQ(config.Versions().BuildTimeFromDate("Mar  2 2031"), 0);
    EXPECT_EQ(config.Versions().BuildTimeFromDate("Mar  2 2010"), 1267484400);
    EXPECT_EQ(config.Versions().BuildTimeFromDate("Apr  2 2012"), 1267484400);
    environment.Set("TZ", std::nullopt);
    // The C library keeps the zone it read last. Without this call later tests in the same process
    // could go on using the zone set above, although the variable is gone.
    tzset();
}

TEST(ConfigManager, BuildTimeOfThisBuildIsToday) {
    ConfigManager config;
    const time_t built = config.BuildTime();
    ASSERT_NE(built, 0);
    // Built before this test ran, and the day of the build.
    EXPECT_LE(built, time(nullptr));
    tm local{};
    localtime_r(&built, &local);
    // The build time is a date without a time of day, so in local time it must fall exactly on
    // midnight. The test does not compare the date with today's, so a program built some days ago
    // passes too.
    EXPECT_EQ(local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec, 0);
    EXPECT_EQ(config.BuildTime(), built);
}

TEST(ConfigPlatform, SystemVersionFromOsRelease) {
    struct Case {
        const char* text;
        ConfigPlatform::VersionPart failed;
        int version;  // major × 100 + minor
        int maintenance;
    };
    using P = ConfigPlatform::VersionPart;
    // "22.04" gives 22 × 100 + 4 = 2204, and "3.18.4" gives 318 with maintenance 4; parts left out
    // count as 0. The failure names the first part that could not be read. A missing entry, an
    // empty one and a line that starts with a blank all fail at the major part.
    const std::vector<Case> cases = {
        {"NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n", P::None, 1200, 0},
        {"VERSION_ID=22.04\n", P::None, 2204, 0},
        {"ID=alpine\nVERSION_ID='3.18.4'\r\n", P::None, 318, 4},
        {"VERSION_ID=\"10\"\n", P::None, 1000, 0},
        {"NAME=Arch Linux\nBUILD_ID=rolling\n", P::Major, 0, 0},
        {"VERSION_ID=\"rolling\"\n", P::Major, 0, 0},
        {"VERSION_ID=\n", P::Major, 0, 0},
        {"VERSION_ID=\"12.x\"\n", P::Minor, 0, 0},
        {"VERSION_ID=\"1.2.x\"\n", P::Maintenance, 0, 0},
        {"VERSION_ID=123456\n", P::Major, 0, 0},
        {" VERSION_ID=12\n", P::Major, 0, 0},
    };
    for (const Case& c : cases) {
        ConfigPlatform::SystemVersion version;
        // Starts at 0, so the check for a failed case proves that the parser has set an error
        // itself.
        int error = 0;
        const ConfigPlatform::VersionPart failed = ConfigPlatform::ParseOsRelease(c.text, version, error);
        EXPECT_EQ(failed, c.failed) << c.text;
        // The version is compared only after success; for a failed case the zeros in the table are
        // fillers and say nothing about what the parser leaves behind.
        if (failed == P::None) {
            EXPECT_EQ(version.major * 100 + version.minor, c.version) << c.text;
            EXPECT_EQ(version.maintenance, c.maintenance) << c.text;
            EXPECT_EQ(error, 0);
        } else {
            EXPECT_NE(error, 0);
        }
    }
}

// The running system's version is the distribution's release as Python's
// own reader of os-release sees it; this system (Debian 12) is above 1004,
// the threshold below which audiobooks are marked for transcoding.
TEST(ConfigManagerInit, SystemVersionIsTheDistributionRelease) {
    PrivateHome home;
    std::string output;
    // The added zeros fill up short versions: "12" becomes 12, 0, 0 and prints "1200 0". On a
    // system without VERSION_ID the first part is an empty text, int() raises an error, and the
    // test stops at the exit status below.
    const char* script =
        "import platform\n"
        "v = platform.freedesktop_os_release().get('VERSION_ID', '').split('.') + ['0', '0']\n"
        "print(int(v[0]) * 100 + int(v[1]), int(v[2]))\n";
    ASSERT_EQ(RunProgram({"/usr/bin/python3", "-c", script}, "", &output), 0) << output;
    ConfigManager config;
    ASSERT_TRUE(InitWith(config, {}));
    // Rebuilds the script's output, two numbers with a blank between them and a line end, so that
    // both values are compared at once.
    EXPECT_EQ(std::to_string(config.Versions().GetOsVersion()) + " " +
                  std::to_string(config.Versions().GetOsMaintenanceVersion()) + "\n",
              output);
    EXPECT_GT(config.Versions().GetOsVersion(), 1004);
    EXPECT_TRUE(config.Versions().GetOsExtVersion().IsEmpty());
}

TEST(ConfigPlatform, BundleAndResourceFolderRules) {
    struct Case {
        const char* executable;
        const char* bundle;
        bool inBundle;
    };
    // Two layouts count as a bundle, and the result is the folder above "Contents". With
    // "Contents/MacOS" that folder's name must end in ".app"; with "Contents/bin" any name will
    // do, but there must be one, so "/Contents/bin" is plain. "Contents/binary" shows that the
    // folder name has to match whole.
    const std::vector<Case> cases = {
        {"/opt/tool/prog", "/opt/tool", false},
        {"/Applications/X.app/Contents/MacOS/X", "/Applications/X.app", true},
        {"/a/X.app/prog", "/a/X.app", false},
        {"/a/X/Contents/MacOS/prog", "/a/X/Contents/MacOS", false},
        {"/a/.app/Contents/MacOS/prog", "/a/.app", true},
        {"/prog", "/", false},
        {"/opt/Halvane Media/Contents/bin/HalvaneMedia", "/opt/Halvane Media", true},
        {"/a/X.app/Contents/bin/prog", "/a/X.app", true},
        {"/Contents/bin/prog", "/Contents/bin", false},
        {"/a/Contents/binary/prog", "/a/Contents/binary", false},
    };
    for (const Case& c : cases) {
        // Starts as the opposite of the expected value, so a function that forgets to set it fails
        // the case.
        bool inBundle = !c.inBundle;
        EXPECT_EQ(ConfigPlatform::BundleFolderOfExecutable(c.executable, &inBundle), c.bundle)
            << c.executable;
        EXPECT_EQ(inBundle, c.inBundle) << c.executable;
    }

    PrivateHome home;
    const std::string installed = home.File("usr/bin");
    const std::string share = home.File("usr/share/halvane-media");
    ASSERT_EQ(ConfigPlatform::CreatePrivateFolder(installed), 0);
    // Asked before the share folder exists, so the program's own folder is the answer. The same
    // question gives the share folder once that has been created, which means the order of these
    // steps must stay.
    EXPECT_EQ(ConfigPlatform::ResourceFolderOfPlainFolder(installed), installed);
    ASSERT_EQ(ConfigPlatform::CreatePrivateFolder(share), 0);
    EXPECT_EQ(ConfigPlatform::ResourceFolderOfPlainFolder(installed), share);
    EXPECT_EQ(ConfigPlatform::ResourceFolderOfPlainFolder(home.File("usr")), home.File("usr"));
    // "sbin" has the same share folder beside it as "bin" but keeps its own folder, so the name
    // "bin" is part of the rule.
    EXPECT_EQ(ConfigPlatform::ResourceFolderOfPlainFolder(home.File("usr/sbin")),
              home.File("usr/sbin"));
}

// A list of buddies named by `names`, each in the groups given.
BuddyList Buddies(const std::vector<std::pair<std::string, std::vector<std::string>>>& names) {
    BuddyList list;
    // The entries are created first and then filled, so fields other than name and groups keep
    // their default values.
    list.buddies.resize(names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        list.buddies[i].name = names[i].first;
        list.buddies[i].groups = names[i].second;
    }
    return list;
}

TEST(ConfigManager, FriendListsAreCopies) {
    ConfigManager config;
    TraceCapture traces;
    BuddyList roster = Buddies({{"ann", {"Music"}}, {"bob", {"Photo"}}});
    EXPECT_TRUE(config.SetBuddyList(roster));
    BuddyList media = Buddies({{"cy", {"Video"}}});
    EXPECT_TRUE(config.SetAvailableMediaBuddyList(media));
    EXPECT_EQ(traces.Count("Buddy list is cached", 1), 2u);  // one is a substring of the other
    EXPECT_EQ(traces.Count("Available Media Buddy list is cached", 1), 1u);

    // The caller's lists are changed after they were handed over: one group added, one buddy
    // removed, the other list emptied. The values read below must still be the earlier ones.
    roster.buddies[0].groups.push_back("Video");
    roster.buddies.pop_back();
    media.buddies.clear();

    // Starts with an entry of its own to prove that the getter replaces the list; appending would
    // give three buddies instead of two.
    BuddyList out = Buddies({{"stale", {}}});
    config.GetBuddyList(out);
    ASSERT_EQ(out.buddies.size(), 2u);
    EXPECT_EQ(out.buddies[0].groups, std::vector<std::string>{"Music"});
    EXPECT_EQ(out.buddies[1].name, "bob");
    config.GetAvailableMediaBuddyList(out);
    ASSERT_EQ(out.buddies.size(), 1u);
    EXPECT_EQ(out.buddies[0].name, "cy");
    // The other direction: changing a list that was read must not reach the stored one, which the
    // second read confirms.
    out.buddies[0].name = "changed";
    BuddyList again;
    config.GetAvailableMediaBuddyList(again);
    EXPECT_EQ(again.buddies[0].name, "cy");
}

TEST(ConfigManager, FixedAndRunningValues) {
    ConfigManager config;
    EXPECT_EQ(config.BuildNumber(), 1810u);
    EXPECT_STREQ(config.XmppDefaultDomain(), "halvane-media.invalid");
    EXPECT_EQ(config.GetTraceLevel(), 1);
    EXPECT_FALSE(config.GetCanTranscodeVideo());
    EXPECT_EQ(config.GetVideoFileSharingType(), ConfigManager::FileSharing_None);
    // The list is filled beforehand to show that the call leaves it as passed, neither clearing it
    // nor adding to it.
    std::vector<VekFilePath> folders = {VekFilePath("/music")};
    config.GetVideoServerSharedFolders(folders);
    EXPECT_EQ(folders, std::vector<VekFilePath>{VekFilePath("/music")});

    EXPECT_EQ(config.GetLastNumberOfFilesScanned(), 0);
    config.SetLastNumberOfFilesScanned(42);
    EXPECT_EQ(config.GetLastNumberOfFilesScanned(), 42);
    EXPECT_EQ(config.Versions().GetLatestBuildNumber(), 0u);
    config.Versions().SetLatestBuildNumber(1900);
    EXPECT_EQ(config.Versions().GetLatestBuildNumber(), 1900u);

    // The start-up sets the counter to 0.
    PrivateHome home;
    // The counter still holds 42 from above, so the 0 that follows can only come from Init. The
    // private home is there because Init creates folders.
    ASSERT_TRUE(InitWith(config, {}));
    EXPECT_EQ(config.GetLastNumberOfFilesScanned(), 0);
}

}  // namespace
