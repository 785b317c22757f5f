// The account options of the command line, in real processes with the
// user's preference store and a private Secret Service: what each stores,
// what each refuses with which message and exit status, and that a password
// never stays readable in the process's arguments.

#include "ConfigTestSupport.h"
#include "DesktopSession.h"
#include "UserPreferencesPList.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>
#include "TestTree.h"

namespace {

using configtest::kRefused;
using configtest::RunStart;
using configtest::StartResult;

// A stored value as a fresh store reads it; none when absent.
std::optional<std::string> Stored(const char* key, bool secure = false) {
    // A new store is built on each call because the values are written by another process, the
    // program that Run starts. An object kept from before that run might not show them.
    UserPreferencesPList store;
    VekUtf8String value;
    const bool found = secure ? store.GetSecureString(VekUtf8String(key), value)
                              : store.GetString(VekUtf8String(key), value);
    // Absence is kept apart from an empty value, so a test can require that a refused option
    // stored nothing at all.
    return found ? std::optional<std::string>(value.GetText()) : std::nullopt;
}

// An absent number and a stored 0 give different results, which the automatic sign-in test relies
// on to tell a style never written from one left at 0.
std::optional<int32_t> StoredInt(const char* key) {
    UserPreferencesPList store;
    int32_t value = 0;
    return store.GetInt(VekUtf8String(key), value) ? std::optional<int32_t>(value) : std::nullopt;
}

class CommandLine : public ::testing::Test {
protected:
    // The fatal assertion matters here: when SetUp fails this way, GoogleTest skips the test body,
    // so no case runs without its Secret Service. The two variables are set before any test calls
    // Run.
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(_session.StartSecretService(error)) << error;
        _environment.Set("CONFIG_START_PREFERENCES", "1");
        _environment.Set("CONFIG_START_CMDLINE", "1");
    }

    // Puts the program's path in front of the arguments, as argv[0]. By default the result keeps
    // to standard output, which lets refusals be compared with one exact message; the password
    // test passes false because it also looks for a warning trace.
    StartResult Run(const std::vector<std::string>& arguments, const std::string& input = "",
                    bool stdoutOnly = true) {
        std::vector<std::string> argv = {BuildTreePath(CONFIG_START_PROGRAM)};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return RunStart(argv, stdoutOnly, input);
    }

    // Members are destroyed in reverse order, so the environment object goes first and the session
    // after it.
    DesktopSession _session;
    configtest::ScopedEnvironment _environment;
};

TEST_F(CommandLine, ChecksAndStoresEachOption) {
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        std::string message;                 // none: accepted
        const char* key;                     // the key it stores, or null
        std::optional<std::string> stored;  // the key's value afterwards
    };
    // One byte over the upper limit of 32, while the table's accepted 32-byte name sits exactly on
    // it.
    const std::string name33(33, 'a');
    const std::string password33(33, 'p');
    // Refused rows name a key with no value, so they also prove that nothing was written. The " \t
    // ab " row is stored with its blanks unchanged, six bytes in all, and the last row shows that
    // a repeated option keeps its final value.
    const std::vector<Case> cases = {
        {"screen name missing", {"-n"}, "Missing Screen Name", nullptr, {}},
        {"password missing", {"-p"}, "Missing Password", nullptr, {}},
        {"location missing", {"-l"}, "Missing Location", nullptr, {}},
        {"upper-case screen name", {"-n", "Bob"},
         "Only letters, digits and '.' are allowed in screen names", "Account Name", std::nullopt},
        {"one-letter screen name", {"-n", "a"},
         "Your screen name must be between 2 and 32 characters", "Account Name", std::nullopt},
        {"33-byte screen name", {"-n", name33},
         "Your screen name must be between 2 and 32 characters", "Account Name", std::nullopt},
        {"screen name only spaces around it", {"-n", " \t ab "}, "", "Account Name", " \t ab "},
        {"screen name with a dot", {"-n", "bob.smith"}, "", "Account Name", "bob.smith"},
        {"32-byte screen name", {"-n", std::string(32, 'z')}, "", "Account Name",
         std::string(32, 'z')},
        {"two-letter location", {"-l", "ab"},
         "Your computer name must be between 3 and 32 characters", "Peer Location", std::nullopt},
        {"location with a space", {"-l", "my mac"},
         "space double-quotes & ' / : < > and @ are not allowed in computer names",
         "Peer Location", std::nullopt},
        {"location with an at sign", {"-l", "me@home"},
         "space double-quotes & ' / : < > and @ are not allowed in computer names",
         "Peer Location", std::nullopt},
        {"location", {"-l", "office-mac"}, "", "Peer Location", "office-mac"},
        {"later location wins", {"-l", "first", "-l", "second"}, "", "Peer Location", "second"},
    };
    for (const Case& c : cases) {
        // Must stay alive until the checks at the end of the iteration, since both the program and
        // Stored work with this session. A shared one would break refused rows: an "ab" accepted
        // earlier would still be found under "Account Name".
        DesktopSession fresh;  // nothing stored by an earlier case
        std::string error;
        ASSERT_TRUE(fresh.StartSecretService(error)) << error;
        const StartResult run = Run(c.arguments);
        if (c.message.empty()) {
            EXPECT_EQ(run.status, 0) << c.what << "\n" << run.output;
        } else {
            EXPECT_EQ(run.status, kRefused) << c.what;
            // The whole output is compared, so an additional line or a second message fails as
            // well.
            EXPECT_EQ(run.output, "Command line error: " + c.message) << c.what;
        }
        // The rows for an option without its argument have no key, as they test the message and
        // status alone.
        if (c.key != nullptr) {
            EXPECT_EQ(Stored(c.key), c.stored) << c.what;
        }
    }
}

TEST_F(CommandLine, PasswordNeverStaysInTheArguments) {
    struct Case {
        const char* what;
        std::string password;  // given as an argument, or on standard input with "-p -"
        bool onInput;
        std::string input;     // standard input's bytes
        std::string message;   // none: stored
    };
    // The accepted six-byte password sits on the lower limit, and 5 and 33 bytes fall just outside
    // the range. From standard input only the first line counts, without its ending:
    // "crlf-pass\r\n" must be stored as "crlf-pass", and inner spaces as in "in put pass" are
    // kept.
    const std::vector<Case> cases = {
        {"six bytes as an argument", "s3cr3t", false, "", ""},
        {"five bytes as an argument", "s3cr3", false, "", "Passwords must be between 6 and 32 characters"},
        {"33 bytes as an argument", std::string(33, 'q'), false, "",
         "Passwords must be between 6 and 32 characters"},
        {"on standard input", "in put pass", true, "in put pass\nnext line", ""},
        {"on standard input without a line end", "lastline9", true, "lastline9", ""},
        {"on standard input with a network line end", "crlf-pass", true, "crlf-pass\r\n", ""},
        {"too short on standard input", "abc", true, "abc\n",
         "Passwords must be between 6 and 32 characters"},
        {"nothing on standard input", "", true, "", "Missing Password"},
    };
    for (const Case& c : cases) {
        DesktopSession fresh;
        std::string error;
        ASSERT_TRUE(fresh.StartSecretService(error)) << error;
        // A single "-" tells the program to read the password from standard input, so in those
        // rows the argument list itself holds no secret.
        const std::vector<std::string> arguments = {"-p", c.onInput ? "-" : c.password};
        const StartResult run = Run(arguments, c.input, false);
        if (c.message.empty()) {
            EXPECT_EQ(run.status, 0) << c.what << "\n" << run.output;
            EXPECT_EQ(Stored("Account Settings", true), c.password) << c.what;
            // at() throws when the program did not report its arguments, so a missing line fails
            // the test and cannot pass as a password that was not found.
            const std::string cmdline = run.values.at("cmdline");
            // The row that gives "s3cr3t" as an argument is the demanding one, since there the
            // program has to remove it after starting. The next check requires the program path
            // and " -p " to remain at the front, so wiping the entire argument line would fail.
            EXPECT_EQ(cmdline.find(c.password), std::string::npos) << c.what;
            EXPECT_EQ(cmdline.find(BuildTreePath(CONFIG_START_PROGRAM " -p ")), 0u) << c.what << ": " << cmdline;
        } else {
            EXPECT_EQ(run.status, kRefused) << c.what;
            // Searched for and not compared whole, because this run's output also contains traces.
            EXPECT_NE(run.output.find("Command line error: " + c.message), std::string::npos)
                << c.what << "\n" << run.output;
            EXPECT_EQ(Stored("Account Settings", true), std::nullopt) << c.what;
        }
        // The warning depends on how the password was given and not on whether it was accepted:
        // the refused five-byte argument must warn too, and the refused "abc" on standard input
        // must not.
        const bool warned =
            run.output.find("WARN A password given on the command line") != std::string::npos;
        EXPECT_EQ(warned, !c.onInput) << c.what << "\n" << run.output;
        // Neither the traces nor the output ever hold it (the program's
        // arguments line excepted, checked above).
        if (!c.password.empty()) {
            // The reported arguments are cut out up to the line end. If that line is the last and
            // has no newline, find returns npos and erase simply removes everything to the end. An
            // empty password skips this block, as searching for empty text would match at once.
            std::string rest = run.output;
            if (const size_t at = rest.find("cmdline="); at != std::string::npos)
                rest.erase(at, rest.find('\n', at) - at);
            EXPECT_EQ(rest.find(c.password), std::string::npos) << c.what;
        }
    }
}

// Both account details known: the user is signed in automatically.
TEST_F(CommandLine, AutomaticSignInOnceNameAndPasswordAreKnown) {
    struct Case {
        const char* what;
        std::vector<std::string> first;   // an earlier run's arguments, or none
        std::vector<std::string> second;
        std::optional<int32_t> autoLogon;
    };
    // No value in the last column means the second run must leave the style alone. In the last row
    // both details are already stored and only the location changes, so the 0 written between the
    // runs has to survive.
    const std::vector<Case> cases = {
        {"name with a stored password", {"-p", "-"}, {"-n", "bob"}, 1},
        {"name without a password", {}, {"-n", "bob"}, std::nullopt},
        {"both at once", {}, {"-n", "bob", "-p", "-"}, 1},
        {"location only, both stored", {"-n", "bob", "-p", "-"}, {"-l", "home-pc"}, std::nullopt},
    };
    for (const Case& c : cases) {
        DesktopSession fresh;
        std::string error;
        ASSERT_TRUE(fresh.StartSecretService(error)) << error;
        if (!c.first.empty()) {
            // The password line is supplied on every run, but it is there for the runs with "-p
            // -". The row with a name alone gets the same input and must still end without
            // automatic sign-in.
            ASSERT_EQ(Run(c.first, "password1\n").status, 0) << c.what;
            // Let the second run tell whether it sets the style itself.
            UserPreferencesPList store;
            // A first run that stores both name and password sets the style to 1 itself.
            // Overwriting it with 0 means that a 1 found later can only come from the second run.
            store.SetInt(VekUtf8String("Account Autologon"), 0);
        }
        ASSERT_EQ(Run(c.second, "password1\n").status, 0) << c.what;
        // Where the second run should write nothing, the expected value is what was there before
        // it: absent if there was no first run, otherwise the 0 written above.
        const std::optional<int32_t> expected =
            c.autoLogon ? c.autoLogon : (c.first.empty() ? std::nullopt : std::optional<int32_t>(0));
        EXPECT_EQ(StoredInt("Account Autologon"), expected) << c.what;
    }
}

}  // namespace
