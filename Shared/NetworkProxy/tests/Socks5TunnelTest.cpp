// The SOCKS5 exchange, byte for byte, against a scripted proxy on 127.0.0.1.

#include "NetworkProxy.h"
#include "ProxyTestSupport.h"
#include "SocketUtils.h"
#include "TraceCapture.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

HostAddress numeric(uint32_t addressH, unsigned port) {
    HostAddress destination;
    destination.kind = HostAddress::kAddress;
    destination.address = SocketUtilities::GetSocketAddressH(addressH, static_cast<uint16_t>(port));
    destination.port = port;
    return destination;
}

// Version 5, a count of offered methods, then the methods: here one, 00 for no authentication.
const std::string kGreetingNoAuth = Bytes({0x05, 0x01, 0x00});
// With a user name the client offers two methods, 00 and 02 (user name and password), and the
// proxy picks one.
const std::string kGreetingUserPassword = Bytes({0x05, 0x02, 0x00, 0x02});
// CONNECT to "example.test", port 443.
const std::string kConnectExample =
    Bytes({0x05, 0x01, 0x00, 0x03, 12}) + "example.test" + Bytes({0x01, 0xBB});
// Version, status 0, a reserved byte and address type 1, then four address bytes and the port high
// byte first: 0x1F90 is 8080. That makes 10 bytes.
const std::string kReplyIPv4 = Bytes({0x05, 0x00, 0x00, 0x01, 127, 0, 0, 1, 0x1F, 0x90});
// Type 4 carries a 16-byte address, so this reply is 22 bytes long. The reply's length depends on
// its address type, which is why the tests use all three.
const std::string kReplyIPv6 = Bytes({0x05, 0x00, 0x00, 0x04}) + std::string(16, '\x01') + Bytes({0x00, 0x50});
// Type 3 puts a length byte before the name. The 9 must match "proxy.lan"; the whole reply is 4 +
// 1 + 9 + 2 = 16 bytes.
const std::string kReplyDomain = Bytes({0x05, 0x00, 0x00, 0x03, 9}) + "proxy.lan" + Bytes({0x04, 0x38});
// Appended to a connect reply so that both go out in one send. A client that reads past the end of
// the reply would swallow the start of this text.
const std::string kServerGreeting = "220 ready\r\n";

struct Outcome {
    int result;
    std::string sent;        // every byte the proxy received
    std::string afterReply;  // what the client read from the tunnel afterwards
    TraceCapture* capture;
};

// Runs Socks5Connect against a scripted proxy and reads what follows the reply.
Outcome runExchange(const std::vector<ProxyStep>& steps, const HostAddress& destination,
                    const std::string& username, const std::string& password,
                    size_t expectAfterReply, TraceCapture& capture, bool closeAfterScript = false) {
    ScriptedProxy proxy(steps, closeAfterScript);
    // Starting at -1 with nothing sent makes a failed loopback connection look like a failed
    // exchange, so callers also check the trace to tell a real refusal apart.
    Outcome outcome{-1, "", "", &capture};
    int fd = ConnectLoopback(proxy.Port());
    if (fd < 0)
        return outcome;
    outcome.result = NetworkProxy::Socks5Connect(fd, destination, username, password);
    if (expectAfterReply > 0)
        ReadExactly(fd, expectAfterReply, outcome.afterReply, 2000);
    // Must come before Received(), which joins the proxy's thread. After its script that thread
    // keeps reading until the client closes, so the reverse order would wait forever.
    close(fd);
    outcome.sent = proxy.Received();
    return outcome;
}

// Each case scripts the proxy's answers and compares everything the client sent. The proxy goes on
// recording after its last step, so a stray byte, such as credentials sent after a refused method,
// also shows up as a difference.
TEST(Socks5TunnelTest, ExchangeByteVectors) {
    struct Case {
        const char* name;
        std::string username;
        std::string password;
        HostAddress destination;
        std::vector<ProxyStep> steps;
        int expected;
        std::string sent;
        std::string afterReply;  // the destination's first bytes, sent with the reply
        const char* trace;
    };
    // Each step's first number must equal what the client sends at that point: too large and both
    // sides wait, too small and the answer leaves early. For user "u" and password "p" the steps
    // are 4 greeting bytes, 5 for 01 01 'u' 01 'p', then 5 + 12 + 2 = 19 for the connect request.
    const Case cases[] = {
        {"no user name: no authentication offered", "", "", NamedDestination("example.test", 443),
         {{3, Bytes({0x05, 0x00})}, {kConnectExample.size(), kReplyIPv4}},
         0, kGreetingNoAuth + kConnectExample, "", nullptr},
        {"method 02: sub-negotiation, then an IPv6 reply", "u", "p", NamedDestination("example.test", 443),
         {{4, Bytes({0x05, 0x02})}, {5, Bytes({0x01, 0x00})},
          {kConnectExample.size(), kReplyIPv6 + kServerGreeting}},
         0, kGreetingUserPassword + Bytes({0x01, 0x01, 'u', 0x01, 'p'}) + kConnectExample,
         kServerGreeting, nullptr},
        {"method 00 although credentials were offered: none sent", "user", "secret-pw",
         NamedDestination("example.test", 443),
         {{4, Bytes({0x05, 0x00})}, {kConnectExample.size(), kReplyDomain + kServerGreeting}},
         0, kGreetingUserPassword + kConnectExample, kServerGreeting, nullptr},
        {"address destination", "", "", numeric(0xC0000207, 8080),
         {{3, Bytes({0x05, 0x00})}, {10, kReplyIPv4}},
         0, kGreetingNoAuth + Bytes({0x05, 0x01, 0x00, 0x01, 192, 0, 2, 7, 0x1F, 0x90}), "", nullptr},
        {"no acceptable method: no credentials sent", "user", "secret-pw", NamedDestination("example.test", 443),
         {{4, Bytes({0x05, 0xFF})}},
         -1, kGreetingUserPassword, "", "NetworkProxy::Socks5Connect(): Server didn't pick authentication"},
        {"unsupported method: no credentials sent", "user", "secret-pw", NamedDestination("example.test", 443),
         {{4, Bytes({0x05, 0x01})}},
         -1, kGreetingUserPassword, "", "NetworkProxy::Socks5Connect(): Unsupported authentication method 1"},
        {"method 02 not offered", "", "", NamedDestination("example.test", 443),
         {{3, Bytes({0x05, 0x02})}},
         -1, kGreetingNoAuth, "", "NetworkProxy::Socks5Connect(): Unsupported authentication method 2"},
        {"credentials rejected", "u", "p", NamedDestination("example.test", 443),
         {{4, Bytes({0x05, 0x02})}, {5, Bytes({0x01, 0x01})}},
         -1, kGreetingUserPassword + Bytes({0x01, 0x01, 'u', 0x01, 'p'}), "",
         "NetworkProxy::Socks5Connect(): The user/password auth failed"},
        {"wrong version in the method reply", "", "", NamedDestination("example.test", 443),
         {{3, Bytes({0x04, 0x00})}},
         -1, kGreetingNoAuth, "", "NetworkProxy::Socks5Connect(): Wrong auth response: version = 4"},
        {"connect refused by ruleset", "", "", NamedDestination("example.test", 443),
         {{3, Bytes({0x05, 0x00})}, {kConnectExample.size(), Bytes({0x05, 0x02, 0x00, 0x01, 0, 0, 0, 0, 0, 0})}},
         -1, kGreetingNoAuth + kConnectExample, "",
         "NetworkProxy::Socks5Connect(): Error response (code=2, msg=Connection not allowed by ruleset)"},
        {"wrong version in the connect reply", "", "", NamedDestination("example.test", 443),
         {{3, Bytes({0x05, 0x00})}, {kConnectExample.size(), Bytes({0x04, 0x00, 0x00, 0x01, 0, 0, 0, 0, 0, 0})}},
         -1, kGreetingNoAuth + kConnectExample, "",
         "NetworkProxy::Socks5Connect(): Wrong connect reply: version = 4"},
        {"unknown bound address type", "", "", NamedDestination("example.test", 443),
         {{3, Bytes({0x05, 0x00})}, {kConnectExample.size(), Bytes({0x05, 0x00, 0x00, 0x07, 0, 0})}},
         -1, kGreetingNoAuth + kConnectExample, "",
         "NetworkProxy::Socks5Connect(): Unknown address type 7 in the connect reply"},
    };
    for (const Case& c : cases) {
        // A new capture for each case keeps one case's traces from satisfying the next one's
        // check.
        TraceCapture capture;
        Outcome outcome = runExchange(c.steps, c.destination, c.username, c.password,
                                      c.afterReply.size(), capture);
        EXPECT_EQ(c.expected, outcome.result) << c.name << "\n" << capture.Dump();
        EXPECT_EQ(HexBytes(c.sent), HexBytes(outcome.sent)) << c.name;
        // Reading too little of the reply would leave bound address bytes in front of the
        // greeting, and reading too much would cut off its start.
        EXPECT_EQ(c.afterReply, outcome.afterReply) << c.name << ": the reply was not read exactly";
        if (c.trace) {
            EXPECT_TRUE(capture.Contains(c.trace, 3)) << c.name << "\n" << capture.Dump();
        }
        // Only the cases with this longer password can fail here; a one-letter password like "p"
        // would match ordinary trace text.
        EXPECT_FALSE(capture.Contains("secret-pw")) << c.name;
    }
}

// The script takes the 3 greeting bytes, answers nothing and closes. Without the final true the
// proxy would keep reading while the client waited for its method reply.
TEST(Socks5TunnelTest, ProxyClosingEarlyFailsAtOnce) {
    TraceCapture capture;
    Outcome outcome = runExchange({{3, ""}}, NamedDestination("example.test", 443), "", "", 0, capture, true);
    EXPECT_EQ(-1, outcome.result);
    EXPECT_TRUE(capture.Contains("NetworkProxy::Socks5Connect(): Failed reading auth response", 3));
    EXPECT_TRUE(capture.Contains(
        "NetworkProxy::Socks5Connect(): The proxy closed the connection before the end of its answer", 3));
}

// SOCKS5 stores each of these lengths in one byte, so 255 is the largest that fits and 256 would
// wrap to 0.
TEST(Socks5TunnelTest, FieldLengthLimits) {
    const std::string name255(255, 'h');
    const std::string name256(256, 'h');
    const std::string long256(256, 'q');
    struct Case {
        const char* name;
        HostAddress destination;
        std::string username;
        std::string password;
        const char* trace;
    };
    const Case refused[] = {
        {"host name of 256 bytes", NamedDestination(name256, 80), "", "",
         "NetworkProxy::ValidateSocks5Request(): Host name is longer than 255 characters: hhhh"},
        {"user name of 256 bytes", NamedDestination("example.test", 80), long256, "pw",
         "NetworkProxy::ValidateSocks5Request(): Username is longer than 255 characters: qqqq"},
        {"password of 256 bytes", NamedDestination("example.test", 80), "user", long256,
         "NetworkProxy::ValidateSocks5Request(): Password is longer than 255 characters: length 256"},
    };
    for (const Case& c : refused) {
        TraceCapture capture;
        // With no steps the proxy only records, so an empty result shows the length check ran
        // before even the greeting was sent.
        Outcome outcome = runExchange({}, c.destination, c.username, c.password, 0, capture);
        EXPECT_EQ(-1, outcome.result) << c.name;
        EXPECT_EQ("", HexBytes(outcome.sent)) << c.name << ": nothing may be sent";
        EXPECT_TRUE(capture.Contains(c.trace, 3)) << c.name << "\n" << capture.Dump();
        // Limited to the password case because the user name case uses the same 256 letters, and
        // its trace does quote the name.
        if (c.password == long256) {
            EXPECT_FALSE(capture.Contains(long256)) << "the password reached the log";
        }
    }

    std::vector<uint8_t> request = NetworkProxy::Socks5CreateConnectRequest(NamedDestination(name255, 80));
    // Four header bytes, one length byte, 255 for the name and two for the port make 262.
    EXPECT_EQ(262u, request.size());
    TraceCapture capture;
    Outcome accepted = runExchange({{3, Bytes({0x05, 0x00})}, {262, kReplyIPv4}}, NamedDestination(name255, 80),
                                   "", "", 0, capture);
    EXPECT_EQ(0, accepted.result) << capture.Dump();
    // The 3-byte greeting plus the full request: the longest allowed name goes out with nothing
    // cut or added.
    EXPECT_EQ(3u + 262u, accepted.sent.size());
}

// Codes 0 to 8 are the ones SOCKS5 defines; 9 and -1 check that a value on either side of that
// range still gets a text.
TEST(Socks5TunnelTest, ErrorMessages) {
    const std::pair<int, const char*> cases[] = {
        {0, "Request granted"},
        {1, "General failure"},
        {2, "Connection not allowed by ruleset"},
        {3, "Network unreachable"},
        {4, "Host unreachable"},
        {5, "Connection refused by destination host"},
        {6, "TTL expired"},
        {7, "Command not supported / protocol error"},
        {8, "Address type not supported"},
        {9, "Unknown"},
        {-1, "Unknown"},
    };
    for (const auto& c : cases) {
        std::string text;
        NetworkProxy::GetSocks5ErrorMessage(c.first, text);
        // One side is a std::string, so this compares the characters and not the pointers.
        EXPECT_EQ(c.second, text) << "code " << c.first;
    }
}

}  // namespace
