// The framing of the connection server's messages on the engine's TLS
// connection: the longest message read and one byte more refused, every
// command the engine sends compressed, and an answer of another record
// refused. A TLS listener on 127.0.0.1 plays the server.

#include "ClientConnection.h"
#include "Command.h"
#include "EngineTestSupport.h"
#include "PeerConfigManager.h"
#include "SocketUtils.h"
#include "TlsMessageServer.h"
#include "TlsTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

using namespace enginetest;

// Prefixes the message with its length as two bytes, high byte first: 4096 becomes 0x10 0x00 and
// 4097 becomes 0x10 0x01. Two bytes hold at most 65535, so a longer message would lose the upper
// bits of its length.
std::string framed(const std::string& message) {
    return std::string(1, static_cast<char>(message.size() >> 8)) +
           static_cast<char>(message.size() & 0xFF) + message;
}

// A test calls serve() before connect(), because connect() takes the port from the running server.
// SetUp() points the engine at the authority that issued the server's certificate, so the TLS
// handshake can pass and the tests see only the framing.
class CommandFraming : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(_folder.Valid());
        std::string error;
        ASSERT_TRUE(_pki.Create(_folder.Path(), error)) << error;
        _serverContext = MakeServerContext(_pki.serverCertificate, _pki.serverKey);
        CommonSection common;
        common.serverName = TestPki::kServerName;
        ASSERT_TRUE(_setup.Init(common.Xml() +
                                ClientSection(RelativeToResourceFolder(_pki.caCertificate))));
    }

    // A server that sends `answer` framed, then records what the engine
    // sends until it closes.
    void serve(const std::string& answer) {
        // The server gets a bare pointer to the context, which stays owned by the fixture; _server
        // is declared after _serverContext and so is destroyed before it. The answer is captured
        // by value because the handler runs once a client connects, after serve() has returned.
        _server = std::make_unique<TlsMessageServer>(
            _serverContext.get(), [answer](SSL* ssl, std::string& received) {
                // The bytes go out exactly as given, so a caller passes an answer it has already
                // framed. With an empty answer the server writes nothing and only records.
                if (!answer.empty() && !TlsMessageServer::WriteAll(ssl, answer))
                    return;
                std::string message;
                // Each message is framed again before it is recorded, so the record keeps the
                // message boundaries and can be compared with bytes the test framed itself.
                while (TlsMessageServer::ReadFramed(ssl, message))
                    received += framed(message);
            });
    }

    // The engine's connection to the server, connected.
    std::unique_ptr<ClientConnection> connect() {
        const sockaddr_in address = LoopbackAddress(_server->Port());
        auto connection = ThePeerConfig()->CreateConnectionServerConnection(address);
        // A fatal assertion cannot be used in a function that returns a value, so a null
        // connection is returned and each caller asserts on it. A failed Connect() is recorded as
        // a test failure, but the connection is still returned.
        EXPECT_NE(connection, nullptr);
        DummyCallback never;
        if (connection) {
            EXPECT_TRUE(connection->Connect(&address, &never, 10000)) << _capture.Dump();
        }
        return connection;
    }

    // Declared first, so the capture exists before the engine is set up and outlives the engine
    // and the server at tear-down.
    TraceCapture _capture;
    TempFolder _folder{"halvane-framing"};
    TestPki _pki;
    SslContextPtr _serverContext;
    EngineSetup _setup;
    std::unique_ptr<TlsMessageServer> _server;
};

// Runs the same exchange on both sides of the limit: a body of 4096 bytes must arrive whole, and
// one of 4097 must end the read with an error.
TEST_F(CommandFraming, TheLongestMessageIsReadAndOneByteMoreIsRefused) {
    struct Row {
        size_t length;
        int result;
    };
    // The accepted length has to come first. Nothing in the loop clears the trace capture, and the
    // 4096 row expects the "too long" trace to be absent.
    for (const Row& row : {Row{4096, TcpStringIO::kDone}, Row{4097, TcpStringIO::kError}}) {
        SCOPED_TRACE(row.length);
        const std::string body(row.length, 'x');
        serve(framed(body));
        auto connection = connect();
        ASSERT_NE(connection, nullptr);
        DummyCallback never;
        std::string text;
        EXPECT_EQ(connection->ReadStringBlocking(text, kHangMilliSeconds, &never), row.result);
        if (row.result == TcpStringIO::kDone) {
            EXPECT_EQ(text, body);
        }
        EXPECT_EQ(_capture.Contains("ReadMessage(): incoming string is too long: 4097", 3),
                  row.result != TcpStringIO::kDone);
        // The server's handler reads until the engine closes, so the connection goes first. The
        // next row then starts with a new server and a new connection.
        connection.reset();
        _server.reset();
    }
}

// Sends one command from each of six formatters over a single connection, then checks the server's
// record twice: as a whole against the expected bytes, and message by message for the compression
// header.
TEST_F(CommandFraming, EveryCommandTheEngineSendsIsCompressed) {
    serve("");
    auto connection = connect();
    ASSERT_NE(connection, nullptr);
    const Peer local("alice", "Den");
    const sockaddr_in address = LoopbackAddress(9100);
    const std::vector<std::string> buddies = {"bob", "carol"};
    const std::vector<std::function<void(VekXmlEncoded&)>> formatters = {
        [&](VekXmlEncoded& out) { Command::FormatReportCommand(out, local, "pw", {}); },
        [&](VekXmlEncoded& out) {
            Command::FormatListRequestCommand(out, local, "pw", buddies);
        },
        [&](VekXmlEncoded& out) {
            Command::FormatConnectCommand(out, local, Peer("bob", "Kitchen"), "pw", buddies,
                                          CommandLocalEnd(), 1, 30);
        },
        [&](VekXmlEncoded& out) {
            Command::FormatAcceptCommand(out, local, "pw", buddies, CommandLocalEnd(), 30,
                                         PeerState());
        },
        [&](VekXmlEncoded& out) {
            Command::FormatRendezVousPingCommand(out, local, address, address, 1);
        },
        [&](VekXmlEncoded& out) {
            Command::FormatRendezVousAckCommand(out, local, address, address, 1);
        },
    };
    std::string sent;
    DummyCallback never;
    for (const auto& format : formatters) {
        CommandMessage message;
        format(message.Encoded());
        // The formatters' results are not looked at here, so a non-empty message is the sign that
        // the command was really written.
        ASSERT_GT(message.Length(), 0u);
        EXPECT_EQ(message.Send(*connection, kHangMilliSeconds, &never), TcpStringIO::kDone);
        // Send() is expected to add the length prefix itself, so the test frames the same bytes on
        // its own side to get the expected stream.
        sent += framed(message.Bytes());
    }
    // Closing the connection ends the server's read loop; until then its record could still grow.
    connection.reset();
    ASSERT_TRUE(_server->WaitForConnections(1));
    const std::string received = _server->Connections()[0].received;
    EXPECT_EQ(received, sent);
    // Message by message: the 2-byte length, then the gzip magic.
    size_t offset = 0;
    size_t count = 0;
    // Four bytes are the two of the length and the two of the gzip magic. A shorter rest ends the
    // loop with the offset below the size, and a length running past the end leaves it above; both
    // fail the comparison after the loop.
    while (offset + 4 <= received.size()) {
        // Without the casts, a byte of 0x80 or more could be sign-extended where char is signed
        // and spoil the length. Bytes 0x01 0x2C give 256 + 44 = 300, and the offset then moves on
        // by 302.
        const size_t length = (static_cast<unsigned char>(received[offset]) << 8) |
                              static_cast<unsigned char>(received[offset + 1]);
        EXPECT_EQ(received.substr(offset + 2, 2), "\x1f\x8b") << "message " << count;
        EXPECT_LE(length, Command::kMaxMessageLength);
        offset += 2 + length;
        ++count;
    }
    EXPECT_EQ(offset, received.size());
    EXPECT_EQ(count, formatters.size());
}

// Separates the two layers: the framed read succeeds whatever record the message holds, and it is
// the parser for commands that turns a list response away.
TEST_F(CommandFraming, AnAnswerOfAnotherRecordFailsWithItsTrace) {
    XmlCommandListResponse list;
    list.activePeers.emplace();
    CommandMessage listBytes;
    ASSERT_TRUE(XmlSerialize(list, listBytes.Encoded(), 0));
    serve(framed(listBytes.Bytes()));
    auto connection = connect();
    ASSERT_NE(connection, nullptr);
    DummyCallback never;
    std::string answer;
    ASSERT_EQ(connection->ReadStringBlocking(answer, kHangMilliSeconds, &never),
              TcpStringIO::kDone);
    EXPECT_EQ(Command::ParseCommand(answer), nullptr);
    EXPECT_TRUE(_capture.Contains("Fail to parse Xml message: ", 3));
    // The same bytes parse as a list response, which shows that ParseCommand() refused the kind of
    // record and not a damaged message.
    EXPECT_NE(Command::ParseListResponse(answer), nullptr);
}

}  // namespace
