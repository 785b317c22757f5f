// The preference store's values in the user's domain file: kinds, absent
// keys, keys the file cannot hold, the file itself, and a second process
// writing to the same domain.

#include "DesktopSession.h"
#include "ExpectAssertion.h"
#include "LoopbackSockets.h"
#include "PreferenceFile.h"
#include "TraceCapture.h"
#include "UserPreferencesPList.h"
#include "VekClock.h"
#include "VekPortC.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include "TestTree.h"

namespace {

VekUtf8String Key(const char* text) { return VekUtf8String(text); }

std::vector<VekFilePath> Paths(const std::vector<std::string>& texts) {
    std::vector<VekFilePath> paths;
    for (const std::string& text : texts)
        paths.emplace_back(text);
    return paths;
}

std::vector<std::string> Texts(const std::vector<VekFilePath>& paths) {
    std::vector<std::string> texts;
    for (const VekFilePath& path : paths)
        texts.push_back(path.ToStdString());
    return texts;
}

// Runs the writer program as a process of its own and waits for its result. The tests expect 0, so
// they can rely on the write being finished when this returns.
int RunWriter(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{BuildTreePath(PREFERENCE_WRITER)};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return RunProgram(argv, "");
}

// Holds the process at its descriptor limit while it lives: the limit
// lowered a little above the descriptors in use, and the rest filled. The
// undefined-behaviour checker looks each dynamic type up once through a
// pipe of its own, which it cannot make meanwhile: the paths that run in a
// shortage (tracing an error among them) run once before it.
class DescriptorShortage {
public:
    // With 9 as the highest open descriptor, the limit asked for is 25. The loop then opens
    // /dev/null until open fails, which also fills gaps among the lower numbers. If the limit
    // could not be lowered nothing is opened, as the loop might otherwise run up to a very large
    // limit.
    DescriptorShortage() : _limit(static_cast<rlim_t>(HighestOpenDescriptor()) + 16, true) {
        for (int fd; _limit.Applied() && (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
            _held.push_back(fd);
    }
    // The descriptors are closed in the body, thus before the member holding the limit is
    // destroyed.
    ~DescriptorShortage() {
        for (int fd : _held)
            close(fd);
    }
    // A copy would close the same descriptors a second time, by then perhaps belonging to somebody
    // else.
    DescriptorShortage(const DescriptorShortage&) = delete;
    DescriptorShortage& operator=(const DescriptorShortage&) = delete;
    // Tests must ask this first: without a lowered and filled limit, writes would simply succeed
    // and prove nothing about a shortage.
    bool Applied() const { return _limit.Applied() && !_held.empty(); }

private:
    DescriptorLimit _limit;
    std::vector<int> _held;
};

class UserPreferencesPListTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(_session.Valid());
        _store = std::make_unique<UserPreferencesPList>();
    }
    // The test clock is shared by the tests, so a frozen time must not reach the next one, even
    // after a failed assertion.
    void TearDown() override { TheTestClock().ReleaseSteady(); }

    std::string DomainFile() const {
        return _session.ConfigFolder() + "/HalvaneMedia/" + UserPreferencesPList::kDomain + ".conf";
    }

    // Declared before the store and so destroyed after it: a store may still write kept values at
    // its end, and needs the session's folder for that.
    DesktopSession _session;
    std::unique_ptr<UserPreferencesPList> _store;
};

TEST_F(UserPreferencesPListTest, EachKindReadsBackAsWrittenAndOnlyAsThatKind) {
    // The lowest 32-bit value, written as a subtraction because 2147483648 does not fit an int
    // before the minus sign is applied.
    ASSERT_TRUE(_store->SetInt(Key("Number"), -2147483647 - 1));
    ASSERT_TRUE(_store->SetBool(Key("Switch"), true));
    // Outer spaces, a line break, brackets and an equals sign all mean something in a file of
    // [group] and key=value lines, so they must be escaped and restored.
    ASSERT_TRUE(_store->SetString(Key("Text"), VekUtf8String(" two\nlines; [x]=y \xC3\xBC ")));
    // The empty entry must keep its place, and the semicolon and backslash must not be taken for a
    // list separator or an escape.
    const std::vector<std::string> folders{"/home/a/Music", "", "/x;y\\z", "/caf\xC3\xA9 music"};
    ASSERT_TRUE(_store->SetFilepaths(Key("Folders"), Paths(folders)));

    int32_t number = 0;
    bool truth = false;
    VekUtf8String text;
    // Filled beforehand to show that reading replaces the list instead of adding to it.
    std::vector<VekFilePath> paths{VekFilePath("/left over")};
    EXPECT_TRUE(_store->GetInt(Key("Number"), number));
    EXPECT_EQ(number, -2147483647 - 1);
    EXPECT_TRUE(_store->GetBool(Key("Switch"), truth));
    EXPECT_TRUE(truth);
    EXPECT_TRUE(_store->GetString(Key("Text"), text));
    EXPECT_EQ(text.ToStdString(), " two\nlines; [x]=y \xC3\xBC ");
    EXPECT_TRUE(_store->GetFilepaths(Key("Folders"), paths));
    EXPECT_EQ(Texts(paths), folders);

    // Another kind than the one written is absent; a number is also a truth value.
    number = 8087;
    text = VekUtf8String("unchanged");
    EXPECT_FALSE(_store->GetInt(Key("Text"), number));
    // A failed GetInt leaves the caller's variable alone, and so does GetString below, so a
    // default can be put there in advance.
    EXPECT_EQ(number, 8087);
    EXPECT_FALSE(_store->GetString(Key("Number"), text));
    EXPECT_EQ(text.ToStdString(), "unchanged");
    EXPECT_TRUE(_store->GetBool(Key("Number"), truth));
    EXPECT_TRUE(truth);
    // Lists differ from the other kinds: a key without a list is reported as success with an empty
    // list.
    EXPECT_TRUE(_store->GetFilepaths(Key("Text"), paths));
    EXPECT_TRUE(paths.empty());

    // A key written as another kind is that kind only.
    ASSERT_TRUE(_store->SetString(Key("Number"), VekUtf8String("42")));
    // The string has replaced the number, and its digits are not converted.
    EXPECT_FALSE(_store->GetInt(Key("Number"), number));
    ASSERT_TRUE(_store->SetFilepaths(Key("Folders"), {}));
    paths = Paths({"/left over"});
    EXPECT_TRUE(_store->GetFilepaths(Key("Folders"), paths));
    EXPECT_TRUE(paths.empty());
}

TEST_F(UserPreferencesPListTest, AbsentKeysLeaveTheirDefaultsToTheCaller) {
    int32_t number = 8087;
    bool truth = true;
    VekUtf8String text("preset");
    std::vector<VekFilePath> paths{VekFilePath("/left over")};
    EXPECT_FALSE(_store->GetInt(Key("HTTP Port"), number));
    EXPECT_EQ(number, 8087);
    EXPECT_FALSE(_store->GetBool(Key("Run in Menu Bar"), truth));
    // Unlike GetInt and GetString, GetBool overwrites the variable with false when the key is
    // absent. A caller whose default is true must look at the result and set it itself.
    EXPECT_FALSE(truth);
    EXPECT_FALSE(_store->GetString(Key("Account Name"), text));
    EXPECT_EQ(text.ToStdString(), "preset");
    EXPECT_TRUE(_store->GetFilepaths(Key("New Shared Folders"), paths));
    EXPECT_TRUE(paths.empty());
    // Reading creates nothing.
    struct stat st {};
    EXPECT_NE(stat(DomainFile().c_str(), &st), 0);
}

TEST_F(UserPreferencesPListTest, KeysTheFileCannotHoldAreRefused) {
    // Each key would be misread in a file of key=value lines: as a comment, a group, two lines, or
    // a shorter key. The length 8 keeps the zero byte and what follows it.
    const std::vector<std::string> keys{"", " leading", "trailing ", "a=b", "[group]", "two\nlines",
                                        "#comment", std::string("nul\0byte", 8)};
    for (const std::string& text : keys) {
        SCOPED_TRACE(testing::PrintToString(text));
        // Passed with its length, so that the key with the zero byte is tested whole and not as
        // "nul".
        const VekUtf8String key(text.data(), static_cast<int32_t>(text.size()));
        TraceCapture traces;
        int32_t number = 5;
        std::vector<VekFilePath> paths{VekFilePath("/left over")};
        EXPECT_FALSE(_store->SetInt(key, 1));
        EXPECT_FALSE(_store->SetFilepaths(key, Paths({"/a"})));
        // One trace for each refused write; the two reads below are counted separately under their
        // own text.
        EXPECT_EQ(traces.Count("Failed to convert preference key", 3), 2u);
        EXPECT_FALSE(_store->GetInt(key, number));
        EXPECT_EQ(number, 5);
        EXPECT_TRUE(_store->GetFilepaths(key, paths));
        EXPECT_TRUE(paths.empty());
        EXPECT_EQ(traces.Count("Failed to convert key reference", 3), 2u);
    }
    struct stat st {};
    EXPECT_NE(stat(DomainFile().c_str(), &st), 0);
}

TEST_F(UserPreferencesPListTest, ValuesTheFileCannotHoldAreRefused) {
    ASSERT_TRUE(_store->SetString(Key("Text"), VekUtf8String("kept")));
    TraceCapture traces;
    EXPECT_FALSE(_store->SetString(Key("Text"), VekUtf8String(std::string("a\0b", 3))));
    EXPECT_FALSE(_store->SetString(Key("Text"), VekUtf8String("not UTF-8 \xFF")));
    VekUtf8String text;
    // A refused value must leave the earlier one in place, neither cutting it short nor removing
    // the key.
    EXPECT_TRUE(_store->GetString(Key("Text"), text));
    EXPECT_EQ(text.ToStdString(), "kept");
}

TEST_F(UserPreferencesPListTest, TheDomainFileIsTheUsersOnly) {
    ASSERT_TRUE(_store->SetInt(Key("Number"), 1));
    struct stat st {};
    ASSERT_EQ(stat(DomainFile().c_str(), &st), 0);
    // The mask drops the file type and keeps the permission bits along with setuid, setgid and
    // sticky, so none of those may be set either.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_EQ(stat((_session.ConfigFolder() + "/HalvaneMedia").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    // A file whose mode was widened is replaced by a private one.
    ASSERT_EQ(chmod(DomainFile().c_str(), 0644), 0);
    ASSERT_TRUE(_store->SetInt(Key("Number"), 2));
    ASSERT_EQ(stat(DomainFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(UserPreferencesPListTest, ADamagedFileIsReadAsEmptyAndReplacedByTheNextWrite) {
    ASSERT_TRUE(_store->SetInt(Key("Number"), 1));
    // The group header lacks its closing bracket, which makes the file unparsable though it still
    // contains the number.
    ASSERT_TRUE(WriteTextFile(DomainFile(), "[Integer\nNumber=1\n"));
    TraceCapture traces;
    // The store has the number from its own write; without the refresh it could answer from memory
    // and never look at the damaged file.
    _store->ForceCacheRefresh();
    int32_t number = 0;
    EXPECT_FALSE(_store->GetInt(Key("Number"), number));
    EXPECT_TRUE(traces.Contains("cannot be parsed", 3));
    ASSERT_TRUE(_store->SetInt(Key("Other"), 2));
    // A second store has nothing in memory, so its answer shows what the file holds.
    UserPreferencesPList fresh;
    EXPECT_TRUE(fresh.GetInt(Key("Other"), number));
    EXPECT_EQ(number, 2);
}

TEST_F(UserPreferencesPListTest, AnotherProcessesWriteIsSeenAfterTheSyncIntervalOrARefresh) {
    struct Case {
        const char* name;
        uint32_t start;
        // The store looks at the file again once 30000 ms have passed; at 29999 it still answers
        // from memory. In the wrap case the clock starts 4096 below 2^32 and ends at 25904, yet
        // the unsigned difference is still 30000.
        uint32_t later;  // the clock at the second read
        bool refresh;
        bool seen;
    };
    const Case cases[] = {
        {"just within the interval", 1000000, 1000000 + 29999, false, false},
        {"interval passed", 1000000, 1000000 + 30000, false, true},
        {"interval passed across the clock's wrap", 0xFFFFF000u, 0xFFFFF000u + 30000u, false, true},
        {"forced refresh", 1000000, 1000001, true, true},
    };
    int32_t round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++round;
        // A new store for each case, so that its interval starts at this case's first read.
        UserPreferencesPList store;
        TheTestClock().FreezeSteadyAt(c.start);
        int32_t value = -1;
        store.GetInt(Key("Shared"), value);  // synchronises
        // The value differs in each round, 101 to 104, so one left in the file by the round before
        // cannot pass for the new one.
        ASSERT_EQ(RunWriter({"set-int", "Shared", std::to_string(100 + round)}), 0);
        TheTestClock().FreezeSteadyAt(c.later);
        if (c.refresh)
            store.ForceCacheRefresh();
        value = -1;
        store.GetInt(Key("Shared"), value);
        EXPECT_EQ(value == 100 + round, c.seen) << value;
    }
}

TEST_F(UserPreferencesPListTest, AWriteKeepsWhatAnotherProcessWroteMeanwhile) {
    ASSERT_TRUE(_store->SetInt(Key("Mine"), 1));
    ASSERT_EQ(RunWriter({"set-int", "Theirs", "2"}), 0);
    // This store has not seen "Theirs"; its next write must not drop it.
    ASSERT_TRUE(_store->SetInt(Key("Mine too"), 3));
    int32_t value = 0;
    // The write took in the file's present content before adding its own key, so the other
    // process's value is now visible here too, without a refresh.
    EXPECT_TRUE(_store->GetInt(Key("Theirs"), value));
    EXPECT_EQ(value, 2);
    UserPreferencesPList fresh;
    for (const char* key : {"Mine", "Theirs", "Mine too"})
        EXPECT_TRUE(fresh.GetInt(Key(key), value)) << key;
}

TEST_F(UserPreferencesPListTest, AWriterKilledMidWriteLeavesAFileThatParses) {
    ServiceProcess writer;
    std::string error;
    const std::string log = _session.Home() + "/writer.log";
    ASSERT_TRUE(writer.Start({BuildTreePath(PREFERENCE_WRITER), "loop"}, log, error)) << error;
    // Let it write a few hundred times, then kill it wherever it is.
    while (ReadTextFile(log).find("round 100\n") == std::string::npos) {
        // If the writer dies early the test fails here instead of waiting for ever for its
        // hundredth round.
        ASSERT_TRUE(writer.IsRunning()) << ReadTextFile(log);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // SIGKILL cannot be caught, so the writer has no chance to finish or tidy up a write it is in
    // the middle of.
    ASSERT_EQ(kill(writer.Pid(), SIGKILL), 0);
    writer.Stop();

    TraceCapture traces;
    UserPreferencesPList after;
    int32_t round = 0;
    std::vector<VekFilePath> folders;
    EXPECT_TRUE(after.GetInt(Key("Round"), round));
    // The log had already reported round 100, so an older number would mean that a finished write
    // was lost.
    EXPECT_GE(round, 100);
    EXPECT_TRUE(after.GetFilepaths(Key("Folders"), folders));
    EXPECT_GE(folders.size(), 50u);
    EXPECT_FALSE(traces.Contains("cannot be parsed")) << traces.Dump();
    EXPECT_FALSE(traces.Contains("Failed to read the preference file")) << traces.Dump();
}

TEST_F(UserPreferencesPListTest, TwoThreadsWritingDifferentKeysBothSucceed) {
    constexpr int kWrites = 50;
    auto writeMany = [this](const char* key, bool& allStored) {
        allStored = true;
        // SetInt stands before && allStored, so it is called even after an earlier failure and the
        // last value is written in any case.
        for (int i = 1; i <= kWrites; ++i)
            allStored = _store->SetInt(Key(key), i) && allStored;
    };
    bool firstStored = false;
    bool secondStored = false;
    // std::thread copies its arguments; std::ref lets the thread set the variable that is checked
    // after the join.
    std::thread first(writeMany, "First", std::ref(firstStored));
    std::thread second(writeMany, "Second", std::ref(secondStored));
    first.join();
    second.join();
    EXPECT_TRUE(firstStored);
    EXPECT_TRUE(secondStored);
    UserPreferencesPList fresh;
    for (const char* key : {"First", "Second"}) {
        int32_t value = 0;
        EXPECT_TRUE(fresh.GetInt(Key(key), value));
        // Each thread rewrites a file that also holds the other's key. Finding both last values
        // shows that neither wrote back an outdated copy of the other's.
        EXPECT_EQ(value, kWrites) << key;
    }
}

}  // namespace

// A value set while the process has no descriptor left is read back at once
// and reaches the file once descriptors return, by whichever comes first of
// the store's next refresh, its next write, or its end; a new store (the
// program started again) finds it.
TEST_F(UserPreferencesPListTest, AValueSetWhileDescriptorsRunOutReachesTheFileOnceTheyReturn) {
    // The action receives the owning pointer itself, because the last case has to destroy the
    // store.
    struct Case {
        const char* key;
        std::function<void(std::unique_ptr<UserPreferencesPList>&)> afterwards;
    };
    const Case cases[] = {
        {"Refreshed", [](auto& store) { store->ForceCacheRefresh(); }},
        {"Written with the next", [](auto& store) { EXPECT_TRUE(store->SetBool(Key("Next"), true)); }},
        {"Written at the end", [](auto& store) { store.reset(); }},
    };
    TraceCapture traces;
    ASSERT_TRUE(_store->SetInt(Key("Before"), 1));
    EXPECT_FALSE(_store->SetInt(Key(""), 1));  // an error traced
    size_t keptTraces = 0;
    for (const Case& c : cases) {
        _store = std::make_unique<UserPreferencesPList>();
        int32_t before = 0;
        // Reads the file while descriptors are still to be had, so the store has its content
        // before the shortage begins.
        ASSERT_TRUE(_store->GetInt(Key("Before"), before));
        // Results are collected during the shortage and judged after the block, when descriptors
        // are available again for reporting.
        bool kept = false;
        bool read = false;
        int32_t value = 0;
        {
            DescriptorShortage shortage;
            ASSERT_TRUE(shortage.Applied());
            kept = _store->SetInt(Key(c.key), 7);
            read = _store->GetInt(Key(c.key), value);
        }
        EXPECT_TRUE(kept) << c.key;
        EXPECT_TRUE(read) << c.key;
        EXPECT_EQ(value, 7) << c.key;
        // Each case adds exactly one such trace, so the expected count grows by one per round;
        // more would mean repeated attempts or a value kept twice.
        EXPECT_EQ(traces.Count("is kept to be written later"), ++keptTraces) << traces.Dump();
        // Proves that the value was not written during the shortage, so that finding it later is
        // due to the action that follows.
        EXPECT_EQ(ReadTextFile(DomainFile()).find(c.key), std::string::npos) << c.key;
        c.afterwards(_store);
        UserPreferencesPList restarted;
        value = 0;
        EXPECT_TRUE(restarted.GetInt(Key(c.key), value)) << c.key;
        EXPECT_EQ(value, 7) << c.key;
        // The late write must add to the file's content and not replace it with the kept value
        // alone.
        EXPECT_TRUE(restarted.GetInt(Key("Before"), value)) << c.key;
    }
}
