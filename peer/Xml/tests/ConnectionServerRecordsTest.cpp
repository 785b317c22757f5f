// The connection-server records: the command's exact document and its
// enumeration texts, how copies are named, the active-peers list (reading,
// owning, copying), the write-only messages, the registry, and the command's
// only text form, which keeps its secrets out.

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "UdpResponse.h"
#include "XmlCommand.h"
#include "XmlCommandList.h"
#include "XmlCommandReport.h"
#include "XmlSerialize.h"
#include "XmlTestRecords.h"
#include "XmlTestSerialize.h"
#include "ZdpConnection.h"

namespace {

using xmltest::Deserialize;
using xmltest::Serialize;

// A message document with the given children after the message name.
std::string Message(const char* name, const std::string& children) {
    // The name appears three times, as the root tag, the xsi:type and the message name, so this
    // helper suits records whose message name equals their type name. The children go in as they
    // are, which means callers escape special characters themselves.
    return std::string(kTestDeclaration) + "<" + name + " xsi:type=\"" + name +
           "\"><xml-message-name>" + name + "</xml-message-name>" + children + "</" + name + ">";
}

// Compared as one whole text, so a change in element order, in a default or in the set of members
// fails here. Unset strings and numbers still get an element, mediaTypes starts at 1 rather than
// 0, and the empty buddies list leaves no trace.
TEST(XmlCommand, DefaultCommandIsWrittenWithEveryMemberButTheEmptyBuddies) {
    XmlCommand command;
    const std::string expected =
        Message("XmlCommand",
                "<commandType>XML-COMMAND-UNKNOWN</commandType>"
                "<aPeer><screenName></screenName><location></location></aPeer>"
                "<me><screenName></screenName><location></location></me>"
                "<password></password>"
                "<peerServerSockAddr><ip>0</ip><port>0</port></peerServerSockAddr>"
                "<peerServerProfile></peerServerProfile>"
                "<peerClientSockAddr><ip>0</ip><port>0</port></peerClientSockAddr>"
                "<peerClientProfile></peerClientProfile>"
                "<natCategory>0</natCategory>"
                "<connectionId>0</connectionId>"
                "<timeout>0</timeout>"
                "<udpToken></udpToken>"
                "<transportType>0</transportType>"
                "<traversalBehavior>0</traversalBehavior>"
                "<peerServerState>"
                "<databaseSignature>0</databaseSignature><databaseRevision>0</databaseRevision>"
                "<peerLoad>0</peerLoad><connectionServerIP>0</connectionServerIP>"
                "<connectionServerTCPPort>0</connectionServerTCPPort>"
                "<connectionServerUDPPort>0</connectionServerUDPPort>"
                "<mediaTypes>1</mediaTypes><musicFiles>0</musicFiles>"
                "<musicCollectionFiles>0</musicCollectionFiles><photoFiles>0</photoFiles>"
                "<photoCollectionFiles>0</photoCollectionFiles><videoFiles>0</videoFiles>"
                "<videoCollectionFiles>0</videoCollectionFiles>"
                "</peerServerState>"
                "<sessionKey></sessionKey>");
    // Serialize's result ends with a NUL that counts towards its length, and std::string
    // comparison takes that into account, so the expected text needs the same byte appended.
    EXPECT_EQ(Serialize(command, false), expected + '\0');
}

// Each text goes through a whole command document, so a bad enumeration text must make Deserialize
// return null instead of leaving a default in commandType.
TEST(XmlCommand, CommandTypeReadsNamesAndAnyNumber) {
    struct Case {
        const char* text;
        bool ok;
        int32_t type;
    };
    // Surrounding blanks are tolerated around a name, and an empty element reads as
    // XML_COMMAND_UNKNOWN. A number is accepted with or without a name for it: "5" becomes
    // XML_COMMAND_CONNECT, while "9" and "-3" are kept as they are. Unknown names, names in the
    // wrong case and digits followed by other characters fail; the type given in those rows is not
    // looked at.
    const Case cases[] = {
        {"XML-COMMAND-RDV", true, XML_COMMAND_RDV},
        {" XML-COMMAND-ERROR ", true, XML_COMMAND_ERROR},
        {"5", true, XML_COMMAND_CONNECT},
        {"9", true, 9},
        {"-3", true, -3},
        {"", true, XML_COMMAND_UNKNOWN},
        {"XML-COMMAND-HELLO", false, 0},
        {"xml-command-rdv", false, 0},
        {"5x", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::unique_ptr<XmlCommand> command = Deserialize<XmlCommand>(
            Message("XmlCommand", std::string("<commandType>") + c.text + "</commandType>"));
        // This has to be an assertion on null against the expected outcome, since the type can be
        // compared only when a command came back.
        ASSERT_EQ(command != nullptr, c.ok);
        if (command) {
            EXPECT_EQ(command->commandType, c.type);
        }
    }
    // A value without a name is written as its number.
    XmlCommand unnamed;
    // The value 9 has no name, so the writer falls back to digits, the same form the table above
    // shows being read.
    unnamed.commandType = XmlCommandType(9);
    EXPECT_NE(Serialize(unnamed, false).find("<commandType>9</commandType>"), std::string::npos);
}

// Sample shared by the tests below. Its values sit on edges: the largest port and address, text
// with characters XML must escape, a non-ASCII password and an empty entry between two buddies.
// Tests that depend on particular values, such as the redaction test, spell them out again, so a
// change here has to be matched there.
XmlCommand FullCommand() {
    XmlCommand command;
    command.commandType = XML_COMMAND_RDV;
    command.aPeer = Peer("ann", "den");
    command.me = Peer("bob", "attic & <loft>");
    command.password = "p\xC3\xA4ss";
    // The empty middle entry must survive as its own empty element; a writer or reader that
    // skipped blanks would turn three buddies into two.
    command.buddies = {"ann", "", "carl"};
    command.peerServerSockAddr = XmlSockAddr(0x7F000001, 65535);
    command.peerServerProfile = "<PeerProfile/>\n";
    command.peerClientSockAddr = XmlSockAddr(0xFFFFFFFF, 1);
    command.peerClientProfile = "client";
    command.natCategory = 4;
    command.connectionId = 0xFFFFFFFF;
    command.timeout = 90;
    command.udpToken = "token";
    command.transportType = Zdp::TCP;
    // The constant becomes 4294967295 when cast to the unsigned member, and the written document
    // is checked for exactly that number, so neither the writer nor the reader may treat the field
    // as signed.
    command.traversalBehavior = static_cast<uint32_t>(ZdpConnection::TRAVERSAL_NOT_SUPPORTED);
    command.peerServerState.databaseSignature = -5;
    command.peerServerState.mediaTypes = 3;
    command.peerServerState.peerLoad = PeerState::ComputePeerLoad(40, 10000);
    command.sessionKey = "00112233445566778899aabbccddeeff";
    return command;
}

// The command is written plain, read back from the plain and the compressed form, and written
// plain again. Comparing the two plain texts covers every written member at once. The separate
// searches cover what that comparison would miss, namely a value written wrongly but consistently.
TEST(XmlCommand, EveryMemberReadsBackInBothForms) {
    XmlCommand command = FullCommand();
    const std::string text = Serialize(command, false);
    EXPECT_NE(text.find("<traversalBehavior>4294967295</traversalBehavior>"), std::string::npos);
    EXPECT_NE(text.find("<buddies>ann</buddies><buddies></buddies><buddies>carl</buddies>"),
              std::string::npos);
    for (bool compressed : {false, true}) {
        // Only the input varies between the compressed and the plain form; the result is rewritten
        // uncompressed both times so that it can be compared with the same text.
        std::unique_ptr<XmlCommand> read = Deserialize<XmlCommand>(Serialize(command, compressed));
        ASSERT_TRUE(read);
        EXPECT_EQ(Serialize(*read, false), text);
        EXPECT_EQ(read->traversalBehavior,
                  static_cast<uint32_t>(ZdpConnection::TRAVERSAL_NOT_SUPPORTED));
        EXPECT_EQ(read->peerServerSockAddr.port, 65535);
    }
}

// A bad port in a nested address makes the whole document fail rather than yielding a command with
// a truncated port: cut to 16 bits, 65536 would turn into 0. Empty text fails as well, unlike an
// empty commandType, which reads as the unknown type.
TEST(XmlCommand, AnAddressPortAbove65535FailsTheWholeCommand) {
    for (const char* port : {"65536", "70000", "-1", ""}) {
        SCOPED_TRACE(port);
        const std::string document =
            Message("XmlCommand", std::string("<commandType>XML-COMMAND-RDV</commandType>"
                                              "<peerClientSockAddr><ip>1</ip><port>") +
                                      port + "</port></peerClientSockAddr>");
        EXPECT_FALSE(Deserialize<XmlCommand>(document));
    }
}

TEST(XmlCommand, CopiesAreNamedAfterTheClassAndAssignmentKeepsTheName) {
    // The first child is taken as the message name, whatever its tag.
    std::unique_ptr<XmlCommand> received =
        Deserialize<XmlCommand>(std::string(kTestDeclaration) +
                                "<XmlCommand><password>secret</password><udpToken>t</udpToken>"
                                "<password>second</password></XmlCommand>");
    ASSERT_TRUE(received);
    // The first child's text "secret" was used up as the message name, yet the command handed back
    // carries its class name. The password therefore comes from the second password element.
    EXPECT_STREQ(received->getName(), "XmlCommand");
    EXPECT_EQ(received->password, "second");
    EXPECT_EQ(received->udpToken, "t");

    // Copy construction and assignment differ on purpose in this check: a constructed copy starts
    // under the class name, while its other members follow the source.
    XmlCommand renamed = FullCommand();
    renamed.xmlMessageName = "Renamed";
    const XmlCommand copy(renamed);
    EXPECT_EQ(copy.xmlMessageName, "XmlCommand");
    EXPECT_EQ(copy.sessionKey, renamed.sessionKey);
    EXPECT_EQ(copy.buddies, renamed.buddies);
    // Declaration and assignment must stay two statements, because "XmlCommand assigned = renamed"
    // would run the copy constructor and give the class name instead of "Renamed".
    XmlCommand assigned;
    assigned = renamed;
    EXPECT_EQ(assigned.xmlMessageName, "Renamed");
    EXPECT_EQ(assigned.peerServerState.peerLoad, renamed.peerServerState.peerLoad);
}

// Secrets are looked for by plain substring search, so each needs a text that no label or other
// value contains. That is why FullCommand's short words are replaced here; "token" could turn up
// inside a label.
TEST(XmlCommand, RedactedTextShowsTheCommandButNoSecret) {
    XmlCommand command = FullCommand();
    command.password = "correct horse";
    command.sessionKey = "a1b2c3d4e5f60718";
    command.udpToken = "probe-token-77";
    const std::string text = command.GetRedactedText();
    for (const char* shown :
         {"XML-COMMAND-RDV", "aPeer=\"ann - den\"", "me=\"bob - attic & <loft>\"",
          "server=127.0.0.1:65535", "client=255.255.255.255:1", "connectionId=4294967295",
          "timeout=90", "transportType=2", "password=(set)", "sessionKey=(set)", "buddies=3"})
        EXPECT_NE(text.find(shown), std::string::npos) << shown << " in " << text;
    for (const std::string& secret : {command.password, command.sessionKey, command.udpToken})
        EXPECT_EQ(text.find(secret), std::string::npos) << text;

    // The markers must tell an empty secret from a set one, otherwise "(set)" would say nothing
    // about the command.
    XmlCommand empty;
    const std::string none = empty.GetRedactedText();
    EXPECT_NE(none.find("password=(empty)"), std::string::npos) << none;
    EXPECT_NE(none.find("sessionKey=(empty)"), std::string::npos) << none;
}

// Active peers arrive as repeated elements that need not be adjacent. The reader gathers them into
// one list in document order, and one bad entry or error code fails the whole response.
TEST(XmlCommandListResponse, ReadsEveryActivePeerRunInDocumentOrder) {
    const std::string ann =
        "<activePeers><peer><screenName>ann</screenName><location>den</location></peer>"
        "<peerState><mediaTypes>2</mediaTypes><musicFiles>5</musicFiles></peerState>"
        "</activePeers>";
    const std::string bob =
        "<activePeers><peer><screenName>bob</screenName><location>attic</location></peer>"
        "</activePeers>";
    const std::string carl =
        "<activePeers><peerState><peerLoad>9</peerLoad></peerState>"
        "<peer><screenName>carl</screenName></peer></activePeers>";
    // hasList tells an absent list from one that exists. The names and mediaTypes vectors run
    // parallel, one element per expected peer, and stay empty where no list or no response is
    // expected.
    struct Case {
        std::string children;
        bool ok;
        bool hasList;
        std::vector<std::string> names;
        std::vector<uint32_t> mediaTypes;
        int32_t errorCode;
    };
    // In the second row the runs are split by an errorCode and an unknown element, yet three
    // entries result. Media types come out as 2, 1, 1 because bob has no peerState and carl's
    // lacks the element, so both keep the default 1. Carl's state precedes his peer, which is
    // allowed, and his missing location gives "carl - ".
    const std::vector<Case> cases = {
        {"<errorCode>XML-AUTHENTICATION-ERROR</errorCode>", true, false, {}, {}, 1},
        {ann + "<errorCode>2</errorCode>" + bob + "<unknown/>" + carl,
         true,
         true,
         {"ann - den", "bob - attic", "carl - "},
         {2, 1, 1},
         XML_INVALID_PEER_VERSION},
        {bob + "<errorCode>7</errorCode>", true, true, {"bob - attic"}, {1}, 7},
        {bob + "<errorCode>XML-ERROR-BAD</errorCode>", false, false, {}, {}, 0},
        {"<activePeers><peerState><mediaTypes>x</mediaTypes></peerState></activePeers>",
         false,
         false,
         {},
         {},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.children);
        std::unique_ptr<XmlCommandListResponse> response =
            Deserialize<XmlCommandListResponse>(Message("XmlCommandListResponse", c.children));
        ASSERT_EQ(response != nullptr, c.ok);
        if (!response)
            continue;
        EXPECT_EQ(response->errorCode, c.errorCode);
        ASSERT_EQ(bool(response->activePeers), c.hasList);
        if (!c.hasList)
            continue;
        std::vector<std::string> names;
        std::vector<uint32_t> mediaTypes;
        for (const PeerWithState& entry : *response->activePeers) {
            // GetDisplayName fills a string passed by reference, so an empty one is appended first
            // and then written in place.
            names.emplace_back();
            entry.peer.GetDisplayName(names.back());
            mediaTypes.push_back(entry.peerState.mediaTypes);
        }
        EXPECT_EQ(names, c.names);
        EXPECT_EQ(mediaTypes, c.mediaTypes);
    }
}

// The list is held through an owning pointer, so copying the pointer itself would leave two
// records sharing one list. The source lives on the heap so that it can be destroyed before its
// copies are examined.
TEST(XmlCommandListResponse, CopiesOwnTheirOwnList) {
    auto source = std::make_unique<XmlCommandListResponse>();
    source->xmlMessageName = "Renamed";
    source->errorCode = XML_AUTHENTICATION_ERROR;
    source->activePeers.emplace().push_back(PeerWithState("ann", "den"));

    XmlCommandListResponse copy(*source);
    XmlCommandListResponse assigned;
    // The target starts with three entries, so the size of 1 checked later shows that the old list
    // was replaced and not appended to.
    assigned.activePeers.emplace().resize(3);
    assigned = *source;
    source.reset();  // the copies must not point into the deleted list

    EXPECT_EQ(copy.xmlMessageName, "XmlCommandListResponse");
    EXPECT_EQ(assigned.xmlMessageName, "Renamed");
    for (XmlCommandListResponse* response : {&copy, &assigned}) {
        EXPECT_EQ(response->errorCode, XML_AUTHENTICATION_ERROR);
        ASSERT_TRUE(response->activePeers);
        ASSERT_EQ(response->activePeers->size(), 1u);
        EXPECT_EQ(response->activePeers->front().peer.location, "den");
    }
    // Growing one copy must leave the other at one entry, which shows the two copies do not share
    // a list with each other either.
    copy.activePeers->push_back(PeerWithState("bob", "attic"));
    EXPECT_EQ(assigned.activePeers->size(), 1u);

    // Assigning through a reference reaches the operator with source and target the same object.
    // An operator that deleted its list before copying would lose the entry here.
    XmlCommandListResponse& self = assigned;
    assigned = self;
    ASSERT_TRUE(assigned.activePeers);
    EXPECT_EQ(assigned.activePeers->size(), 1u);

    // A source without a list must clear the target's list; skipping the copy when the source
    // pointer is null would leave the old entry behind.
    assigned = XmlCommandListResponse();
    EXPECT_FALSE(assigned.activePeers);
    // A list is created again so that the reset has something to drop. soap_default also leaves
    // the message name empty, it does not restore the class name.
    assigned.activePeers.emplace();
    assigned.soap_default(nullptr);
    EXPECT_FALSE(assigned.activePeers);
    EXPECT_EQ(assigned.xmlMessageName, "");
}

// The target starts out filled, with four metrics, so anything the assignment fails to replace
// shows up as an old value or a wrong size.
TEST(XmlCommandReport, AssignmentReplacesPeerPasswordAndList) {
    XmlCommandReport target;
    target.peer = Peer("old", "place");
    target.password = "old password";
    target.metrics.emplace().resize(4);

    XmlCommandReport source;
    source.peer = Peer("new", "desk");
    source.password = "new password";
    Property uptime;
    uptime.name = "uptime";
    uptime.type = NUMBER;
    uptime.numValue = 12;
    source.metrics.emplace().push_back(uptime);

    target = source;
    EXPECT_EQ(target.peer.screenName, "new");
    EXPECT_EQ(target.password, "new password");
    ASSERT_TRUE(target.metrics);
    ASSERT_EQ(target.metrics->size(), 1u);
    // Equal contents would not reveal a shared list, so the pointers are compared too: each report
    // must own its own.
    EXPECT_NE(target.metrics.get(), source.metrics.get());
    EXPECT_EQ(target.metrics->front().numValue, 12);

    target = XmlCommandReport();
    EXPECT_FALSE(target.metrics);
    EXPECT_EQ(target.password, "");
}

// The messages a peer only sends, written byte for byte.
TEST(ConnectionServerMessages, WriteOnlyMessagesAreWrittenByteForByte) {
    // The record is built inside a function, so each row keeps its setup next to the bytes it
    // expects, and what names the row when a comparison fails.
    struct Case {
        const char* what;
        std::function<std::string()> write;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"list request",
         [] {
             XmlCommandListRequest request;
             request.peer = Peer("ann", "den");
             request.password = "pw";
             request.buddies = {"bob", "carl"};
             request.peerBuildNumber = 812;
             return Serialize(request, false);
         },
         Message("XmlCommandListRequest",
                 "<peer><screenName>ann</screenName><location>den</location></peer>"
                 "<password>pw</password><buddies>bob</buddies><buddies>carl</buddies>"
                 "<peerBuildNumber>812</peerBuildNumber>")},
        {"report without metrics",
         [] {
             XmlCommandReport report;
             return Serialize(report, false);
         },
         Message("XmlCommandReport",
                 "<peer><screenName></screenName><location></location></peer>"
                 "<password></password>")},
        {"report with a number and a text",
         [] {
             XmlCommandReport report;
             // The members are set in a different order from the one expected, since the record
             // fixes the element order: name, str-value, num-value, type. Both value elements are
             // written whatever the type, so a number carries an empty str-value.
             Property number;
             number.name = "files";
             number.numValue = -7;
             number.type = NUMBER;
             // The type is left alone here, and the expected document shows that a fresh Property
             // counts as STRING with a num-value of 0.
             Property text;
             text.name = "os";
             text.strValue = "Debian <12>";
             report.metrics.emplace() = {number, text};
             return Serialize(report, false);
         },
         Message("XmlCommandReport",
                 "<peer><screenName></screenName><location></location></peer>"
                 "<password></password>"
                 "<metrics><name>files</name><str-value></str-value><num-value>-7</num-value>"
                 "<type>NUMBER</type></metrics>"
                 "<metrics><name>os</name><str-value>Debian &lt;12&gt;</str-value>"
                 "<num-value>0</num-value><type>STRING</type></metrics>")},
        {"default probe answer",
         [] {
             UdpResponse response;
             return Serialize(response, false);
         },
         Message("UdpResponse", "<udpToken></udpToken><server>false</server><profile></profile>")},
        {"session key",
         [] {
             SendSessionKey key;
             // The line break must leave as the reference &#xA; and not as a raw newline.
             key.encryptedSessionKey = "ab\ncd";
             return Serialize(key, false);
         },
         Message("SendSessionKey", "<encryptedSessionKey>ab&#xA;cd</encryptedSessionKey>")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.write(), c.expected + '\0') << c.what;
}

TEST(ConnectionServerMessages, ReportMetricsReadBackFromTheirResetValues) {
    const std::string document =
        Message("XmlCommandReport",
                "<metrics><name>a</name></metrics><password>pw</password>"
                "<metrics><type>NUMBER</type><num-value>3</num-value></metrics>");
    // The document is read straight into a local record. Two metrics elements separated by the
    // password still form one list of two. The first gives just a name, so its type stays STRING;
    // the second has type before num-value, the reverse of the written order, and still yields
    // NUMBER and 3.
    XmlCommandReport report;
    ASSERT_TRUE(
        VekXmlReadDocument(document.data(), document.size(), "XmlCommandReport", report, 0));
    EXPECT_EQ(report.password, "pw");
    ASSERT_TRUE(report.metrics);
    ASSERT_EQ(report.metrics->size(), 2u);
    EXPECT_EQ((*report.metrics)[0].name, "a");
    EXPECT_EQ((*report.metrics)[0].type, STRING);
    EXPECT_EQ((*report.metrics)[1].type, NUMBER);
    EXPECT_EQ((*report.metrics)[1].numValue, 3);
}

// FindByName answers 0 for a name it does not know, so a nonzero id is all that is required of
// each type, enumerations included.
TEST(ConnectionServerMessages, EveryRecordTypeIsKnownToTheRegistryByName) {
    const VekXmlRegistry& registry = VekXmlRegistry::Instance();
    for (const char* name :
         {"Peer", "PeerState", "PeerWithState", "XmlSockAddr", "PeerProfile", "BuddyListMediaTypes",
          "XmlCommand", "XmlCommandListRequest", "XmlCommandListResponse", "XmlCommandReport",
          "Property", "UdpResponse", "SendSessionKey", "Buddy", "BuddyList", "XmlCommandType",
          "XmlErrorCode", "PropertyType"})
        EXPECT_NE(registry.FindByName(name), 0) << name;

    const std::string element =
        "<PeerWithState><peer><screenName>ann</screenName></peer>"
        "</PeerWithState>";
    VekXmlContext context(element.data(), element.size(), 0);
    int id = 0;
    // The element has no xsi:type, so its tag selects the record type. The id comes back through
    // the second argument, and the caller needs it because the record itself is returned as an
    // untyped pointer.
    void* value = registry.GetElement(context, &id);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(id, registry.FindByName("PeerWithState"));
    const PeerWithState& entry = *static_cast<PeerWithState*>(value);
    EXPECT_EQ(entry.peer.screenName, "ann");
    EXPECT_EQ(entry.peerState.mediaTypes, 1u);
    // The caller owns what GetElement returned and hands it back with its id, since the type to
    // destroy cannot be told from a void pointer.
    registry.Delete(id, value);
}

}  // namespace
