// Peers, their published state and their network profile: the load word,
// display names, reset values, and the profile text that travels escaped
// inside a command and is read back on the other side.

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "ExpectAssertion.h"
#include "Peer.h"
#include "PeerProfile.h"
#include "XmlCommand.h"
#include "XmlSerialize.h"
#include "XmlTestCommand.h"
#include "XmlTestRecords.h"
#include "XmlTestSerialize.h"

namespace {

using namespace std::string_literals;
using xmltest::Deserialize;
using xmltest::RunCommand;
using xmltest::Serialize;

// The word keeps the load in its low 7 bits, a shift code in bits 8 to 11 and a 12-bit count field
// from bit 12. The count is shifted right until it fits in 12 bits, and the code is that shift
// plus one: 10000 needs a shift of two, giving 2500 and code 3. A load of 50 with count 4096 makes
// 50 | 2 << 8 | 2048 << 12, or 0x800232.
TEST(PeerState, ComputePeerLoadPacksLoadShiftCodeAndCount) {
    struct Case {
        uint8_t load;
        uint32_t count;
        uint32_t storedLoad;
        uint32_t shiftCode;
        uint32_t countField;
        bool tooLarge;  // the shift code cannot hold the shift
    };
    // Shift 14 with code 15 is the most the four-bit code can hold. A count of 1 << 26 needs shift
    // 15, whose code 16 wraps to 0, and 0xFFFFFFFF needs shift 20, whose code 21 wraps to 5. Loads
    // lose their top bit, so 200 is stored as 72.
    const Case cases[] = {
        {50, 0, 50, 1, 0, false},
        {50, 4095, 50, 1, 4095, false},
        {50, 4096, 50, 2, 2048, false},
        {100, 10000, 100, 3, 2500, false},
        {200, 0, 72, 1, 0, false},
        {0xFF, 1, 0x7F, 1, 1, false},
        {50, (1u << 26) - 1, 50, 15, 4095, false},  // the largest count that fits
        {50, 1u << 26, 50, 0, 2048, true},
        {50, 0xFFFFFFFFu, 50, 21 & 0xF, 4095, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "load " << int(c.load) << ", count " << c.count);
        // Set up before the call, and just for the counts that overflow, since the assertion must
        // be expected by the time ComputePeerLoad runs. The word is still compared afterwards: the
        // function goes on with the wrapped code.
        std::optional<ExpectAssertion> expected;
        if (c.tooLarge)
            expected.emplace("s < 0xF");
        const uint32_t word = PeerState::ComputePeerLoad(c.load, c.count);
        EXPECT_EQ(word, c.storedLoad | (c.shiftCode << 8) | (c.countField << 12));
        if (expected) {
            EXPECT_EQ(expected->Seen(), 1u);
        }
    }
}

TEST(Peer, DisplayNameAndNameToHashJoinScreenNameAndLocation) {
    struct Case {
        const char* screenName;
        const char* location;
        const char* joined;
    };
    // The separator stays even when one or both names are empty, and null pointers count as empty
    // names.
    const Case cases[] = {
        {"a", "b", "a - b"},
        {"a", "", "a - "},
        {"", "den", " - den"},
        {nullptr, nullptr, " - "},
    };
    for (const Case& c : cases) {
        const Peer peer(c.screenName, c.location);
        // Old text in the output strings shows that both methods replace it rather than append.
        std::string display = "previous text";
        std::string toHash = "previous text";
        peer.GetDisplayName(display);
        peer.GetNameToHash(toHash);
        EXPECT_EQ(display, c.joined);
        EXPECT_EQ(toHash, c.joined);
    }
    const PeerWithState entry("friend", "laptop");
    EXPECT_EQ(entry.peer.screenName, "friend");
    EXPECT_EQ(entry.peer.location, "laptop");
    EXPECT_EQ(entry.peerState.mediaTypes, 1u);
}

// Reset values differ from constructor values only where declared so.
TEST(PeerRecords, ResetKeepsMusicAndDropsTheProfileVersionsAndCachedText) {
    PeerState state;
    state.mediaTypes = 2;
    state.musicFiles = 7;
    state.soap_default(nullptr);
    EXPECT_EQ(state.mediaTypes, 1u);
    EXPECT_EQ(state.musicFiles, 0u);

    PeerProfile profile;
    EXPECT_EQ(profile.zdpUdpVersion, 1u);
    EXPECT_EQ(profile.zdpTcpVersion, 1u);
    // This refers to the profile's own text and is no copy, so the check after the reset sees the
    // member itself being emptied. The text must be filled first or that check would prove
    // nothing.
    const std::string& cached = profile.GetXml();
    ASSERT_FALSE(cached.empty());
    profile.soap_default(nullptr);
    EXPECT_EQ(profile.zdpUdpVersion, 0u);
    EXPECT_EQ(profile.zdpTcpVersion, 0u);
    EXPECT_TRUE(cached.empty());
}

// The three ports differ so that swapped addresses show. 0xC0A80102 appears in the document as the
// decimal 3232235778. The list gets one item with both fields set, although an item is written as
// an empty element; its contents must not reach the text.
PeerProfile SampleProfile() {
    PeerProfile profile(XmlSockAddr(0xC0A80102, 6000), XmlSockAddr(0xC0A80102, 6001),
                        XmlSockAddr(0xC0A80102, 6002), -77, "00:1A:2B:3C:4D:5E", 3, 4242, 2, 5);
    profile.buddyListMediaTypes.resize(1);
    profile.buddyListMediaTypes[0].buddyName = "never written";
    profile.buddyListMediaTypes[0].mediaTypes = 3;
    return profile;
}

const char* const kSampleProfileDocument =
    "<PeerProfile>"
    "<peerLocalSockAddr><ip>3232235778</ip><port>6000</port></peerLocalSockAddr>"
    "<peerLocalUdpAddr><ip>3232235778</ip><port>6001</port></peerLocalUdpAddr>"
    "<peerLocalUdpDiscoveryAddr><ip>3232235778</ip><port>6002</port></peerLocalUdpDiscoveryAddr>"
    "<peerLocalUdpDiscoveryId>-77</peerLocalUdpDiscoveryId>"
    "<peerLocalMacAddr>00:1A:2B:3C:4D:5E</peerLocalMacAddr>"
    "<peerLocalNatCategory>3</peerLocalNatCategory>"
    "<peerBuildNumber>4242</peerBuildNumber>"
    "<zdpUdpVersion>2</zdpUdpVersion>"
    "<zdpTcpVersion>5</zdpTcpVersion>"
    "<buddyListMediaTypes></buddyListMediaTypes>"
    "</PeerProfile>";

TEST(PeerProfile, GetXmlWritesThePlainRecordDocument) {
    PeerProfile profile = SampleProfile();
    const std::string& text = profile.GetXml();
    EXPECT_EQ(text, std::string(kTestDeclaration) + kSampleProfileDocument);
    // Each call writes anew from the members, into the same cached text.
    profile.peerBuildNumber = 5;
    const std::string& again = profile.GetXml();
    EXPECT_EQ(&again, &text);
    EXPECT_NE(text.find("<peerBuildNumber>5</peerBuildNumber>"), std::string::npos);
}

// Prints the text content of every element named argv[1] in the document on
// standard input, as an independent parser decodes it.
const char* const kExpatText =
    "import sys, xml.parsers.expat\n"
    "parser = xml.parsers.expat.ParserCreate()\n"
    "inside = [False]\n"
    "out = []\n"
    "def start(name, attrs):\n"
    "    inside[0] = name == sys.argv[1]\n"
    "def end(name):\n"
    "    inside[0] = False\n"
    "def text(data):\n"
    "    if inside[0]: out.append(data)\n"
    "parser.StartElementHandler = start\n"
    "parser.EndElementHandler = end\n"
    "parser.CharacterDataHandler = text\n"
    "parser.Parse(sys.stdin.buffer.read(), True)\n"
    "sys.stdout.write(''.join(out))\n";

TEST(PeerProfile, TravelsAsEscapedTextInACommandAndReadsBack) {
    PeerProfile sent = SampleProfile();
    XmlCommand command;
    command.commandType = XML_COMMAND_CONNECT;
    command.peerClientProfile = sent.GetXml();

    std::string document = Serialize(command, false);
    ASSERT_FALSE(document.empty());
    // Removed because the document goes to an XML parser, where a NUL is not a legal character.
    // The check above guards pop_back, which is undefined on an empty string.
    document.pop_back();  // the NUL of the text form
    // The profile's own markup is escaped, and the line break after its declaration goes out as a
    // character reference, so the whole inner document is plain text to the outer parser.
    EXPECT_NE(document.find("<peerClientProfile>&lt;?xml version=\"1.0\" encoding=\"UTF-8\"?&gt;"
                            "&#xA;&lt;PeerProfile&gt;&lt;peerLocalSockAddr&gt;&lt;ip&gt;3232235778"
                            "&lt;/ip&gt;"),
              std::string::npos)
        << document;
    EXPECT_NE(document.find("&lt;/PeerProfile&gt;</peerClientProfile>"), std::string::npos);

    const xmltest::CommandResult expat =
        RunCommand({"/usr/bin/python3", "-c", kExpatText, "peerClientProfile"}, document);
    ASSERT_EQ(expat.status, 0);
    EXPECT_EQ(expat.output, sent.GetXml());

    for (bool compressed : {false, true}) {
        const std::string bytes = Serialize(command, compressed);
        std::unique_ptr<XmlCommand> received = Deserialize<XmlCommand>(bytes);
        ASSERT_TRUE(received);
        EXPECT_EQ(received->peerClientProfile, sent.GetXml());

        PeerProfile profile;
        // A successful read empties the cached text, which was written from the old members; the
        // next GetXml builds it anew.
        const std::string& cached = profile.GetXml();
        ASSERT_TRUE(profile.XmlDeserialize(received->peerClientProfile));
        EXPECT_TRUE(cached.empty());
        EXPECT_EQ(profile.zdpTcpVersion, 5u);
        EXPECT_EQ(profile.peerLocalUdpDiscoveryAddr.port, 6002);
        EXPECT_EQ(profile.peerLocalMacAddr, "00:1A:2B:3C:4D:5E");
        ASSERT_EQ(profile.buddyListMediaTypes.size(), 1u);
        EXPECT_EQ(profile.GetXml(), sent.GetXml());
    }
}

TEST(PeerProfile, MembersMissingFromTheTextTakeTheConstructorValues) {
    // Starting from filled members tells a constructor value apart from one merely left over:
    // zdpUdpVersion must go from 2 to 1.
    PeerProfile profile = SampleProfile();
    // The text has no declaration, an unknown element with a child, and elements out of their
    // written order; none of these stops the read.
    ASSERT_TRUE(profile.XmlDeserialize(
        "<PeerProfile>"
        "<unknown><deeper>7</deeper></unknown>"
        "<peerLocalMacAddr>AA</peerLocalMacAddr>"
        "<buddyListMediaTypes><buddyName>x</buddyName><mediaTypes>3</mediaTypes>"
        "</buddyListMediaTypes>"
        "<buddyListMediaTypes/>"
        "<peerLocalSockAddr><port>9</port></peerLocalSockAddr>"
        "</PeerProfile>"));
    EXPECT_EQ(profile.peerLocalMacAddr, "AA");
    EXPECT_EQ(profile.peerLocalSockAddr.port, 9);
    EXPECT_EQ(profile.peerLocalSockAddr.ip, 0u);
    EXPECT_EQ(profile.peerLocalUdpAddr.port, 0);
    EXPECT_EQ(profile.peerLocalUdpDiscoveryId, 0);
    EXPECT_EQ(profile.peerBuildNumber, 0u);
    EXPECT_EQ(profile.zdpUdpVersion, 1u);
    EXPECT_EQ(profile.zdpTcpVersion, 1u);
    // Both elements give an item; what they hold is never read.
    ASSERT_EQ(profile.buddyListMediaTypes.size(), 2u);
    for (const BuddyListMediaTypes& item : profile.buddyListMediaTypes) {
        EXPECT_EQ(item.buddyName, "");
        EXPECT_EQ(item.mediaTypes, 0u);
    }
}

TEST(PeerProfile, AFailedReadChangesNeitherTheMembersNorTheCachedText) {
    const std::string declaration = kTestDeclaration;
    // Root names must match exactly, case included. 65536 is one more than a 16-bit port holds,
    // and a number may not have letters after its digits. The unterminated document holds a
    // complete build number of 1 before it breaks off, yet the profile must keep 4242. In the last
    // case the s suffix keeps the NUL and what follows it in the string; a plain literal would be
    // cut there.
    const std::string cases[] = {
        "",
        declaration + "<PeerProfiles></PeerProfiles>",
        "<Profile><peerBuildNumber>1</peerBuildNumber></Profile>",
        "<peerprofile></peerprofile>",
        "<PeerProfile><peerLocalUdpAddr><port>65536</port></peerLocalUdpAddr></PeerProfile>",
        "<PeerProfile><zdpUdpVersion>2x</zdpUdpVersion></PeerProfile>",
        "<PeerProfile><peerBuildNumber>1</peerBuildNum></PeerProfile>",
        "<PeerProfile><peerBuildNumber>1</peerBuildNumber>",
        "<PeerProfile><peerBuildNumber>1\0</peerBuildNumber></PeerProfile>"s,  // ends at the NUL
    };
    for (const std::string& text : cases) {
        PeerProfile profile = SampleProfile();
        const std::string& cached = profile.GetXml();
        const std::string before = cached;
        EXPECT_FALSE(profile.XmlDeserialize(text)) << text;
        // The cached text has to be compared first, since the GetXml call below overwrites it with
        // text made from the members.
        EXPECT_EQ(cached, before) << text;
        EXPECT_EQ(profile.GetXml(), before) << text;
    }
}

}  // namespace
