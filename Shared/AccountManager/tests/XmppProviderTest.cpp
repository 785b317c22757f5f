// The provider's decisions that need no server: which certificates it
// accepts, and what its log lines hide.

#include "AccountManagerGlooxImpl.h"
#include "GlooxChat.h"
#include "GroupExtension.h"
#include "TraceCapture.h"
#include "VekTrace.h"
#include "XmppLogRedaction.h"
#include "XmppTestServer.h"

#include <gtest/gtest.h>

#include <gloox/message.h>
#include <gloox/parser.h>
#include <gloox/tag.h>
#include <gloox/taghandler.h>

#include <functional>
#include <memory>

namespace {

// Calls the TLS callback directly with hand-made certificate results, so no handshake or server is
// needed. Each row fixes both the verdict and the exact sequence of level-3 traces, so a
// reordered, missing or extra trace fails the test as well.
TEST(XmppProvider, OnlyAFullyVerifiedCertificateOnCurrentTlsIsAccepted) {
    struct Case {
        int status;
        const char* protocol;
        bool accepted;
        // Each entry is the start of a trace, not its whole text; an accepted row leaves the list
        // empty, which demands that no level-3 trace is written.
        std::vector<std::string> errors;  // level-3 traces, in order
    };
    const std::string refusal = "TLS Failed. Server certificate is invalid";
    const std::string name = "Server name in the certificate (peer.test) does not match";
    // The status is a set of bits, and each set bit adds its own trace before the closing refusal.
    // Status 40 is 8 + 32, so the expiry comes first, then the name mismatch; status 3 is 1 + 2,
    // an untrusted root and an unknown issuer. The last three rows have status 0 and are still
    // refused for their protocol; an empty protocol counts as too old, which leaves two spaces in
    // the expected text.
    const Case cases[] = {
        {0, "TLS1.3", true, {}},
        {0, "TLS1.2", true, {}},
        {32, "TLS1.3", false, {name, refusal}},
        {40, "TLS1.3", false, {"Certificate has expired.", name, refusal}},
        {3, "TLS1.2", false,
         {"Certificate does not chain to a trusted root.", "Certificate issuer is not known.", refusal}},
        {4, "TLS1.3", false, {"Certificate was revoked.", refusal}},
        {16, "TLS1.3", false, {"Certificate is not yet active.", refusal}},
        {64, "TLS1.3", false, {"Certificate signer is not a CA", refusal}},
        {0, "TLS1.1", false, {"TLS Failed. The protocol TLS1.1 is older than TLS 1.2", refusal}},
        {0, "SSL3.0", false, {"TLS Failed. The protocol SSL3.0 is older than TLS 1.2", refusal}},
        {0, "", false, {"TLS Failed. The protocol  is older than TLS 1.2", refusal}},
    };
    RecordingCallbacks callbacks;
    AccountManagerGlooxImpl provider(callbacks);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.protocol);
        gloox::CertInfo info{};
        info.status = c.status;
        info.protocol = c.protocol;
        info.server = "peer.test";
        info.issuer = "CN=Some CA";
        // Created inside the loop so that the count below covers this row's traces and not those
        // of earlier rows.
        TraceCapture traces;
        EXPECT_EQ(provider.onTLSConnect(info), c.accepted);
        std::vector<std::string> errors;
        for (const TraceRecord& record : traces.Records())
            if (record.level == 3)
                errors.push_back(record.message);
        // Must stop the test on a mismatch, because the loop below indexes the expected list with
        // positions of the captured one.
        ASSERT_EQ(errors.size(), c.errors.size()) << traces.Dump();
        // Searching backwards from position 0 can only match at the start, so this is a prefix
        // test; whatever detail follows the expected text is left open.
        for (size_t i = 0; i < errors.size(); ++i)
            EXPECT_EQ(errors[i].rfind(c.errors[i], 0), 0u) << errors[i];
        // The status is traced at level 1 for accepted and refused certificates alike.
        EXPECT_TRUE(traces.Contains("TSL Info - status: " + std::to_string(c.status), 1));
    }
}

TEST(XmppProvider, SecretPayloadsAreHiddenFromTheLog) {
    // Pairs of a log line and its redacted form. Only the text inside a secret element is
    // replaced: tags and attributes stay, and empty elements are unchanged. Names match whole, so
    // "authors" and "bodyguard" are left alone, while a prefix as in "sasl:auth" still matches. A
    // ">" inside a quoted attribute does not end the tag. Input cut off early is hidden to its
    // end, even when the cut falls inside the opening tag.
    const std::pair<std::string, std::string> cases[] = {
        {"<auth xmlns='urn:ietf:params:xml:ns:xmpp-sasl' mechanism='PLAIN'>AGFsaWNlAHNlY3JldA==</auth>",
         "<auth xmlns='urn:ietf:params:xml:ns:xmpp-sasl' mechanism='PLAIN'>[hidden]</auth>"},
        {"<response xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>Yz1iaXdz</response>",
         "<response xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>[hidden]</response>"},
        {"<challenge xmlns='x'>cj1meWtv</challenge><success xmlns='x'>dj1ybUY5</success>",
         "<challenge xmlns='x'>[hidden]</challenge><success xmlns='x'>[hidden]</success>"},
        {"<success xmlns='x'/>", "<success xmlns='x'/>"},
        {"<iq type='set'><query xmlns='jabber:iq:register'><username>bob</username>"
         "<password>s3cret</password></query></iq>",
         "<iq type='set'><query xmlns='jabber:iq:register'><username>bob</username>"
         "<password>[hidden]</password></query></iq>"},
        {"<sasl:auth mechanism='PLAIN'>AAAA</sasl:auth>", "<sasl:auth mechanism='PLAIN'>[hidden]</sasl:auth>"},
        {"<auth a='x>y' b=\"q'>\">SECRET</auth>", "<auth a='x>y' b=\"q'>\">[hidden]</auth>"},
        {"<auth mechanism='PLAIN'>SECRET", "<auth mechanism='PLAIN'>[hidden]"},
        {"text <password", "text [hidden]"},
        {"<authors>x</authors><passwords>y</passwords><successor>z</successor>",
         "<authors>x</authors><passwords>y</passwords><successor>z</successor>"},
        {"<password></password>", "<password></password>"},
        {"connecting to localhost (127.0.0.1:5222)", "connecting to localhost (127.0.0.1:5222)"},
        {"a < b and <", "a < b and <"},
        {"<message to='ann@x' type='chat'><subject>chat</subject><body>call me</body></message>",
         "<message to='ann@x' type='chat'><subject>chat</subject><body>[hidden]</body></message>"},
        {"<bodyguard>x</bodyguard>", "<bodyguard>x</bodyguard>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RedactXmppSecrets(c.first), c.second) << c.first;
}

TEST(XmppProvider, WithoutAConnectionRequestsAreRefusedAndDisconnectAnswersAtOnce) {
    XmppTestConfig config("127.0.0.1", 5222, "/nonexistent/ca.crt");
    ASSERT_TRUE(config.Valid());
    RecordingCallbacks callbacks;
    AccountManagerGlooxImpl provider(callbacks);
    TraceCapture traces;
    EXPECT_FALSE(provider.DoSomeProcessing());
    EXPECT_FALSE(provider.connectionCheck());
    // The list holds one named buddy, so that the refusal cannot be put down to there being
    // nothing to update.
    BuddyList one;
    one.buddies.emplace_back();
    one.buddies.back().name = "bob";
    // Each refuses after one connection check and reports nothing.
    const std::vector<std::function<void()>> operations = {
        [&] { provider.SendInvitation("bob", AccountMediaSharing{true, false, false}); },
        [&] { provider.UpdateRosterGroups(one); },
        [&] { provider.UpdateAccountSharingSettings("bob", AccountMediaSharing{true}); },
        [&] { provider.AcceptInvitation("bob"); },
        [&] { provider.DeclineInvitation("bob"); },
        [&] { provider.DeleteRosterItem("bob"); },
        [&] { provider.RetrieveAccountAttributes("bob"); },
        [&] { provider.StoreAccountAttributes({"b@example.invalid", "Bob"}); },
        [&] { provider.FindAccountsByScreenName("bob"); },
        [&] { provider.FindAccountsByEmail("b@example.invalid"); },
    };
    for (const auto& operation : operations)
        operation();
    // Ten operations give one trace each, and the two calls before the list add one between them,
    // so eleven are expected. A second connection check inside an operation would raise the count.
    EXPECT_EQ(traces.Count("XMPP Operation was requested while there is no connection to the server.", 3),
              operations.size() + 1);
    // Has to come before Disconnect, which adds the one event this test expects.
    EXPECT_TRUE(callbacks.Events().empty());
    provider.Disconnect();
    // Read straight after the call with no processing in between, so the report must be made
    // before Disconnect returns.
    EXPECT_EQ(callbacks.Events(), std::vector<std::string>{"Disconnected:7"});
}

TEST(XmppProvider, ScreenNamesAndAddresses) {
    XmppTestConfig config("127.0.0.1", 5222, "/nonexistent/ca.crt");
    ASSERT_TRUE(config.Valid());
    // Starts with a different user, server and resource, so the checks below show that all three
    // are replaced and nothing of the old address survives.
    gloox::JID jid("someone@else.test/old");
    userIdToJidWithoutLocation("carol", jid);
    EXPECT_EQ(jid.full(), "carol@halvane.test");
    EXPECT_TRUE(jid.resource().empty());
    std::string name;
    // The reverse direction keeps the user part alone; server and resource are dropped.
    jidToUserId(gloox::JID("dave@halvane.test/desk"), name);
    EXPECT_EQ(name, "dave");
}

}  // namespace

namespace {

// The element `xml` parsed by the library, read back as the extension.
std::vector<gloox::User> readExtension(const std::string& xml) {
    struct Collector : gloox::TagHandler {
        void handleTag(gloox::Tag* tag) override { parsed.reset(tag->clone()); }
        std::unique_ptr<gloox::Tag> parsed;
    } collector;
    gloox::Parser parser(&collector);
    // The parser takes a non-const string reference, so it is given a copy of the constant
    // argument.
    std::string copy = xml;
    EXPECT_GE(parser.feed(copy), -1) << xml;
    // A fatal assertion cannot be used in a function that returns a value. After a failure here
    // the null pointer goes on to the constructor, which yields no users.
    EXPECT_TRUE(collector.parsed) << xml;
    // The list is returned by value, so it outlives both the temporary extension and the parsed
    // element.
    return gloox::GroupExtension(collector.parsed.get()).users();
}

// Flattens the users into one comparable string in their stored order: alice in Music and Photo,
// then bob in no group, becomes "alice[Music;Photo;]bob[]".
std::string describe(const std::vector<gloox::User>& users) {
    std::string text;
    for (const gloox::User& user : users) {
        text += user.name + "[";
        for (const std::string& group : user.groups)
            text += group + ";";
        text += "]";
    }
    return text;
}

}  // namespace

TEST(XmppGroupExtension, WireFormat) {
    const gloox::GroupExtension extension({{"alice", {"Music", "Photo"}}, {"bob", {}}});
    // The caller owns the element that tag() returns, hence the smart pointer.
    const std::unique_ptr<gloox::Tag> tag(extension.tag());
    // Each user becomes one "users" element with the name first and one "groups" element per
    // group, in the order given. Bob has no groups and so gets no "groups" element, not an empty
    // one.
    EXPECT_EQ(tag->xml(), "<x xmlns='" + gloox::XMLNS_X_HALVANEMEDIA +
                              "'><users><name>alice</name><groups>Music</groups><groups>Photo"
                              "</groups></users><users><name>bob</name></users></x>");
    // The suffix "/groups" is seven characters long, which is where the 7 comes from.
    EXPECT_EQ(gloox::XMLNS_X_HALVANEMEDIA.substr(gloox::XMLNS_X_HALVANEMEDIA.size() - 7), "/groups");
    // Reads the element just written back in, so writer and reader must agree on the format.
    EXPECT_EQ(describe(gloox::GroupExtension(tag.get()).users()), "alice[Music;Photo;]bob[]");
    EXPECT_EQ(extension.extensionType(), gloox::kExtHalvaneGroups);
    // The library keeps the numbers up to ExtUser for its own extensions; an application's type
    // has to lie above it to avoid a clash.
    EXPECT_GT(gloox::kExtHalvaneGroups, gloox::ExtUser);
}

TEST(XmppGroupExtension, MalformedElementsGiveFewerUsersNeverAnError) {
    const std::string ns = gloox::XMLNS_X_HALVANEMEDIA;
    // Reading ends at the first child that is not "users": a leading "other" gives no users, and
    // one in the middle keeps only those before it. Within a user the last name wins, so b
    // replaces a, and the unknown "nick" does no harm. The last three rows have a wrong namespace,
    // a wrong element name and no namespace, and give nothing.
    const struct {
        std::string xml;
        const char* users;
    } rows[] = {
        {"<x xmlns='" + ns + "'><other/><users><name>a</name></users></x>", ""},
        {"<x xmlns='" + ns + "'><users><name>a</name></users><other/><users><name>b</name></users></x>",
         "a[]"},
        {"<x xmlns='" + ns + "'><users><name>a</name><name>b</name><groups>Photo</groups><nick>c</nick>"
                             "</users></x>",
         "b[Photo;]"},
        {"<x xmlns='urn:other'><users><name>a</name></users></x>", ""},
        {"<y xmlns='" + ns + "'><users><name>a</name></users></y>", ""},
        {"<x><users><name>a</name></users></x>", ""},
    };
    for (const auto& row : rows)
        EXPECT_EQ(describe(readExtension(row.xml)), row.users) << row.xml;
    // The cast selects the constructor that reads an element, since the class can also be built
    // from a list of users.
    EXPECT_TRUE(gloox::GroupExtension(static_cast<const gloox::Tag*>(nullptr)).users().empty());
}

namespace {

// Keeps the messages the provider reports.
class MessageReports : public RecordingCallbacks {
public:
    // Stores a copy, so the test can inspect the message after the handler has returned.
    void MessageReceived(const AccountMessage& message) override { messages.push_back(message); }
    std::vector<AccountMessage> messages;
};

TEST(XmppProvider, OnlyFriendsAndTheServiceItselfAreReportedAsSenders) {
    XmppTestConfig config("127.0.0.1", 1, "/nonexistent-ca.pem");
    ASSERT_TRUE(config.Valid());
    // The user and location are compared only for reported rows and the trace only for refused
    // ones, so the unused fields are empty or null.
    struct Case {
        const char* from;  // empty: no sender that can be read
        bool reported;
        const char* user;
        const char* location;
        const char* trace;
    };
    const std::string domain = kXmppTestDomain;
    // A sender with a user part is reported whatever its domain, with its resource as the
    // location. Without a user part only the bare service domain passes, under an empty user name;
    // adding a resource or a subdomain to it is enough for a refusal.
    const Case cases[] = {
        {"kim@halvane.test/den", true, "kim", "den", nullptr},
        {"kim@elsewhere.test", true, "kim", "", nullptr},
        {"halvane.test", true, "", "", nullptr},
        {"halvane.test/announce", false, "", "", "neither a user nor the service"},
        {"component.halvane.test", false, "", "", "neither a user nor the service"},
        {"other.test", false, "", "", "neither a user nor the service"},
        {"", false, "", "", "sender cannot be read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from);
        // Built anew for each row, so the message count below belongs to that row alone.
        MessageReports reports;
        GlooxLink link(reports);
        GlooxChat chat(link);
        TraceCapture trace;
        gloox::Message message(gloox::Message::Chat, gloox::JID("me@halvane.test"), "hello",
                               "subject line");
        // The address given to the constructor is the recipient, so the sender under test has to
        // be set separately.
        message.setFrom(gloox::JID(c.from));
        chat.handleMessage(message, nullptr);
        // Stops the test on a wrong count, because the first message is accessed right after it.
        ASSERT_EQ(reports.messages.size(), c.reported ? 1u : 0u);
        if (c.reported) {
            EXPECT_EQ(reports.messages[0].user, c.user);
            EXPECT_EQ(reports.messages[0].location, c.location);
            EXPECT_EQ(reports.messages[0].body, "hello");
            EXPECT_EQ(reports.messages[0].subject, "subject line");
        } else {
            // A dropped message must leave a warning naming the reason, which tells an unreadable
            // sender from one that was read but is not allowed.
            EXPECT_TRUE(trace.Contains(c.trace, VekTrace::kWarning)) << trace.Dump();
        }
    }
}

}  // namespace
