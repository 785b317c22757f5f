// The STUN codec: request bytes, the encoder's attribute order and integrity,
// and the parser's acceptances and refusals with their standard-error lines.

#include "ExpectAssertion.h"
#include "LoopbackSockets.h"
#include "ServiceProcess.h"
#include "StunCodec.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

// What the code under test writes on standard error while the object lives.
class StderrCapture {
public:
    // Descriptor 2 itself is replaced, so stdio output and direct writes to the descriptor both
    // land in the memory file. The flush comes first so that text still buffered goes to the old
    // target and not into the capture.
    StderrCapture() {
        fflush(stderr);
        _saved = dup(2);
        _file = memfd_create("stun-test-stderr", MFD_CLOEXEC);
        dup2(_file, 2);
    }
    // The flush must come before the descriptor is put back, or late text would leave the capture
    // and appear on the real stream. Closing _file last drops the memory file, so Text() has to be
    // called while the object lives.
    ~StderrCapture() {
        fflush(stderr);
        dup2(_saved, 2);
        close(_saved);
        close(_file);
    }
    // Can be called repeatedly: it starts at offset 0 and returns what has been written so far.
    std::string Text() const {
        fflush(stderr);
        std::string text;
        char buffer[4096];
        ssize_t got;
        off_t at = 0;
        // Descriptor 2 is a duplicate of _file and shares its file offset. pread takes its own
        // offset, so reading does not move the place where the next write to standard error goes;
        // read or lseek would.
        while ((got = pread(_file, buffer, sizeof(buffer), at)) > 0) {
            text.append(buffer, static_cast<size_t>(got));
            at += got;
        }
        return text;
    }

private:
    // Duplicate of the original descriptor 2, owned here and closed once the destructor has
    // restored it.
    int _saved = -1;
    int _file = -1;
};

// The braced list builds a string of exactly two chars, zero bytes included, and the casts keep
// the low eight bits: 40000 is 0x9C40 and gives 9C 40.
std::string be16(uint16_t value) {
    return {static_cast<char>(value >> 8), static_cast<char>(value)};
}

// High half first, so the result is big-endian as a whole: 0xC0000201 gives C0 00 02 01.
std::string be32(uint32_t value) {
    return be16(static_cast<uint16_t>(value >> 16)) + be16(static_cast<uint16_t>(value));
}

// The length field states the body's real size and nothing is padded, which lets the tests form
// bodies of 3, 5 or 6 bytes that the parser has to refuse.
std::string attribute(uint16_t type, const std::string& body) {
    return be16(type) + be16(static_cast<uint16_t>(body.size())) + body;
}

// Eight bytes: a zero pad, the family, the port and the address. The family is a parameter so that
// refused families such as 2 and 7 can be built as well.
std::string addressBody(uint8_t family, uint16_t port, uint32_t address) {
    return std::string(1, '\0') + static_cast<char>(family) + be16(port) + be32(address);
}

// A well-formed IPv4 attribute of 12 bytes, four of header and eight of body.
std::string address(uint16_t type, uint16_t port, uint32_t addressH) {
    return attribute(type, addressBody(kStunIPv4Family, port, addressH));
}

const std::string kTransactionId("\x2A\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C\x0D\x0E\x0F",
                                 16);

// A message of the given type holding the attributes, its length field
// `lengthDelta` away from the truth.
std::string message(uint16_t type, const std::string& attributes, int lengthDelta = 0) {
    // The sum is done in int so that a negative delta works: 12 bytes of attributes with a delta
    // of -1 put 11 in the length field while the datagram keeps its 32 bytes.
    return be16(type) + be16(static_cast<uint16_t>(static_cast<int>(attributes.size()) + lengthDelta)) +
           kTransactionId + attributes;
}

std::string response(const std::string& attributes, int lengthDelta = 0) {
    return message(kStunBindResponseMsg, attributes, lengthDelta);
}

bool parse(const std::string& bytes, StunMessage& out, bool verbose = false) {
    return stunParseMessage(bytes.data(), static_cast<unsigned int>(bytes.size()), out, verbose);
}

// The string is built with the returned length, so zero bytes survive and a failed encode (length
// 0) becomes an empty string. The default password has size 0, which leaves MESSAGE-INTEGRITY out.
std::string encode(const StunMessage& msg, const StunAtrString& password = StunAtrString{}) {
    char buffer[2048];
    const unsigned int length = stunEncodeMessage(msg, buffer, sizeof(buffer), password, false);
    return std::string(buffer, length);
}

// The structure starts zeroed, so the copied text is followed by a NUL as long as it is shorter
// than the 256-byte array; callers must keep it so. The size may be any number here, because one
// test needs a length that is no multiple of four.
StunAtrString text(const std::string& value) {
    StunAtrString out{};
    memcpy(out.value, value.data(), value.size());
    out.sizeValue = static_cast<uint16_t>(value.size());
    return out;
}

// The attribute types of an encoded message, in order.
std::vector<uint16_t> attributeTypes(const std::string& bytes) {
    // Walks the bytes independently of the parser, so that the encoder is not judged by the
    // codec's own reading. A message of 20 bytes or fewer gives an empty list.
    std::vector<uint16_t> types;
    for (size_t at = 20; at + 4 <= bytes.size();) {
        const auto* p = reinterpret_cast<const uint8_t*>(bytes.data()) + at;
        types.push_back(static_cast<uint16_t>(p[0] << 8 | p[1]));
        // Steps over the four header bytes and the stated length with no rounding. In a plain
        // 28-byte request the walk goes from 20 to 28 and ends after one type.
        at += 4 + static_cast<size_t>(p[2] << 8 | p[3]);
    }
    return types;
}

// ---- Requests ----

struct RequestCase {
    bool changePort;
    bool changeIp;
    // Last byte of the CHANGE-REQUEST value: 2 for the port, 4 for the address, 6 for both.
    uint8_t changeValue;
};

// GoogleTest finds this through the argument's namespace and prints it in place of the raw bytes.
// The cast makes the uint8_t appear as a number and not as a character.
void PrintTo(const RequestCase& c, std::ostream* out) {
    *out << "change value " << static_cast<int>(c.changeValue);
}

class StunRequestBytes : public ::testing::TestWithParam<RequestCase> {};

TEST_P(StunRequestBytes, KindsCarryTheirChangeFlagsBehindTheIdByte) {
    const RequestCase& c = GetParam();
    StunMessage request;
    // The record is passed in uninitialised, so the builder itself has to set whatever the encoder
    // later reads.
    stunBuildReqSimple(&request, StunAtrString{}, c.changePort, c.changeIp, 4);
    const std::string bytes = encode(request);
    // 20 bytes of header and 8 of CHANGE-REQUEST, which is present even when neither flag is asked
    // for.
    ASSERT_EQ(bytes.size(), 28u);
    // Bytes 5 to 19 are the random part of the transaction id and are copied from the output
    // itself; the rest is spelled out. The explicit lengths 4 and 7 are needed because the
    // literals hold zero bytes, at which a plain C string would end.
    std::string expected = std::string("\x00\x01\x00\x08", 4) + '\x04' + bytes.substr(5, 15) +
                           std::string("\x00\x03\x00\x04\x00\x00\x00", 7) +
                           static_cast<char>(c.changeValue);
    EXPECT_EQ(HexBytes(bytes), HexBytes(expected));
}

INSTANTIATE_TEST_SUITE_P(Kinds, StunRequestBytes,
                         ::testing::Values(RequestCase{false, false, 0}, RequestCase{true, false, 2},
                                           RequestCase{true, true, 6}));

TEST(StunRequest, TransactionIdsAreRandomAndAnIdOfZeroKeepsTheFirstByte) {
    StunMessage a, b;
    stunBuildReqSimple(&a, StunAtrString{}, false, false, 9);
    // Same arguments as before, so the 15 bytes after the id byte can differ only through the
    // generator having moved on.
    stunBuildReqSimple(&b, StunAtrString{}, false, false, 9);
    EXPECT_EQ(a.msgHdr.id.octet[0], 9);
    EXPECT_NE(memcmp(a.msgHdr.id.octet + 1, b.msgHdr.id.octet + 1, 15), 0);
    // With id 0 the first byte stays the generator's: across a few requests
    // it is not always 0.
    bool nonZero = false;
    // Stops at the first non-zero byte. If the byte is evenly spread, eight zeros in a row have a
    // chance of one in 256 to the eighth power, so a failure points to the id being forced to 0.
    for (int i = 0; i < 8 && !nonZero; ++i) {
        stunBuildReqSimple(&a, StunAtrString{}, false, false, 0);
        nonZero = a.msgHdr.id.octet[0] != 0;
    }
    EXPECT_TRUE(nonZero);
}

TEST(StunRequest, UserNameIsCarriedOnlyWhenGiven) {
    StunMessage request;
    // The name has eight characters because the encoder asserts that a text length is a multiple
    // of four.
    stunBuildReqSimple(&request, text("alice123"), false, true, 1);
    EXPECT_TRUE(request.hasUsername);
    const std::string bytes = encode(request);
    EXPECT_EQ(attributeTypes(bytes), (std::vector<uint16_t>{kStunChangeRequest, kStunUsername}));
    // USERNAME comes last and carries no padding, so the message ends with the name itself. The
    // length field then holds 40 - 20 = 20.
    EXPECT_EQ(bytes.substr(bytes.size() - 8), "alice123");
    EXPECT_EQ(bytes.substr(2, 2), be16(static_cast<uint16_t>(bytes.size() - 20)));

    // Reuses the record that just carried a name: the flag left from the first build must not
    // survive.
    stunBuildReqSimple(&request, StunAtrString{}, false, false, 1);
    EXPECT_FALSE(request.hasUsername);
}

TEST(StunRequest, NoMessageIsAnAssertion) {
    // The string is the text of the condition expected to fail. The call must also return after
    // the assertion without using the null pointer.
    ExpectAssertion expected("msg");
    stunBuildReqSimple(nullptr, StunAtrString{}, false, false, 1);
    EXPECT_EQ(expected.Seen(), 1u);
}

// ---- Encoder ----

StunMessage everyAttribute() {
    // Sets all the attributes the encoder writes by their own flag except XOR-ONLY and
    // MESSAGE-INTEGRITY; xorOnly and hasMessageIntegrity stay false from the clear.
    StunMessage msg;
    stunClearMessage(msg);
    msg.msgHdr.msgType = kStunBindErrorResponseMsg;
    msg.msgHdr.id.octet[0] = 7;
    // Gives the seven addresses different values so that mixed-up members show. A braced list is
    // evaluated left to right, so the address already sees the incremented port: the first gets
    // port 1000 and 0x7F000001 + 1001, the last port 1006 and 0x7F000001 + 1007.
    int port = 1000;
    for (auto member : {&StunMessage::mappedAddress, &StunMessage::responseAddress,
                        &StunMessage::sourceAddress, &StunMessage::changedAddress,
                        &StunMessage::reflectedFrom, &StunMessage::xorMappedAddress,
                        &StunMessage::secondaryAddress}) {
        (msg.*member).family = kStunIPv4Family;
        (msg.*member).ipv4 = {static_cast<uint16_t>(port++), 0x7F000001u + static_cast<uint32_t>(port)};
    }
    msg.hasMappedAddress = msg.hasResponseAddress = msg.hasSourceAddress = true;
    msg.hasChangedAddress = msg.hasReflectedFrom = msg.hasXorMappedAddress = true;
    msg.hasSecondaryAddress = true;
    msg.hasChangeRequest = true;
    msg.changeRequest.value = 6;
    msg.hasUsername = true;
    msg.username = text("user");
    msg.hasPassword = true;
    msg.password = text("pass");
    msg.hasServerName = true;
    msg.serverName = text("stun-test-name!!");
    msg.hasErrorCode = true;
    // Class and number are stored apart: 4 and 20 together stand for code 420.
    msg.errorCode.errorClass = 4;
    msg.errorCode.number = 20;
    // Copies no terminator; the encoder goes by sizeReason.
    memcpy(msg.errorCode.reason, "Unknown", 7);
    msg.errorCode.sizeReason = 7;
    msg.hasUnknownAttributes = true;
    // Odd on purpose, so that the encoder has to fill up the last four bytes.
    msg.unknownAttributes.numAttributes = 3;
    msg.unknownAttributes.attrType[0] = 0x0023;
    msg.unknownAttributes.attrType[1] = 0x0024;
    msg.unknownAttributes.attrType[2] = 0x0025;
    return msg;
}

TEST(StunEncoder, WritesTheAttributesInTheProtocolOrderAndReadsBack) {
    const StunMessage msg = everyAttribute();
    const std::string bytes = encode(msg);
    EXPECT_EQ(attributeTypes(bytes),
              (std::vector<uint16_t>{kStunMappedAddress, kStunResponseAddress, kStunChangeRequest,
                                     kStunSourceAddress, kStunChangedAddress, kStunUsername,
                                     kStunPassword, kStunErrorCode, kStunUnknownAttribute,
                                     kStunReflectedFrom, kStunXorMappedAddress, kStunServerName,
                                     kStunSecondaryAddress}));
    StunMessage back;
    // Parsing has to walk the list by the encoded lengths. SECONDARY-ADDRESS is the last
    // attribute, so finding its port and address intact means the steps over the earlier ones were
    // right.
    ASSERT_TRUE(parse(bytes, back));
    EXPECT_EQ(back.msgHdr.msgLength, bytes.size() - 20);
    EXPECT_EQ(back.secondaryAddress.ipv4.port, msg.secondaryAddress.ipv4.port);
    EXPECT_EQ(back.secondaryAddress.ipv4.addr, msg.secondaryAddress.ipv4.addr);
    EXPECT_EQ(back.changeRequest.value, 6u);
    EXPECT_STREQ(back.serverName.value, "stun-test-name!!");
    EXPECT_EQ(back.errorCode.errorClass, 4);
    EXPECT_EQ(back.errorCode.number, 20);
    EXPECT_STREQ(back.errorCode.reason, "Unknown");
    // An odd count of unknown types repeats the first to fill four bytes.
    ASSERT_EQ(back.unknownAttributes.numAttributes, 4);
    EXPECT_EQ(back.unknownAttributes.attrType[2], 0x0025);
    EXPECT_EQ(back.unknownAttributes.attrType[3], 0x0023);
    EXPECT_FALSE(back.hasMessageIntegrity);
}

TEST(StunEncoder, IntegrityIsHmacSha1OfThePaddedMessageKeyedWithThePassword) {
    StunMessage request;
    stunBuildReqSimple(&request, text("user"), true, false, 3);
    const std::string bytes = encode(request, text("secret"));
    // Header 20, CHANGE-REQUEST 8, USERNAME 4 + 4, and MESSAGE-INTEGRITY 4 + 20, which makes 60.
    ASSERT_EQ(bytes.size(), 20u + 8 + 8 + 24);
    EXPECT_EQ(attributeTypes(bytes).back(), kStunMessageIntegrity);
    // The length field already counts the integrity attribute (40, not 16). These header bytes are
    // part of what is hashed below, so the encoder must have the final length in place before it
    // computes the digest.
    EXPECT_EQ(bytes.substr(2, 2), be16(static_cast<uint16_t>(bytes.size() - 20)));

    // Python's hmac as the reference, over the message before the attribute
    // padded with zeros to 64 bytes.
    const std::string covered = bytes.substr(0, bytes.size() - 24);
    // The script reads the covered bytes as hex from standard input. There are 60 - 24 = 36 of
    // them, and -36 % 64 adds 28 zeros to reach 64. It prints upper-case pairs with single spaces
    // and no newline, since the text is compared directly with that of HexBytes. The test needs
    // python3 on the machine.
    std::string output;
    ASSERT_EQ(RunProgram({"python3", "-c",
                          "import sys, hmac, hashlib\n"
                          "data = bytes.fromhex(sys.stdin.read().strip())\n"
                          "data += bytes(-len(data) % 64)\n"
                          "print(' '.join('%02X' % b for b in hmac.new(b'secret', data, hashlib.sha1).digest()), end='')\n"},
                         HexBytes(covered), &output, ProgramErrors::Passed),
              0);
    EXPECT_EQ(HexBytes(bytes.substr(bytes.size() - 20)), output);

    EXPECT_EQ(encode(request).size(), 36u) << "no integrity without a password";
}

TEST(StunEncoder, BufferTooSmallGivesZero) {
    StunMessage request;
    stunBuildReqSimple(&request, StunAtrString{}, false, false, 1);
    // Exactly the size of this request, so the three calls can probe one byte below the header,
    // one byte below the message, and the exact fit.
    char buffer[28];
    {
        ExpectAssertion expected("bufLen >= sizeof(StunMsgHdr)");
        EXPECT_EQ(stunEncodeMessage(request, buffer, 19, StunAtrString{}, false), 0u);
        EXPECT_EQ(expected.Seen(), 1u);
    }
    {
        // 27 bytes pass the header check, so this refusal comes from the later one, after the
        // attributes were written out.
        ExpectAssertion expected("out.Fits()");
        EXPECT_EQ(stunEncodeMessage(request, buffer, 27, StunAtrString{}, false), 0u);
        EXPECT_EQ(expected.Seen(), 1u);
    }
    // An exact fit is accepted: the encoder needs no spare byte.
    EXPECT_EQ(stunEncodeMessage(request, buffer, 28, StunAtrString{}, false), 28u);
}

TEST(StunEncoder, TextLengthNotAMultipleOfFourIsAnAssertion) {
    StunMessage msg;
    stunBuildReqSimple(&msg, text("bob"), false, false, 1);
    ExpectAssertion expected("atr.sizeValue % 4 == 0");
    // The assertion reports and the encoder goes on, writing the three characters unpadded: 4 + 3
    // bytes behind the 28 of the plain request.
    EXPECT_EQ(encode(msg).size(), 20u + 8 + 7);
    EXPECT_EQ(expected.Seen(), 1u);
}

// ---- Parser ----

struct ParseCase {
    // Also becomes the test's name through printable(), so two rows must still differ once their
    // punctuation and spaces are replaced.
    const char* name;
    std::string bytes;
    bool accepted;
    std::string errorLines;  // exactly what goes to standard error
    // Optional: nullptr makes an empty function, which the test skips.
    std::function<void(const StunMessage&)> check;
};

// GoogleTest accepts only letters, digits and underscores in a parameter's name, so "header only"
// becomes "header_only". The cast matters because isalnum is undefined for negative char values.
std::string printable(std::string name) {
    for (char& c : name)
        if (!isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
}

void PrintTo(const ParseCase& c, std::ostream* out) { *out << c.name; }

class StunParser : public ::testing::TestWithParam<ParseCase> {};

TEST_P(StunParser, AcceptsOrRefusesWithItsLines) {
    const ParseCase& c = GetParam();
    StunMessage msg;
    memset(&msg, 0xA5, sizeof(msg));  // a refusal must still clear it
    std::string lines;
    bool accepted;
    {
        StderrCapture capture;
        accepted = parse(c.bytes, msg);
        // Read before the block ends, because the capture's file goes away with it. The
        // expectations follow outside the block, when standard error is back in place.
        lines = capture.Text();
    }
    EXPECT_EQ(accepted, c.accepted);
    EXPECT_EQ(lines, c.errorLines);
    // Runs for refused messages too: the 19-byte row uses it to see that the record was cleared.
    if (c.check)
        c.check(msg);
}

// Shared by several rows as a good first attribute. It takes 12 bytes, so a response with it alone
// is 32 bytes long, the second number in the two length-mismatch lines.
const std::string kMapped = address(kStunMappedAddress, 40000, 0xC0000201);

// The error text is compared whole, so wording, order and newlines are all fixed by these rows. An
// empty text on a refused row, as for 19 bytes or type 0x0023, demands silence. Attribute types
// from 0x8000 up are optional in the protocol and get skipped; unknown ones below that make the
// whole message fail.
INSTANTIATE_TEST_SUITE_P(
    Table, StunParser,
    ::testing::Values(
        ParseCase{"19 bytes", std::string(19, '\1'), false, "",
                  [](const StunMessage& m) {
                      // 19 bytes are one short of a header. The record was filled with 0xA5
                      // beforehand, so a type of 0 can only come from clearing.
                      EXPECT_EQ(m.msgHdr.msgType, 0);
                      EXPECT_FALSE(m.hasMappedAddress);
                  }},
        ParseCase{"length field one more than the datagram", response(kMapped, +1), false,
                  "Message header length doesn't match message size: 13 - 32\n", nullptr},
        ParseCase{"length field one less than the datagram", response(kMapped, -1), false,
                  "Message header length doesn't match message size: 11 - 32\n", nullptr},
        ParseCase{"header only", response(""), true, "",
                  [](const StunMessage& m) {
                      EXPECT_EQ(m.msgHdr.msgType, kStunBindResponseMsg);
                      // First and last byte of the id, which together show that the 16 bytes were
                      // copied without a shift.
                      EXPECT_EQ(m.msgHdr.id.octet[0], 0x2A);
                      EXPECT_EQ(m.msgHdr.id.octet[15], 0x0F);
                  }},
        ParseCase{"mapped address of family 2",
                  response(attribute(kStunMappedAddress, addressBody(2, 1, 1))), false,
                  "ipv6 not supported\nproblem parsing MappedAddress\n", nullptr},
        ParseCase{"source address of family 7",
                  response(attribute(kStunSourceAddress, addressBody(7, 1, 1))), false,
                  "bad address family: 7\nproblem parsing SourceAddress\n", nullptr},
        ParseCase{"changed address of 12 bytes",
                  response(attribute(kStunChangedAddress, addressBody(1, 1, 1) + "1234")), false,
                  "hdrLen wrong for Address\nproblem parsing ChangedAddress\n", nullptr},
        ParseCase{"secondary address of 4 bytes",
                  response(attribute(kStunSecondaryAddress, "1234")), false,
                  "hdrLen wrong for Address\nproblem parsing secondaryAddress\n", nullptr},
        ParseCase{"optional attribute 0x8022 is skipped",
                  response(kMapped + attribute(0x8022, "soft") +
                           address(kStunSourceAddress, 3478, 0x7F000002)),
                  true, "",
                  [](const StunMessage& m) {
                      EXPECT_TRUE(m.hasMappedAddress);
                      EXPECT_EQ(m.mappedAddress.ipv4.port, 40000);
                      EXPECT_EQ(m.mappedAddress.ipv4.addr, 0xC0000201u);
                      // The source address stands behind the skipped attribute, so reading it
                      // correctly shows that the skip covered both header and body.
                      EXPECT_TRUE(m.hasSourceAddress);
                      EXPECT_EQ(m.sourceAddress.ipv4.port, 3478);
                  }},
        ParseCase{"mandatory attribute 0x0023 is refused",
                  response(kMapped + attribute(0x0023, "soft")), false, "", nullptr},
        ParseCase{"change request of 8 bytes",
                  response(attribute(kStunChangeRequest, be32(0) + be32(6))), false,
                  "hdr length = 8 expecting 4\nIncorrect size for ChangeRequest\n"
                  "problem parsing ChangeRequest\n",
                  nullptr},
        ParseCase{"a binding request parses like a response",
                  message(kStunBindRequestMsg, attribute(kStunChangeRequest, be32(6))), true, "",
                  [](const StunMessage& m) {
                      // The type is handed on as received; telling requests from responses is left
                      // to the caller.
                      EXPECT_EQ(m.msgHdr.msgType, kStunBindRequestMsg);
                      EXPECT_TRUE(m.hasChangeRequest);
                      EXPECT_EQ(m.changeRequest.value, 6u);
                  }},
        ParseCase{"attribute longer than what is left",
                  response(be16(kStunMappedAddress) + be16(12) + addressBody(1, 1, 1)), false,
                  "claims attribute is larger than size of message (attribute type=1)\n",
                  nullptr},
        ParseCase{"attribute header cut short", response(kMapped + be16(kStunMappedAddress)),
                  false, "attribute header is larger than size of message (2 bytes left)\n",
                  nullptr},
        ParseCase{"user name of 5 bytes", response(attribute(kStunUsername, "abcde")), false,
                  "Bad length string 5\nproblem parsing Username\n", nullptr},
        ParseCase{"server name of 256 bytes",
                  response(attribute(kStunServerName, std::string(256, 'n'))), false,
                  "String is too large\nproblem parsing ServerName\n", nullptr},
        ParseCase{"password of 252 bytes", response(attribute(kStunPassword, std::string(252, 'p'))),
                  true, "",
                  [](const StunMessage& m) {
                      EXPECT_TRUE(m.hasPassword);
                      // 252 is the largest multiple of four below 256, so it is the longest text
                      // accepted and still leaves room for the NUL that strlen relies on.
                      EXPECT_EQ(m.password.sizeValue, 252);
                      EXPECT_EQ(strlen(m.password.value), 252u);
                  }},
        ParseCase{"message integrity of 16 bytes",
                  response(attribute(kStunMessageIntegrity, std::string(16, 'i'))), false,
                  "MessageIntegrity must be 20 bytes\nproblem parsing MessageIntegrity\n",
                  nullptr},
        ParseCase{"error code of 262 bytes",
                  response(attribute(kStunErrorCode, std::string(262, 'e'))), false,
                  "head on Error too large\nproblem parsing ErrorCode\n", nullptr},
        ParseCase{"error code of 261 bytes",
                  response(attribute(kStunErrorCode,
                                     std::string("\0\0\x04\x01", 4) + std::string(257, 'r'))),
                  true, "",
                  [](const StunMessage& m) {
                      EXPECT_TRUE(m.hasErrorCode);
                      // The third and fourth bytes of the body are class and number, here code
                      // 401.
                      EXPECT_EQ(m.errorCode.errorClass, 4);
                      EXPECT_EQ(m.errorCode.number, 1);
                      // 261 bytes less the four leading ones. The reason array has 258 elements,
                      // so the terminator takes the very last, and the string comparison below
                      // depends on it.
                      EXPECT_EQ(m.errorCode.sizeReason, 257);
                      EXPECT_EQ(std::string(m.errorCode.reason), std::string(257, 'r'));
                  }},
        ParseCase{"error code of 3 bytes at the end of the datagram",
                  response(attribute(kStunErrorCode, "abc")), false,
                  "head on Error too small\nproblem parsing ErrorCode\n", nullptr},
        ParseCase{"unknown attributes of 20 bytes",
                  response(attribute(kStunUnknownAttribute, std::string(20, '\1'))), false,
                  "problem parsing UnknownAttribute\n", nullptr},
        ParseCase{"unknown attributes of 6 bytes",
                  response(attribute(kStunUnknownAttribute, std::string(6, '\1'))), false,
                  "problem parsing UnknownAttribute\n", nullptr},
        ParseCase{"xor flag and xor-mapped address stored as received",
                  response(attribute(kStunXorOnly, "") +
                           address(kStunXorMappedAddress, 0x2112 ^ 40000, 0x2112A442u ^ 0x7F000001u)),
                  true, "",
                  [](const StunMessage& m) {
                      // XOR-ONLY has an empty body; its mere presence sets the flag.
                      EXPECT_TRUE(m.xorOnly);
                      EXPECT_TRUE(m.hasXorMappedAddress);
                      // The port stays 0x2112 ^ 0x9C40 = 0xBD52 (48466); a parser that undid the
                      // exclusive-or would give 40000.
                      EXPECT_EQ(m.xorMappedAddress.ipv4.port, 0x2112 ^ 40000);
                      EXPECT_EQ(m.xorMappedAddress.ipv4.addr, 0x2112A442u ^ 0x7F000001u);
                  }},
        ParseCase{"response address, reflected from and secondary address",
                  response(address(kStunResponseAddress, 1, 2) + address(kStunReflectedFrom, 3, 4) +
                           address(kStunSecondaryAddress, 5, 6)),
                  true, "",
                  [](const StunMessage& m) {
                      EXPECT_TRUE(m.hasResponseAddress && m.hasReflectedFrom && m.hasSecondaryAddress);
                      // The bodies use the numbers 1 to 6 once each, so a value stored in the
                      // wrong member is noticed. The last check makes sure that none of the three
                      // passes for a mapped address.
                      EXPECT_EQ(m.responseAddress.ipv4.addr, 2u);
                      EXPECT_EQ(m.reflectedFrom.ipv4.port, 3);
                      EXPECT_EQ(m.secondaryAddress.ipv4.addr, 6u);
                      EXPECT_FALSE(m.hasMappedAddress);
                  }}),
    [](const ::testing::TestParamInfo<ParseCase>& info) { return printable(info.param.name); });

TEST(StunParserVerbose, AcceptedMessageWritesOneLinePerAttributeOnlyWhenVerbose) {
    const std::string bytes = response(kMapped + attribute(0x8022, "soft"));
    StunMessage msg;
    {
        // The inner block ends this capture before the next one starts, so the second begins with
        // an empty file.
        StderrCapture capture;
        ASSERT_TRUE(parse(bytes, msg, false));
        EXPECT_EQ(capture.Text(), "");
    }
    StderrCapture capture;
    ASSERT_TRUE(parse(bytes, msg, true));
    const std::string lines = capture.Text();
    EXPECT_NE(lines.find("MappedAddress"), std::string::npos) << lines;
    // 32802 is 0x8022 in decimal: in verbose mode the skipped optional attribute gets its line as
    // well.
    EXPECT_NE(lines.find("type=32802"), std::string::npos) << lines;
}

}  // namespace
