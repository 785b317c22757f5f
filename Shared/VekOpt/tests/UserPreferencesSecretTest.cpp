// The preference store's secure strings, against a real Secret Service (the
// keyring daemon on a session bus of the test's own), and without one.

#include "DesktopSession.h"
#include "ExpectAssertion.h"
#include "TraceCapture.h"
#include "UserPreferencesPList.h"

#include <gtest/gtest.h>

#include <ftw.h>
#include <string>
#include <vector>

namespace {

VekUtf8String Key(const char* text) { return VekUtf8String(text); }

// Every regular file under `folder` whose bytes contain `secret`.
std::vector<std::string> FilesContaining(const std::string& folder, const std::string& secret) {
    // nftw takes a plain function pointer without a user argument, so the callback cannot capture;
    // these statics carry the wanted text in and the matches out, and both are set afresh on each
    // call.
    static thread_local std::vector<std::string> found;
    static thread_local const std::string* wanted;
    found.clear();
    wanted = &secret;
    nftw(
        folder.c_str(),
        [](const char* path, const struct stat*, int type, FTW*) {
            // With FTW_PHYS a symbolic link is not followed and does not arrive as FTW_F, so it is
            // not read. Returning zero keeps the walk going.
            if (type == FTW_F && ReadTextFile(path).find(*wanted) != std::string::npos)
                found.push_back(path);
            return 0;
        },
        16, FTW_PHYS);
    return found;
}

bool AnyTraceContains(const TraceCapture& traces, const std::string& secret) {
    for (const TraceRecord& record : traces.Records()) {
        if (record.message.find(secret) != std::string::npos)
            return true;
    }
    return false;
}

// What the desktop's own tool finds for the store's item of `account`.
std::string LookupWithSecretTool(const std::string& account, int& status) {
    std::string output;
    // Reads the service without going through the store, so it finds the item only if the store
    // saved it under these two attributes.
    status = RunProgram({"secret-tool", "lookup", "application", UserPreferencesPList::kServiceName,
                         "account", account},
                        "", &output, ProgramErrors::Passed);
    return output;
}

size_t ItemsFoundBySecretTool(const std::string& account) {
    std::string output;
    RunProgram({"secret-tool", "search", "--all", "application", UserPreferencesPList::kServiceName,
                "account", account},
               "", &output);
    size_t count = 0;
    // One label line stands for one item; the leading newline ties the match to the start of a
    // line, so the same words inside a value do not count.
    for (size_t at = output.find("\nlabel = "); at != std::string::npos;
         at = output.find("\nlabel = ", at + 1))
        ++count;
    return count;
}

TEST(UserPreferencesSecretTest, SecureStringsLiveInTheSecretServiceOnly) {
    DesktopSession session;
    std::string error;
    ASSERT_TRUE(session.StartSecretService(error)) << error;
    UserPreferencesPList store;
    // C3 9F is one non-ASCII character in UTF-8, and the hyphen ends the hex escape. The random
    // tail keeps the file and trace searches from matching by chance.
    const std::string password = "pa\xC3\x9F-" + RandomToken(20);
    const std::string changed = "changed-" + RandomToken(20);
    TraceCapture traces;

    // A recognisable value, since a failed read must leave the caller's string as it was.
    VekUtf8String value("preset");
    EXPECT_FALSE(store.GetSecureString(Key("Account Settings"), value));
    EXPECT_EQ(value.ToStdString(), "preset");
    EXPECT_TRUE(traces.Contains("Password is not found in user's key chain", 1));

    ASSERT_TRUE(store.SetSecureString(Key("Account Settings"), VekUtf8String(password)));
    EXPECT_TRUE(traces.Contains("Password is not found in the keychain. Creating new item.", 1));
    ASSERT_TRUE(store.GetSecureString(Key("Account Settings"), value));
    EXPECT_EQ(value.ToStdString(), password);
    int status = -1;
    EXPECT_EQ(LookupWithSecretTool("Account Settings", status), password);
    EXPECT_EQ(status, 0);
    // Ordinary preferences beside it, so that the domain file exists too.
    ASSERT_TRUE(store.SetString(Key("Account Name"), VekUtf8String("someone")));
    EXPECT_EQ(FilesContaining(session.Home(), password), std::vector<std::string>{});

    // A second store changes the same item's secret.
    traces.Clear();
    UserPreferencesPList other;
    ASSERT_TRUE(other.SetSecureString(Key("Account Settings"), VekUtf8String(changed)));
    // The records were cleared because the first save traced this text too; its absence now shows
    // that the existing item was updated.
    EXPECT_FALSE(traces.Contains("Creating new item"));
    // Read through the first store, which would return the old password if it kept a copy of its
    // own.
    ASSERT_TRUE(store.GetSecureString(Key("Account Settings"), value));
    EXPECT_EQ(value.ToStdString(), changed);
    EXPECT_EQ(ItemsFoundBySecretTool("Account Settings"), 1u);

    // Each key is its own item; an empty secret is a secret too.
    ASSERT_TRUE(store.SetSecureString(Key("Network Proxy Password"), VekUtf8String("")));
    // Reset to a non-empty text, so that the empty result below can only come from the read
    // itself.
    value = VekUtf8String("preset");
    ASSERT_TRUE(store.GetSecureString(Key("Network Proxy Password"), value));
    EXPECT_TRUE(value.IsEmpty());
    ASSERT_TRUE(store.GetSecureString(Key("Account Settings"), value));
    EXPECT_EQ(value.ToStdString(), changed);

    EXPECT_FALSE(AnyTraceContains(traces, password));
    EXPECT_FALSE(AnyTraceContains(traces, changed));
    EXPECT_EQ(FilesContaining(session.Home(), changed), std::vector<std::string>{});
}

// Each case gets a fresh session and store. Ordinary preferences must still be saved, while secure
// ones fail, leave no plain text in files or traces, and are not saved once a service starts.
TEST(UserPreferencesSecretTest, WithoutASecretServiceNothingIsStored) {
    struct Case {
        const char* name;
        bool bus;
    };
    for (const Case& c : {Case{"a session bus without a Secret Service", true},
                          Case{"no session bus", false}}) {
        SCOPED_TRACE(c.name);
        DesktopSession session;
        std::string error;
        if (c.bus) {
            ASSERT_TRUE(session.StartBus(error)) << error;
        }
        UserPreferencesPList store;
        ASSERT_TRUE(store.SetString(Key("Account Name"), VekUtf8String("someone")));
        const std::string password = RandomToken(24);
        TraceCapture traces;

        EXPECT_FALSE(store.SetSecureString(Key("Account Settings"), VekUtf8String(password)));
        // One call traces both messages: the lookup fails, and the creation tried after it fails
        // as well.
        EXPECT_TRUE(traces.Contains("Unexpected error getting key chain item", 2)) << traces.Dump();
        EXPECT_TRUE(traces.Contains("Creation of secure item failed. Error: ", 3));
        VekUtf8String value("preset");
        EXPECT_FALSE(store.GetSecureString(Key("Account Settings"), value));
        EXPECT_EQ(value.ToStdString(), "preset");
        // Differs from the "not found" message of the first test: here the service could not be
        // asked at all.
        EXPECT_TRUE(traces.Contains("Failed to get password from user's key chain (", 3));

        EXPECT_FALSE(AnyTraceContains(traces, password));
        EXPECT_EQ(FilesContaining(session.Home(), password), std::vector<std::string>{});
        // Nor was it kept for later: a Secret Service that appears now has no such item.
        ASSERT_TRUE(session.StartSecretService(error)) << error;
        int status = -1;
        EXPECT_EQ(LookupWithSecretTool("Account Settings", status), "");
        // The status is needed beside the empty output, because a stored empty secret would print
        // nothing too.
        EXPECT_NE(status, 0);
        // The same store object that failed to save is asked again, so a password held back in its
        // memory would show here.
        EXPECT_FALSE(store.GetSecureString(Key("Account Settings"), value));
    }
}

TEST(UserPreferencesSecretTest, AnEmptyKeyIsRefused) {
    DesktopSession session;
    UserPreferencesPList store;
    // Declared before the calls so that it sees both failed checks: one from the read and one from
    // the write make the count of 2 below.
    ExpectAssertion expected("!key.isEmpty()");
    VekUtf8String value("preset");
    EXPECT_FALSE(store.GetSecureString(VekUtf8String(), value));
    EXPECT_FALSE(store.SetSecureString(VekUtf8String(), VekUtf8String("secret")));
    EXPECT_EQ(value.ToStdString(), "preset");
    EXPECT_EQ(expected.Seen(), 2u);
}

}  // namespace
