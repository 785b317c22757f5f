// The log set-up of a started program, in real processes: the rolling log
// file named after the executable, the record layout, the trace level from
// the preferences and a user's own logging set-up.

#include "ConfigTestSupport.h"
#include "DesktopSession.h"
#include "TestConfig.h"
#include "UserPreferencesPList.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using configtest::InstallProgram;
using configtest::RunStart;
using configtest::StartResult;

constexpr off_t kRollSize = 5242880;

off_t FileSize(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

class Logging : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(_session.Valid());
        _environment.Set("CONFIG_START_LOG", "1");
        // The logging library frees its rolling policy's own data with the
        // wrong size when the process ends; that is not ours to report.
        const char* asan = getenv("ASAN_OPTIONS");
        _environment.Set("ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") +
                                             ":new_delete_type_mismatch=0");
        _environment.Set("CONFIG_START_PREFERENCES", "1");
        _program = _session.Home() + "/bin/X";
        InstallProgram(_program);
    }
    std::string LogFolder() const { return _session.Home() + "/.local/state/HalvaneMedia"; }
    std::string UserFolder() const { return _session.DataFolder() + "/HalvaneMedia"; }

    DesktopSession _session;
    configtest::ScopedEnvironment _environment;
    std::string _program;
};

TEST_F(Logging, RollingFileNamedAfterTheExecutable) {
    // Enough records for the current file to roll three times.
    _environment.Set("CONFIG_START_TRACE_BYTES", std::to_string(4 * kRollSize));
    const StartResult run = RunStart({_program});
    ASSERT_EQ(run.status, 0) << run.output;
    // Without a set-up of the user's own nothing says it is missing.
    EXPECT_EQ(run.output.find("config.log"), std::string::npos) << run.output;
    const std::string log = LogFolder() + "/X.log";
    for (const char* older : {"/X.1.log", "/X.2.log"}) {
        // A file rolls at the first record that takes it past 5 MiB.
        const off_t size = FileSize(LogFolder() + older);
        EXPECT_GE(size, kRollSize) << older;
        EXPECT_LT(size, kRollSize + 1024) << older;
    }
    EXPECT_EQ(FileSize(LogFolder() + "/X.3.log"), -1);
    EXPECT_GT(FileSize(log), 0);
    EXPECT_LT(FileSize(log), kRollSize + 1024);

    const std::string text = ReadTextFile(log);
    const std::string last = text.substr(text.rfind('\n', text.size() - 2) + 1);
    const std::regex record(
        R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} (Z|[+-]\d{4}) ERROR TId \S+ x{200} \[.*ConfigStartProgram\.cpp:\d+\]\n)");
    EXPECT_TRUE(std::regex_match(last, record)) << last;
}

TEST_F(Logging, TraceLevelFromThePreferences) {
    struct Case {
        std::optional<std::string> stored;  // none: absent
        int level;
        std::optional<std::string> after;
    };
    const std::vector<Case> cases = {
        {std::nullopt, 1, std::nullopt},  {"warn", 2, "warn"},   {"Errors", 3, "Errors"},
        {"DEBUG", 0, "DEBUG"},             {"inFormation", 1, "inFormation"},
        {"verbose", 3, "ERROR"},           {"de", 3, "ERROR"},  {"", 3, "ERROR"},
    };
    for (const Case& c : cases) {
        const std::string what = c.stored ? "\"" + *c.stored + "\"" : "absent";
        if (c.stored) {
            UserPreferencesPList store;
            ASSERT_TRUE(store.SetString(VekUtf8String("Trace Level"), VekUtf8String(*c.stored)));
        }
        const StartResult run = RunStart({_program});
        ASSERT_EQ(run.status, 0) << what << "\n" << run.output;
        EXPECT_EQ(run.values.at("traceLevel"), std::to_string(c.level)) << what;
        UserPreferencesPList store;
        VekUtf8String after;
        const bool found = store.GetString(VekUtf8String("Trace Level"), after);
        EXPECT_EQ(found ? std::optional<std::string>(after.GetText()) : std::nullopt, c.after)
            << what;
        // The level filters what reaches the file: the start-up's info
        // records appear only at levels 0 and 1.
        const bool infoLogged =
            ReadTextFile(LogFolder() + "/X.log").find(" INFO TId ") != std::string::npos;
        EXPECT_EQ(infoLogged, c.level <= 1) << what;
        ASSERT_EQ(unlink((LogFolder() + "/X.log").c_str()), 0) << what;
        UserPreferencesPList cleared;
        cleared.SetString(VekUtf8String("Trace Level"), VekUtf8String("INFO"));
    }
}

TEST_F(Logging, UserSetUpReplacesTheLogFile) {
    const std::string own = _session.Home() + "/own.log";
    ASSERT_EQ(configtest::CreateParent(UserFolder() + "/config.log"), 0);
    ASSERT_TRUE(WriteTextFile(UserFolder() + "/config.log",
                              "log4j.rootLogger=DEBUG, own\n"
                              "log4j.appender.own=org.apache.log4j.FileAppender\n"
                              "log4j.appender.own.File=" + own + "\n"
                              "log4j.appender.own.layout=org.apache.log4j.PatternLayout\n"
                              "log4j.appender.own.layout.ConversionPattern=%p|%m%n\n"));
    {
        UserPreferencesPList store;
        ASSERT_TRUE(store.SetString(VekUtf8String("Trace Level"), VekUtf8String("WARNING")));
    }
    _environment.Set("CONFIG_START_TRACE_BYTES", "1");
    const StartResult run = RunStart({_program});
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(FileSize(LogFolder() + "/X.log"), -1);
    const std::string text = ReadTextFile(own);
    EXPECT_NE(text.find("ERROR|" + std::string(200, 'x') + "\n"), std::string::npos) << text;
    // The preference's level still applies over the file's own.
    EXPECT_EQ(text.find("INFO|"), std::string::npos) << text;
}

// The preferences dialog's change: stored and used at once; only 0..3.
TEST(TraceLevelChange, StoresKnownLevelsOnly) {
    ScopedTestConfig test;
    ConfigManager& config = test.Config();
    const int before = config.GetTraceLevel();
    struct Case {
        unsigned level;
        int expected;
        const char* stored;
    };
    for (const Case& c : std::vector<Case>{{7, before, nullptr}, {2, 2, "WARNING"},
                                           {4, 2, "WARNING"}, {0, 0, "DEBUG"}, {3, 3, "ERROR"}}) {
        config.ChangeTraceLevel(c.level);
        EXPECT_EQ(config.GetTraceLevel(), c.expected) << c.level;
        UserPreferencesPList store;
        VekUtf8String stored;
        const bool found = store.GetString(VekUtf8String("Trace Level"), stored);
        EXPECT_EQ(found ? std::optional<std::string>(stored.GetText()) : std::nullopt,
                  c.stored ? std::optional<std::string>(c.stored) : std::nullopt)
            << c.level;
    }
    config.ChangeTraceLevel(static_cast<unsigned>(before));
}

}  // namespace
