#pragma once
// Binding requests and answers of the Simple Traversal of UDP through NATs
// protocol (RFC 3489): the message record, and the functions that build,
// encode and parse it. Addresses and ports in the records are in host byte
// order; on the wire every integer is big-endian.
//
// The parser reads outside bytes (any datagram that reaches a client's
// socket): it checks every length before it reads, refuses a message with
// one line on standard error, and never reads past the datagram.

#include <cstddef>
#include <cstdint>

// Message types this system meets.
constexpr uint16_t kStunBindRequestMsg = 0x0001;
constexpr uint16_t kStunBindResponseMsg = 0x0101;
constexpr uint16_t kStunBindErrorResponseMsg = 0x0111;

// Attribute types.
constexpr uint16_t kStunMappedAddress = 0x0001;
constexpr uint16_t kStunResponseAddress = 0x0002;
constexpr uint16_t kStunChangeRequest = 0x0003;
constexpr uint16_t kStunSourceAddress = 0x0004;
constexpr uint16_t kStunChangedAddress = 0x0005;
constexpr uint16_t kStunUsername = 0x0006;
constexpr uint16_t kStunPassword = 0x0007;
constexpr uint16_t kStunMessageIntegrity = 0x0008;
constexpr uint16_t kStunErrorCode = 0x0009;
constexpr uint16_t kStunUnknownAttribute = 0x000A;
constexpr uint16_t kStunReflectedFrom = 0x000B;
constexpr uint16_t kStunXorMappedAddress = 0x0020;
constexpr uint16_t kStunXorOnly = 0x0021;
constexpr uint16_t kStunServerName = 0x0022;
constexpr uint16_t kStunSecondaryAddress = 0x0050;

// CHANGE-REQUEST flags.
constexpr uint32_t kStunChangeIpFlag = 0x04;
constexpr uint32_t kStunChangePortFlag = 0x02;

constexpr uint8_t kStunIPv4Family = 0x01;
constexpr uint8_t kStunIPv6Family = 0x02;

// Longest text of a USERNAME, PASSWORD or SERVER-NAME (its length is below 256).
constexpr size_t kStunMaxString = 256;
// Longest ERROR-CODE attribute, and so the longest reason text after its
// four leading bytes.
constexpr size_t kStunMaxErrorCodeLength = 261;
constexpr size_t kStunMaxErrorReason = kStunMaxErrorCodeLength - 4;
constexpr size_t kStunMaxUnknownAttributes = 8;
constexpr size_t kStunIntegrityLength = 20;

struct StunUInt128 {
    uint8_t octet[16];
};

// The 20 bytes in front of every message.
struct StunMsgHdr {
    uint16_t msgType;
    uint16_t msgLength;  // the bytes after the header
    StunUInt128 id;      // the transaction id
};
static_assert(sizeof(StunMsgHdr) == 20, "the header is 20 bytes on the wire");

struct StunAddress4 {
    uint16_t port;
    uint32_t addr;
};

struct StunAtrAddress4 {
    uint8_t pad;
    uint8_t family;
    StunAddress4 ipv4;
};

struct StunAtrChangeRequest {
    uint32_t value;
};

struct StunAtrError {
    uint8_t errorClass;
    uint8_t number;
    char reason[kStunMaxErrorReason + 1];  // NUL-terminated after a parse
    uint16_t sizeReason;
};

struct StunAtrUnknown {
    uint16_t attrType[kStunMaxUnknownAttributes];
    uint16_t numAttributes;
};

struct StunAtrString {
    char value[kStunMaxString];  // NUL-terminated after a parse
    uint16_t sizeValue;
};

struct StunAtrIntegrity {
    uint8_t hash[kStunIntegrityLength];
};

// One message; each attribute counts only when its flag is set.
struct StunMessage {
    StunMsgHdr msgHdr;

    bool hasMappedAddress;
    StunAtrAddress4 mappedAddress;
    bool hasResponseAddress;
    StunAtrAddress4 responseAddress;
    bool hasChangeRequest;
    StunAtrChangeRequest changeRequest;
    bool hasSourceAddress;
    StunAtrAddress4 sourceAddress;
    bool hasChangedAddress;
    StunAtrAddress4 changedAddress;
    bool hasUsername;
    StunAtrString username;
    bool hasPassword;
    StunAtrString password;
    bool hasMessageIntegrity;
    StunAtrIntegrity messageIntegrity;
    bool hasErrorCode;
    StunAtrError errorCode;
    bool hasUnknownAttributes;
    StunAtrUnknown unknownAttributes;
    bool hasReflectedFrom;
    StunAtrAddress4 reflectedFrom;
    // Stored as received: the exclusive-or is not undone.
    bool hasXorMappedAddress;
    StunAtrAddress4 xorMappedAddress;
    bool xorOnly;
    bool hasServerName;
    StunAtrString serverName;
    bool hasSecondaryAddress;
    StunAtrAddress4 secondaryAddress;
};

// Every field zero, no attribute present.
void stunClearMessage(StunMessage& message);

// The next value of the process-wide POSIX generator (random), seeded from
// the millisecond clock by the first call of the process.
uint32_t stunRand();

// A Binding Request: a new random transaction id whose first byte is `id`
// when `id` is not 0, CHANGE-REQUEST with the flags asked for, USERNAME only
// for a non-empty user name.
void stunBuildReqSimple(StunMessage* msg, const StunAtrString& username, bool changePort,
                        bool changeIp, unsigned int id = 0);

// Writes the message into `buf`: the header, then each attribute present in
// the protocol's order, and MESSAGE-INTEGRITY (HMAC-SHA1 keyed with the
// password) only for a non-empty password. The encoded length, or 0 when the
// message does not fit in `bufLen` bytes.
unsigned int stunEncodeMessage(const StunMessage& message, char* buf, unsigned int bufLen,
                               const StunAtrString& password, bool verbose);

// Reads one datagram into `message` (cleared first). False, with a line on
// standard error for most refusals, when the datagram is not a well-formed
// message; the message type is not checked. `verbose` writes one line per
// attribute read.
bool stunParseMessage(const char* buf, unsigned int bufLen, StunMessage& message, bool verbose);
