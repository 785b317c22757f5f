// The provider's decisions that need no server: which certificates it
// accepts, and what its log lines hide.

#include "AccountManagerGlooxImpl.h"
#include "TraceCapture.h"
#include "XmppLogRedaction.h"
#include "XmppTestServer.h"

#include <gtest/gtest.h>

namespace {

TEST(XmppProvider, OnlyAFullyVerifiedCertificateOnCurrentTlsIsAccepted) {
    struct Case {
        int status;
        const char* protocol;
        bool accepted;
        std::vector<std::string> errors;  // level-3 traces, in order
    };
    const std::string refusal = "TLS Failed. Server certificate is invalid";
    const std::string name = "Server name in the certificate (peer.test) does not match";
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
        TraceCapture traces;
        EXPECT_EQ(provider.onTLSConnect(info), c.accepted);
        std::vector<std::string> errors;
        for (const TraceRecord& record : traces.Records())
            if (record.level == 3)
                errors.push_back(record.message);
        ASSERT_EQ(errors.size(), c.errors.size()) << traces.Dump();
        for (size_t i = 0; i < errors.size(); ++i)
            EXPECT_EQ(errors[i].rfind(c.errors[i], 0), 0u) << errors[i];
        EXPECT_TRUE(traces.Contains("TSL Info - status: " + std::to_string(c.status), 1));
    }
}

TEST(XmppProvider, SecretPayloadsAreHiddenFromTheLog) {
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
    provider.SendInvitation("bob", AccountMediaSharing{true, false, false});
    provider.UpdateRosterGroups(BuddyList());
    EXPECT_EQ(traces.Count("XMPP Operation was requested while there is no connection to the server.", 3),
              3u);
    EXPECT_TRUE(callbacks.Events().empty());
    provider.Disconnect();
    EXPECT_EQ(callbacks.Events(), std::vector<std::string>{"Disconnected:7"});
}

TEST(XmppProvider, ScreenNamesAndAddresses) {
    XmppTestConfig config("127.0.0.1", 5222, "/nonexistent/ca.crt");
    ASSERT_TRUE(config.Valid());
    gloox::JID jid("someone@else.test/old");
    userIdToJidWithoutLocation("carol", jid);
    EXPECT_EQ(jid.full(), "carol@halvane.test");
    EXPECT_TRUE(jid.resource().empty());
    std::string name;
    jidToUserId(gloox::JID("dave@halvane.test/desk"), name);
    EXPECT_EQ(name, "dave");
}

}  // namespace
