// The XMPP service's accounts, as Debian's prosody stores them when a user
// registers: prosodyctl makes real account files in a private data folder,
// and the store checks passwords against them.

#include "ServiceProcess.h"
#include "XmppAccountStore.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// AccountFolder spells this domain out in its escaped form, so a change here needs the same change
// there.
constexpr char kDomain[] = "halvane.test";

// GoogleTest builds a new fixture for each test, so accounts registered in one test are not seen
// by another.
class XmppAccountStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping in SetUp keeps the test body from running, so even the pure file name test
        // needs prosodyctl.
        if (FindProgram("prosodyctl").empty())
            GTEST_SKIP() << "prosodyctl is not installed (Debian package prosody)";
        ASSERT_TRUE(_folder.Valid());
        ASSERT_TRUE(WriteTextFile(_folder.File("prosody.cfg.lua"),
                                  "run_as_root = true\n"
                                  "data_path = \"" + _folder.File("data") + "\"\n"
                                  "log = { error = \"" + _folder.File("prosody.log") + "\" }\n"
                                  "certificates = \"" + _folder.Path() + "\"\n"
                                  "authentication = \"internal_hashed\"\n"
                                  "storage = \"internal\"\n"
                                  "VirtualHost \"" + kDomain + "\"\n"));
        ASSERT_EQ(RunProgram({"mkdir", "-p", _folder.File("data")}, ""), 0);
    }

    // Registers the account as the XMPP server does; the password goes
    // through standard input only.
    void AddUser(const std::string& name, const std::string& password) {
        std::string output;
        // The password is sent twice, each time with a newline, to answer the prompt and its
        // confirmation. A failed assertion leaves only this helper: the test is marked failed, but
        // the caller goes on to its next line.
        ASSERT_EQ(RunProgram({"prosodyctl", "--config", _folder.File("prosody.cfg.lua"), "adduser",
                              name + "@" + kDomain},
                             password + "\n" + password + "\n", &output),
                  0)
            << output;
    }

    // The host is a folder name under data_path with its dot escaped, so alice's account is
    // data/halvane%2etest/accounts/alice.dat.
    std::string AccountFolder() const { return _folder.File("data/halvane%2etest/accounts"); }

    TempFolder _folder{"halvane-xmpp-accounts"};
};

TEST_F(XmppAccountStoreTest, FileNamesEscapeEverythingButLettersAndDigits) {
    EXPECT_EQ(XmppAccountStore::FileName("bob"), "bob.dat");
    EXPECT_EQ(XmppAccountStore::FileName("bob.x"), "bob%2ex.dat");
    // Both dots and both slashes are escaped, which leaves one plain file name that cannot climb
    // out of the folder.
    EXPECT_EQ(XmppAccountStore::FileName("../a/b"), "%2e%2e%2fa%2fb.dat");
    // Escaping works byte by byte: this one two-byte UTF-8 letter gives two escapes, in lower-case
    // hex.
    EXPECT_EQ(XmppAccountStore::FileName("\xc3\xa9"), "%c3%a9.dat");
}

TEST_F(XmppAccountStoreTest, ChecksPasswordsOfRegisteredUsers) {
    AddUser("alice", "alice-xmpp-pw");
    AddUser("bob.x", "b0b pass!");
    // A file outside the account folder that a crafted name would reach.
    AddUser("eve", "eve-pw");
    const XmppAccountStore store(AccountFolder());
    ASSERT_TRUE(store.Enabled());

    struct Case {
        const char* name;
        const char* password;
        bool accepted;
    };
    // Refused rows mostly pair a valid password with a wrong name, or the reverse. Unescaped,
    // "../accounts/eve" would lead back to eve's real file, so its refusal despite the right
    // password shows that names are not used as paths.
    const Case cases[] = {
        {"alice", "alice-xmpp-pw", true},
        {"Alice", "alice-xmpp-pw", true},  // the server keeps names in lower case
        {"alice", "alice-xmpp-p", false},
        {"alice", "", false},
        {"bob.x", "b0b pass!", true},
        {"bob.x", "bob pass", false},
        {"carol", "alice-xmpp-pw", false},
        {"../accounts/eve", "eve-pw", false},
        {"has space", "alice-xmpp-pw", false},
        {"", "", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(store.Check(c.name, c.password), c.accepted) << c.name << " / " << c.password;
}

TEST_F(XmppAccountStoreTest, AnAccountRegisteredLaterCountsAtOnce) {
    // The store is built before dave exists and is kept for both checks, so it must neither load
    // accounts once at construction nor remember a miss.
    const XmppAccountStore store(AccountFolder());
    EXPECT_FALSE(store.Check("dave", "dave-pw"));
    AddUser("dave", "dave-pw");
    EXPECT_TRUE(store.Check("dave", "dave-pw"));
}

TEST_F(XmppAccountStoreTest, DamagedOrForeignFilesAreRefused) {
    const std::string folder = _folder.File("accounts");
    ASSERT_EQ(RunProgram({"mkdir", "-p", folder}, ""), 0);
    const XmppAccountStore store(folder);
    // After the empty file, each entry spoils one field: no stored_key, then an iteration count
    // that is zero, close to a billion, or not a number.
    const struct {
        const char* name;
        const char* text;
    } files[] = {
        {"empty", ""},
        {"nokey", "return { [\"salt\"] = \"s\"; [\"iteration_count\"] = 4096; };\n"},
        {"zero", "return { [\"stored_key\"] = \"00\"; [\"salt\"] = \"s\"; [\"iteration_count\"] = 0; };\n"},
        {"huge", "return { [\"stored_key\"] = \"00\"; [\"salt\"] = \"s\"; [\"iteration_count\"] = 999999999; };\n"},
        {"text", "return { [\"stored_key\"] = \"00\"; [\"salt\"] = \"s\"; [\"iteration_count\"] = \"x\"; };\n"},
    };
    for (const auto& file : files) {
        ASSERT_TRUE(WriteTextFile(folder + "/" + XmppAccountStore::FileName(file.name), file.text));
        // The empty password is tried too, so that a missing or unusable key never counts as a
        // match for it.
        EXPECT_FALSE(store.Check(file.name, "")) << file.name;
        EXPECT_FALSE(store.Check(file.name, "password")) << file.name;
    }
    // A store constructed without a folder refuses every login tried here instead of failing.
    EXPECT_FALSE(XmppAccountStore().Check("alice", "alice-xmpp-pw"));
}

}  // namespace
