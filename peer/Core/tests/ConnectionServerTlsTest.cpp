// Connections to the connection server are always TLS and verified. The
// engine's context comes from the trusted-CA file alone; openssl s_server on
// 127.0.0.1 plays the connection server with a throw-away authority. A socat
// relay in front of it shows what travels on the wire.

#include "ClientConnection.h"
#include "EngineTestSupport.h"
#include "LoopbackSockets.h"
#include "PeerConfigManager.h"
#include "SocketUtils.h"
#include "TlsTestSupport.h"
#include "XmlCommand.h"
#include "XmlSerialize.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <regex>
#include <thread>

namespace {

using namespace enginetest;

// Each test starts its own server, then calls init() and connect() in that order, since the TLS
// context that connect() depends on comes from init(). Only the throw-away certificates are made
// in SetUp().
class ConnectionServerTls : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(_folder.Valid());
        std::string error;
        ASSERT_TRUE(_pki.Create(_folder.Path(), error)) << error;
    }

    // PeerInit with the connection server's name and the trusted-CA file.
    bool init(const std::string& serverName, const std::string& caFile) {
        CommonSection common;
        common.serverName = serverName;
        return _setup.Init(common.Xml() + ClientSection(RelativeToResourceFolder(caFile)));
    }

    // Connects to 127.0.0.1:port as the engine connects to the connection server.
    std::unique_ptr<ClientConnection> connect(uint16_t port, bool& connected) {
        // Cleared before anything can fail, so a connection that could not be created also reports
        // false. Some tests pass in true to make sure the value was really written.
        connected = false;
        const sockaddr_in address = LoopbackAddress(port);
        auto connection = ThePeerConfig()->CreateConnectionServerConnection(address);
        // The connection is null when the engine has no TLS context, whereas a failed handshake
        // gives back an object with connected left false. Callers therefore check the two results
        // separately.
        if (connection) {
            DummyCallback never;
            connected = connection->Connect(&address, &never, 10000);
        }
        return connection;
    }

    TraceCapture _capture;
    TempFolder _folder{"halvane-tls"};
    TestPki _pki;
    EngineSetup _setup;
};

// The server is started the same way for each row; what changes is the name and the authority the
// engine is configured with. The first row shows that the setup works, so the two refusals can be
// put down to the one setting that differs.
TEST_F(ConnectionServerTls, OnlyAVerifiedServerOfTheConfiguredNameIsAccepted) {
    struct Row {
        const char* what;
        const char* serverName;
        bool trustOtherCa;
        std::vector<std::string> serverArguments;
        bool accepted;
    };
    const std::vector<Row> rows = {
        {"certificate for the configured name", TestPki::kServerName, false, {}, true},
        {"certificate from another authority", TestPki::kServerName, true, {}, false},
        {"certificate for another name", "other.halvane-test.invalid", false, {}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // A full engine start per row, because the expected name and the trusted authority are
        // read from the configuration.
        ASSERT_TRUE(init(row.serverName,
                         row.trustOtherCa ? _pki.otherCaCertificate : _pki.caCertificate));
        ASSERT_NE(ThePeerConfig()->GetSslContext(), nullptr);
        OpensslTestServer server;
        std::string error;
        ASSERT_TRUE(server.Start(_pki, _folder.File("s_server.log"), row.serverArguments, error))
            << error;
        bool connected = false;
        auto connection = connect(server.Port(), connected);
        ASSERT_NE(connection, nullptr);
        EXPECT_EQ(connected, row.accepted);
        if (row.accepted) {
            EXPECT_TRUE(connection->IsTls());
            EXPECT_EQ(connection->GetCertInfo().server, TestPki::kServerName);
        }
        // The connection is released before the engine it came from is cleaned up, and the
        // clean-up lets the next row call init() with other settings.
        connection.reset();
        PeerCleanup();
    }
}

// Proves the refusal in two steps: the openssl client first completes a TLS 1.0 connection to this
// server, then the engine, given the right name and authority, must fail to connect to it.
TEST_F(ConnectionServerTls, AServerLimitedToTls10IsRefused) {
    // Recent OpenSSL releases do not allow TLS 1.0 at their default security level, so the level
    // is lowered to 0 here and again for the client below.
    const std::vector<std::string> tls10 = {"-tls1", "-cipher", "DEFAULT:@SECLEVEL=0"};
    OpensslTestServer server;
    std::string error;
    ASSERT_TRUE(server.Start(_pki, _folder.File("s_server.log"), tls10, error)) << error;
    // The server itself does speak TLS 1.0 to a client that asks for it.
    std::string output;
    // Without this control run, a server that could not speak TLS 1.0 at all would make the
    // engine's failure below look like a correct refusal.
    const int status = RunProgram({"openssl", "s_client", "-connect",
                                   "127.0.0.1:" + std::to_string(server.Port()), "-tls1",
                                   "-cipher", "DEFAULT:@SECLEVEL=0", "-CAfile", _pki.caCertificate},
                                  "", &output);
    ASSERT_EQ(status, 0) << output;
    ASSERT_NE(output.find("TLSv1"), std::string::npos) << output;

    ASSERT_TRUE(init(TestPki::kServerName, _pki.caCertificate));
    bool connected = true;
    auto connection = connect(server.Port(), connected);
    ASSERT_NE(connection, nullptr);
    EXPECT_FALSE(connected);
}

// Follows the missing file through the engine: init() fails, no TLS context exists, no connection
// object is created, and so the listener sees no client.
TEST_F(ConnectionServerTls, WithoutTheCaFileNothingGoesToTheConnectionServer) {
    // It listens for real, so a count of zero at the end means that no connection was attempted,
    // not that one failed.
    ReachableServer server;
    EXPECT_FALSE(init(TestPki::kServerName, _folder.File("missing-ca.pem")));
    EXPECT_TRUE(_capture.Contains(
        "PeerConfigManager::InitSslContext() - Error loading trusted CA file", 3));
    EXPECT_EQ(ThePeerConfig()->GetSslContext(), nullptr);
    bool connected = true;
    EXPECT_EQ(connect(server.Port(), connected), nullptr);
    EXPECT_FALSE(connected);
    EXPECT_TRUE(_capture.Contains("No TLS context: the connection to the connection server", 3));
    EXPECT_EQ(server.Accepted(), 0);
}

// Puts socat between the engine and the TLS server, sends a command holding a password, and
// searches socat's dump of the traffic for the command's text.
TEST_F(ConnectionServerTls, ARelayNeverSeesACommandInClear) {
    OpensslTestServer server;
    std::string error;
    ASSERT_TRUE(server.Start(_pki, _folder.File("s_server.log"), {}, error)) << error;
    ServiceProcess relay;
    const std::string relayLog = _folder.File("socat.log");
    // The command line is built by a callback because the port is known only when StartListening()
    // passes it in.
    ASSERT_TRUE(relay.StartListening(
        [&](uint16_t port, std::string&) {
            return std::vector<std::string>{
                "socat", "-v", "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr",
                "TCP:127.0.0.1:" + std::to_string(server.Port())};
        },
        relayLog, error))
        << error;

    ASSERT_TRUE(init(TestPki::kServerName, _pki.caCertificate));
    bool connected = false;
    auto connection = connect(relay.Port(), connected);
    ASSERT_TRUE(connected) << _capture.Dump();
    // Random for each run, so finding it in the relay's log could only mean that this command was
    // readable there.
    const std::string password = "pw-" + RandomToken(16);
    XmlCommand command;
    command.commandType = XML_COMMAND_PING;
    command.password = password;
    VekXmlEncoded encoded{nullptr, 0, false};
    ASSERT_TRUE(XmlSerialize(command, encoded, 0));
    // XmlSerialize() allocates the buffer and leaves it to the caller, so it is owned from here
    // on; encoded.data stays usable for the send.
    std::unique_ptr<char[]> document(encoded.data);
    EXPECT_EQ(connection->Send(encoded.data, encoded.length),
              static_cast<ssize_t>(encoded.length));
    connection.reset();
    // The relay has passed on at least the handshake and the command.
    const size_t leastBytes = encoded.length + 200;
    // socat -v heads each transfer with "> date time  length=N ..." for the
    // client's bytes (the binary bytes between heads have no line breaks).
    auto fromClient = [&relayLog] {
        // Reads the whole log again on every call, since socat is still appending to it, and adds
        // up the lengths of the client's transfers. Heads with length=517 and length=80 give 597;
        // the server's replies are headed by "<" and do not count.
        const std::string log = ReadTextFile(relayLog);
        static const std::regex head("> [0-9/]+ [0-9:.]+ +length=([0-9]+)");
        size_t total = 0;
        for (auto it = std::sregex_iterator(log.begin(), log.end(), head);
             it != std::sregex_iterator(); ++it)
            total += std::stoul((*it)[1].str());
        return total;
    };
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kHangMilliSeconds);
    // The relay writes its log in its own time, so the test polls it. The searches below look for
    // absent text and would pass on an empty log, which is why enough client bytes must be seen
    // first.
    while (fromClient() < leastBytes && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GE(fromClient(), leastBytes) << ReadTextFile(relayLog);
    // Stopped before the last read, so the log searched below is final.
    relay.Stop();

    const std::string seen = ReadTextFile(relayLog);
    EXPECT_EQ(seen.find(password), std::string::npos);
    EXPECT_EQ(seen.find("XmlCommand"), std::string::npos);
    EXPECT_EQ(seen.find("XML-COMMAND"), std::string::npos);
}

}  // namespace
