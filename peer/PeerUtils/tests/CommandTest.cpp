// The commands a peer sends to the connection server, read back as the
// server would: each formatter's document (inflated by the system's gzip)
// against the golden document kept beside the tests, the address records'
// byte order, and the answers that parse or are refused with their traces.

#include "Command.h"
#include "ServiceProcess.h"
#include "TestConfig.h"
#include "TraceCapture.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>

namespace {

const Peer kLocal("alice", "Den");
const Peer kFriend("bob", "Kitchen");

// portH is in host order and is swapped by htons here, while inet_pton already writes the address
// in network order. The result of inet_pton goes unchecked, so dotted must be a valid literal: a
// malformed one would leave the address at zero.
sockaddr_in socketAddress(const char* dotted, uint16_t portH) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    inet_pton(AF_INET, dotted, &address.sin_addr);
    address.sin_port = htons(portH);
    return address;
}

// The fields ending in N take network order: the address is copied straight from sin_addr, which
// already has it, and the ports go through htons. Address, ports and discovery values differ from
// one another, so a formatter that mixes up two ports fails the checks on 50001, 50002 and 50003
// in the accept test.
CommandLocalEnd localEnd() {
    CommandLocalEnd end;
    const sockaddr_in address = socketAddress("192.168.1.10", 50001);
    end.addressN = address.sin_addr.s_addr;
    end.tcpPortN = htons(50001);
    end.udpPortN = htons(50002);
    end.discoveryPortN = htons(50003);
    end.discoveryId = 77;
    end.gatewayMacAddress = "00:1B:63:0A:FF:01";
    end.natCategory = 0x1011;
    end.buildNumber = 1810;
    end.udpTransportVersion = 3;
    end.tcpTransportVersion = 2;
    return end;
}

// Passed to the accept formatter by two tests. The golden comparison covers the whole record, and
// the read-back test checks databaseRevision 42, so changing a value here means changing
// accept.xml as well.
PeerState serverState() {
    PeerState state;
    state.databaseSignature = 123456;
    state.databaseRevision = 42;
    state.peerLoad = PeerState::ComputePeerLoad(5, 1000);
    state.mediaTypes = 3;
    state.musicFiles = 1000;
    state.musicCollectionFiles = 12;
    state.photoFiles = 300;
    state.photoCollectionFiles = 4;
    return state;
}

// One text metric and one numeric metric. The first keeps the default type and fills strValue; the
// second must set NUMBER along with numValue.
std::vector<Property> reportMetrics() {
    std::vector<Property> metrics(2);
    metrics[0].name = "os_name";
    metrics[0].strValue = "Linux";
    metrics[1].name = "last_played_time";
    metrics[1].numValue = 1700000000;
    metrics[1].type = NUMBER;
    return metrics;
}

// The document inside compressed bytes, as gzip inflates it.
std::string gunzip(const std::string& bytes, TempFolder& folder) {
    // Every call writes the same file name in the folder, so the document has to be read out
    // before the next row overwrites it. The checks below are EXPECT and not ASSERT because a
    // fatal assertion can only be used in a function returning void.
    const std::string path = folder.File("message.gz");
    EXPECT_TRUE(WriteTextFile(path, bytes));
    std::string document;
    EXPECT_EQ(RunProgram({"gzip", "-dc", path}, "", &document, ProgramErrors::Passed), 0);
    return document;
}

// The tree is found through HALVANE_SOURCE_DIR, with the current directory as the fallback, so
// without the variable the test has to start from the source root.
std::string golden(const std::string& name) {
    const char* source = std::getenv("HALVANE_SOURCE_DIR");
    return ReadTextFile(std::string(source ? source : ".") + "/peer/PeerUtils/tests/golden/" +
                        name);
}

// Parses a formatted message back into its record type. The raw pointer that the parser fills is
// handed to a unique_ptr, so the caller owns the record. A failed parse is only recorded as a
// non-fatal failure here, which is why callers assert that the result is not null before using it.
template <class Record>
std::unique_ptr<Record> readBack(const CommandMessage& message) {
    Record* record = nullptr;
    EXPECT_TRUE(XmlAllocateAndDeserialize(message.Data(), message.Length(), &record, 0));
    return std::unique_ptr<Record>(record);
}

TEST(Command, EachFormatterWritesItsGoldenDocumentCompressed) {
    const sockaddr_in server = socketAddress("203.0.113.7", 9100);
    const sockaddr_in client = socketAddress("198.51.100.20", 62000);
    const std::vector<std::string> buddies = {"bob", "carol", "dave"};
    // Pairs a golden file with the call that must reproduce it. The formatters take different
    // arguments, so each is wrapped in a function that needs only the output buffer.
    struct Row {
        const char* golden;
        std::function<void(VekXmlEncoded&)> format;
    };
    // The lambdas capture the addresses and the buddy list by reference. That holds because they
    // run in the loop below, while those locals are still alive.
    const std::vector<Row> rows = {
        {"report.xml",
         [&](VekXmlEncoded& out) {
             Command::FormatReportCommand(out, kLocal, "secret-pw", reportMetrics());
         }},
        {"list-request.xml",
         [&](VekXmlEncoded& out) {
             Command::FormatListRequestCommand(out, kLocal, "secret-pw", buddies);
         }},
        {"connect.xml",
         [&](VekXmlEncoded& out) {
             Command::FormatConnectCommand(out, kLocal, kFriend, "secret-pw", buddies, localEnd(),
                                           9876, 30);
         }},
        {"accept.xml",
         [&](VekXmlEncoded& out) {
             Command::FormatAcceptCommand(out, kLocal, "secret-pw", buddies, localEnd(), 45,
                                          serverState());
         }},
        {"ping.xml",
         [&](VekXmlEncoded& out) {
             Command::FormatRendezVousPingCommand(out, kFriend, server, client, 9876);
         }},
        {"ack.xml",
         [&](VekXmlEncoded& out) {
             Command::FormatRendezVousAckCommand(out, kFriend, server, client, 9876);
         }},
    };
    TempFolder folder("halvane-command");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.golden);
        // A fresh message for each row, so no bytes of the previous document can end up in this
        // one.
        CommandMessage message;
        row.format(message.Encoded());
        const std::string bytes = message.Bytes();
        ASSERT_GE(bytes.size(), 2u);
        // 1f 8b are the two bytes that open a gzip stream, so a document sent uncompressed fails
        // here before gzip is run on it.
        EXPECT_EQ(bytes.substr(0, 2), "\x1f\x8b");
        EXPECT_LE(bytes.size(), Command::kMaxMessageLength);
        const std::string expected = golden(row.golden);
        // An empty golden text would make the comparison below meaningless, so the test stops here
        // instead.
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(gunzip(bytes, folder), expected);
    }
}

// The accept formatter is given one peer, unlike the connect formatter, which takes two. The
// record still has both a me and an aPeer field, and both must hold the local peer.
TEST(Command, AcceptNamesTheLocalPeerAtBothEnds) {
    CommandMessage message;
    Command::FormatAcceptCommand(message.Encoded(), kLocal, "pw", {"bob"}, localEnd(), 45,
                                 serverState());
    auto command = readBack<XmlCommand>(message);
    ASSERT_NE(command, nullptr);
    EXPECT_EQ(command->commandType, XML_COMMAND_ACCEPT);
    EXPECT_EQ(command->aPeer.screenName, command->me.screenName);
    EXPECT_EQ(command->aPeer.location, command->me.location);
    EXPECT_EQ(command->me.screenName, "alice");
    EXPECT_EQ(command->peerServerState.databaseRevision, 42u);
    PeerProfile profile;
    ASSERT_TRUE(profile.XmlDeserialize(command->peerServerProfile));
    EXPECT_EQ(profile.peerLocalSockAddr.ip, 3232235786u);
    EXPECT_EQ(profile.peerLocalSockAddr.port, 50001);
    EXPECT_EQ(profile.peerLocalUdpAddr.port, 50002);
    EXPECT_EQ(profile.peerLocalUdpDiscoveryAddr.port, 50003);
}

TEST(Command, AListRequestCarriesEveryStoredBuddyAlsoThoseSharingNothing) {
    ScopedTestConfig test;
    BuddyList stored;
    for (const auto& [name, groups] :
         std::vector<std::pair<std::string, std::vector<std::string>>>{
             {"bob", {"Music"}},
             {"carol", {"Friends"}},  // a group that carries no media
             {"dave", {}},
             {"erin", {"Photo", "Video"}}}) {
        Buddy buddy;
        buddy.name = name;
        buddy.groups = groups;
        stored.buddies.push_back(buddy);
    }
    ASSERT_TRUE(TheConfig->SetBuddyList(stored));
    // Establishes the case that matters: carol is stored, but her only group gives a media hint of
    // 0. A list request that left out buddies without media would lose her, and dave, who has no
    // groups.
    ASSERT_EQ(stored.GetMediaTypesHint("carol"), 0);

    // As the list loop asks: the names of the stored list.
    BuddyList cached;
    // Read back into a second list, so the names come from what the configuration stored and not
    // from the local object built above.
    TheConfig->GetBuddyList(cached);
    std::vector<std::string> names;
    cached.GetNames(names);
    CommandMessage message;
    Command::FormatListRequestCommand(message.Encoded(), kLocal, "pw", names);
    auto request = readBack<XmlCommandListRequest>(message);
    ASSERT_NE(request, nullptr);
    // A vector comparison, so the order counts as well as the names, and a missing or repeated
    // buddy fails.
    EXPECT_EQ(request->buddies, (std::vector<std::string>{"bob", "carol", "dave", "erin"}));
    // The formatter has no build number argument, so the record's value must agree with the
    // configuration's.
    EXPECT_EQ(request->peerBuildNumber, TheConfig->BuildNumber());
}

TEST(Command, PingAndAcknowledgementCarryBothAddressesAndTheConnection) {
    const sockaddr_in server = socketAddress("203.0.113.7", 9100);
    const sockaddr_in client = socketAddress("198.51.100.20", 62000);
    // Both message types carry the same fields and differ here in commandType alone, so one set of
    // checks serves both.
    for (XmlCommandType type : {XML_COMMAND_PING, XML_COMMAND_ACK}) {
        SCOPED_TRACE(type);
        CommandMessage message;
        if (type == XML_COMMAND_PING)
            Command::FormatRendezVousPingCommand(message.Encoded(), kFriend, server, client, 31);
        else
            Command::FormatRendezVousAckCommand(message.Encoded(), kFriend, server, client, 31);
        auto command = readBack<XmlCommand>(message);
        ASSERT_NE(command, nullptr);
        EXPECT_EQ(command->commandType, type);
        EXPECT_EQ(command->aPeer.screenName, "bob");
        EXPECT_EQ(command->peerServerSockAddr.ip, 0xCB007107u);
        EXPECT_EQ(command->peerServerSockAddr.port, 9100);
        EXPECT_EQ(command->peerClientSockAddr.ip, 0xC6336414u);
        EXPECT_EQ(command->peerClientSockAddr.port, 62000);
        EXPECT_EQ(command->connectionId, 31u);
        // These formatters are not given a password, so the field has to stay empty.
        EXPECT_TRUE(command->password.empty());
    }
}

TEST(Command, AddressRecordsHoldHostOrderWhateverTheHost) {
    struct Row {
        const char* dotted;
        uint16_t port;
        uint32_t number;
    };
    const Row rows[] = {
        {"192.168.1.10", 8087, 3232235786u},
        {"0.0.0.0", 0, 0u},
        {"255.255.255.255", 65535, 0xFFFFFFFFu},
        {"1.2.3.4", 1, 0x01020304u},
        {"127.0.0.1", 443, 0x7F000001u},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.dotted);
        const sockaddr_in address = socketAddress(row.dotted, row.port);
        const XmlSockAddr record = SockAddrToXmlSockAddr(address);
        EXPECT_EQ(record.ip, row.number);
        EXPECT_EQ(record.port, row.port);

        const sockaddr_in back = XmlSockAddrToSockAddr(record);
        EXPECT_EQ(back.sin_family, AF_INET);
        EXPECT_EQ(back.sin_addr.s_addr, address.sin_addr.s_addr);
        EXPECT_EQ(back.sin_port, address.sin_port);
        const unsigned char* zero = back.sin_zero;
        // All the padding bytes must be zero, so that no leftover stack contents travel in the
        // structure. The cast matches the signed type that std::count returns.
        EXPECT_EQ(std::count(zero, zero + sizeof(back.sin_zero), 0),
                  static_cast<long>(sizeof(back.sin_zero)));
        const XmlSockAddr again = SockAddrToXmlSockAddr(back);
        EXPECT_EQ(again.ip, record.ip);
        EXPECT_EQ(again.port, record.port);
    }
}

TEST(Command, AnswersOfAnotherRecordAreRefusedWithTheirTraces) {
    TraceCapture capture;
    // The server's rendezvous command, and a list response.
    XmlCommand rendezvous;
    // Only the type and the session key are set. The key serves as a recognisable secret, searched
    // for in the log at the end.
    rendezvous.commandType = XML_COMMAND_RDV;
    rendezvous.sessionKey = "00112233445566778899aabbccddeeff";
    CommandMessage commandBytes;
    ASSERT_TRUE(XmlSerialize(rendezvous, commandBytes.Encoded(), 0));
    XmlCommandListResponse list;
    list.activePeers.emplace().push_back(PeerWithState("bob", "Kitchen"));
    CommandMessage listBytes;
    ASSERT_TRUE(XmlSerialize(list, listBytes.Encoded(), 0));

    auto command = Command::ParseCommand(commandBytes.Bytes());
    ASSERT_NE(command, nullptr);
    EXPECT_EQ(command->commandType, XML_COMMAND_RDV);
    auto response = Command::ParseListResponse(listBytes.Bytes());
    ASSERT_NE(response, nullptr);
    ASSERT_TRUE(response->activePeers);
    EXPECT_EQ(response->activePeers->size(), 1u);
    // Checked after the two accepted messages and before the refused ones, so the traces found
    // below come from the refusals.
    EXPECT_EQ(capture.Count("", 3), 0u);

    // The bytes are a well-formed document that the list parser has just accepted; the command
    // parser must refuse them because they hold another record. The reverse case follows, with its
    // own trace text.
    EXPECT_EQ(Command::ParseCommand(listBytes.Bytes()), nullptr);
    EXPECT_TRUE(capture.Contains("Fail to parse Xml message: ", 3));
    EXPECT_EQ(Command::ParseListResponse(commandBytes.Bytes()), nullptr);
    EXPECT_TRUE(capture.Contains(
        "ClientProcessorManager::Process: RefreshList: fail to parse list response", 3));
    // Starts like gzip but holds no valid stream. The explicit length of 10 counts the two marker
    // bytes, the space and the seven letters.
    EXPECT_EQ(Command::ParseCommand(std::string("\x1f\x8b garbage", 10)), nullptr);
    // Two, from the list document and the garbage given to ParseCommand. The refusal by
    // ParseListResponse uses a different text and does not add to this count.
    EXPECT_EQ(capture.Count("Fail to parse Xml message: ", 3), 2u);
    // Whatever the refused bytes held stays out of the log.
    EXPECT_EQ(capture.Dump().find("00112233445566778899"), std::string::npos);
}

TEST(Command, WhereAProbeOrRendezvousIsExpectedOtherTypesAreTraced) {
    TraceCapture capture;
    // Walks the enumerators as consecutive integers with both ends included, so a type added after
    // XML_COMMAND_ERROR would not be covered until this bound is changed.
    for (int type = XML_COMMAND_UNKNOWN; type <= XML_COMMAND_ERROR; ++type) {
        SCOPED_TRACE(type);
        XmlCommand command;
        command.commandType = static_cast<XmlCommandType>(type);
        command.password = "pw-not-in-the-log";
        const bool expected = type == XML_COMMAND_RDV || type == XML_COMMAND_REQUEST_UDP ||
                              type == XML_COMMAND_ERROR;
        // Without clearing, the trace of an earlier refused type would still be found when an
        // accepted type is checked.
        capture.Clear();
        EXPECT_EQ(Command::IsProbeOrRendezvous(command), expected);
        // The trace and the result must agree: an accepted type leaves no such trace, and a
        // refused one leaves it without revealing the password set above.
        EXPECT_EQ(capture.Contains("Incorrect XML command (Expecting Request UDP: ", 3), !expected);
        EXPECT_EQ(capture.Dump().find("pw-not-in-the-log"), std::string::npos);
    }
}

}  // namespace
