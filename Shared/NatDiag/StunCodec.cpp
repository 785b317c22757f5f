/*
 * Translates between StunMessage structures and the big-endian bytes of a STUN packet. One
 * attribute table drives both directions: the parser looks up each incoming type in it, and the
 * encoder walks it from top to bottom and writes the attributes whose presence flag is set.
 * Encoding goes through a bounds-checked writer, fills in the header length once the attributes
 * are written and, given a password, appends an HMAC. Parsing checks every length before reading a
 * body and stops at the first attribute it cannot accept.
 */
#include "StunCodec.h"

#include "VekPortC.h"
#include "VekTrace.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <vector>

namespace {

// Selects the reader and the writer of an attribute's body. A new value needs a case in both
// parseAttribute and encodeAttribute.
enum class Kind { Address, ChangeRequest, Text, Integrity, ErrorCode, Unknown, Flag };

// One attribute the codec knows. The table lists them in the order the
// encoder writes them; parser and encoder both find their way through it.
struct AttributeRow {
    uint16_t type;
    Kind kind;
    const char* name;  // as in "problem parsing <name>"
    // The parser sets this flag once the body has been read, and the encoder tests it. For a Flag
    // attribute it is all that is kept.
    bool StunMessage::*present;
    StunAtrAddress4 StunMessage::*address;  // Kind::Address
    StunAtrString StunMessage::*text;       // Kind::Text
    bool encoded;                           // written by the encoder when present
};

// The three row builders leave the member pointers a kind does not use null. Both switches pick
// the pointer by kind, so a row built with the matching helper never has a null one dereferenced.
constexpr AttributeRow address(uint16_t type, const char* name, bool StunMessage::*present,
                               StunAtrAddress4 StunMessage::*member, bool encoded = true) {
    return {type, Kind::Address, name, present, member, nullptr, encoded};
}
constexpr AttributeRow text(uint16_t type, const char* name, bool StunMessage::*present,
                            StunAtrString StunMessage::*member) {
    return {type, Kind::Text, name, present, nullptr, member, true};
}
constexpr AttributeRow other(uint16_t type, Kind kind, const char* name,
                             bool StunMessage::*present, bool encoded) {
    return {type, kind, name, present, nullptr, nullptr, encoded};
}

using M = StunMessage;
// Reordering the rows changes the byte layout of encoded messages. Each type may appear once,
// because the lookup stops at the first match.
const AttributeRow kAttributes[] = {
    address(kStunMappedAddress, "MappedAddress", &M::hasMappedAddress, &M::mappedAddress),
    address(kStunResponseAddress, "ResponseAddress", &M::hasResponseAddress, &M::responseAddress),
    other(kStunChangeRequest, Kind::ChangeRequest, "ChangeRequest", &M::hasChangeRequest, true),
    address(kStunSourceAddress, "SourceAddress", &M::hasSourceAddress, &M::sourceAddress),
    address(kStunChangedAddress, "ChangedAddress", &M::hasChangedAddress, &M::changedAddress),
    text(kStunUsername, "Username", &M::hasUsername, &M::username),
    text(kStunPassword, "Password", &M::hasPassword, &M::password),
    other(kStunErrorCode, Kind::ErrorCode, "ErrorCode", &M::hasErrorCode, true),
    other(kStunUnknownAttribute, Kind::Unknown, "UnknownAttribute", &M::hasUnknownAttributes, true),
    address(kStunReflectedFrom, "ReflectedFrom", &M::hasReflectedFrom, &M::reflectedFrom),
    address(kStunXorMappedAddress, "XorMappedAddress", &M::hasXorMappedAddress,
            &M::xorMappedAddress),
    text(kStunServerName, "ServerName", &M::hasServerName, &M::serverName),
    address(kStunSecondaryAddress, "secondaryAddress", &M::hasSecondaryAddress,
            &M::secondaryAddress),
    // Read only: the integrity is computed from the password, and the flag
    // has no value.
    other(kStunMessageIntegrity, Kind::Integrity, "MessageIntegrity", &M::hasMessageIntegrity,
          false),
    other(kStunXorOnly, Kind::Flag, "XorOnly", &M::xorOnly, false),
};

// Null means the type is not in the table; the parser then decides by the type's number whether to
// skip it or reject the message.
const AttributeRow* findAttribute(uint16_t type) {
    for (const AttributeRow& row : kAttributes)
        if (row.type == type)
            return &row;
    return nullptr;
}

// Assembles the value byte by byte, so neither the host's byte order nor the alignment of the
// pointer matters: 0x01 0x02 gives 258.
uint16_t read16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t read32(const uint8_t* p) {
    // The casts come before the shifts because a byte of 0x80 or more, promoted to int, would be
    // shifted into the sign bit.
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// ---- Parsing: each reader gets exactly the attribute's bytes ----

bool parseAddress(const uint8_t* body, uint16_t length, StunAtrAddress4& out) {
    // Eight bytes are one of padding, one of family, two of port and four of address. The reads
    // below rely on this check.
    if (length != 8) {
        fprintf(stderr, "hdrLen wrong for Address\n");
        return false;
    }
    out.pad = body[0];
    out.family = body[1];
    // Both family checks reject the attribute, and with it the whole message; IPv6 is told apart
    // only to give a clearer trace.
    if (out.family == kStunIPv6Family) {
        fprintf(stderr, "ipv6 not supported\n");
        return false;
    }
    if (out.family != kStunIPv4Family) {
        fprintf(stderr, "bad address family: %d\n", out.family);
        return false;
    }
    // Port and address are kept in host order from here on; encodeAddress turns them back.
    out.ipv4.port = read16(body + 2);
    out.ipv4.addr = read32(body + 4);
    return true;
}

bool parseChangeRequest(const uint8_t* body, uint16_t length, StunAtrChangeRequest& out) {
    if (length != 4) {
        fprintf(stderr, "hdr length = %u expecting %u\n", length, 4u);
        fprintf(stderr, "Incorrect size for ChangeRequest\n");
        return false;
    }
    out.value = read32(body);
    return true;
}

bool parseString(const uint8_t* body, uint16_t length, StunAtrString& out) {
    // A length equal to the limit is refused too. Together with the multiple-of-four check, this
    // accepts just the sizes encodeString expects, so a parsed string can be encoded again.
    if (length >= kStunMaxString) {
        fprintf(stderr, "String is too large\n");
        return false;
    }
    if (length % 4 != 0) {
        fprintf(stderr, "Bad length string %u\n", length);
        return false;
    }
    // A repeated attribute replaces the first one whole.
    memset(out.value, 0, sizeof(out.value));
    memcpy(out.value, body, length);
    out.sizeValue = length;
    return true;
}

bool parseIntegrity(const uint8_t* body, uint16_t length, StunAtrIntegrity& out) {
    if (length != kStunIntegrityLength) {
        fprintf(stderr, "MessageIntegrity must be 20 bytes\n");
        return false;
    }
    // The hash is only stored; the parser is given no password to compare it with.
    memcpy(out.hash, body, kStunIntegrityLength);
    return true;
}

bool parseErrorCode(const uint8_t* body, uint16_t length, StunAtrError& out) {
    // Bounds the copy into the reason text, so the limit must not exceed the size of that array
    // plus the four fixed bytes.
    if (length > kStunMaxErrorCodeLength) {
        fprintf(stderr, "head on Error too large\n");
        return false;
    }
    // Class and number sit in bytes 2 and 3: a shorter attribute has neither.
    if (length < 4) {
        fprintf(stderr, "head on Error too small\n");
        return false;
    }
    // Bytes 0 and 1 are ignored. A 12-byte body with class 4 and number 1 is error 401 followed by
    // 8 bytes of reason.
    out.errorClass = body[2];
    out.number = body[3];
    // Cannot wrap, thanks to the lower limit above; a length of 3 would otherwise become 65535.
    out.sizeReason = static_cast<uint16_t>(length - 4);
    memset(out.reason, 0, sizeof(out.reason));
    memcpy(out.reason, body + 4, out.sizeReason);
    return true;
}

bool parseUnknown(const uint8_t* body, uint16_t length, StunAtrUnknown& out) {
    // Each type takes two bytes, so the first test keeps the count within the array and the second
    // makes it even: 8 bytes hold 4 types. An empty list is accepted. The caller traces the
    // failure.
    if (length > 2 * kStunMaxUnknownAttributes || length % 4 != 0)
        return false;
    memset(out.attrType, 0, sizeof(out.attrType));
    out.numAttributes = static_cast<uint16_t>(length / 2);
    for (uint16_t i = 0; i < out.numAttributes; ++i)
        out.attrType[i] = read16(body + 2 * i);
    return true;
}

bool parseAttribute(const AttributeRow& row, const uint8_t* body, uint16_t length,
                    StunMessage& message) {
    // There is no default case, so a compiler can warn when a kind is missing. The final return
    // covers values outside the enum.
    switch (row.kind) {
        case Kind::Address:
            return parseAddress(body, length, message.*row.address);
        case Kind::ChangeRequest:
            return parseChangeRequest(body, length, message.changeRequest);
        case Kind::Text:
            return parseString(body, length, message.*row.text);
        case Kind::Integrity:
            return parseIntegrity(body, length, message.messageIntegrity);
        case Kind::ErrorCode:
            return parseErrorCode(body, length, message.errorCode);
        case Kind::Unknown:
            return parseUnknown(body, length, message.unknownAttributes);
        case Kind::Flag:
            // No body is read; if there is one, the parse loop steps over it.
            return true;
    }
    return false;
}

// ---- Encoding: every write is checked against the buffer ----

class Writer {
public:
    // Borrows the caller's buffer, which must outlive the writer.
    Writer(char* buffer, size_t capacity)
        : _buffer(reinterpret_cast<uint8_t*>(buffer)), _capacity(capacity) {}

    void Put8(uint8_t value) { Bytes(&value, 1); }
    void Put16(uint16_t value) {
        const uint8_t bytes[2] = {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
        Bytes(bytes, sizeof(bytes));
    }
    void Put32(uint32_t value) {
        const uint8_t bytes[4] = {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                                  static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
        Bytes(bytes, sizeof(bytes));
    }
    void Bytes(const void* data, size_t length) {
        // Written as a subtraction because _length never exceeds _capacity, while a sum could
        // overflow. The failure is sticky: with a capacity of 24, a 20-byte header and a 4-byte
        // attribute header fit, the value after them does not, and from then on even shorter
        // writes are dropped, so no gap can appear in the output.
        if (!_fits || length > _capacity - _length) {
            _fits = false;
            return;
        }
        memcpy(_buffer + _length, data, length);
        _length += length;
    }
    void Patch16(size_t at, uint16_t value) {
        // Changes only bytes already written and never moves the end, so a patch cannot reach past
        // the output.
        if (at + 2 <= _length) {
            _buffer[at] = static_cast<uint8_t>(value >> 8);
            _buffer[at + 1] = static_cast<uint8_t>(value);
        }
    }
    bool Fits() const { return _fits; }
    size_t Length() const { return _length; }
    const uint8_t* Data() const { return _buffer; }

private:
    uint8_t* _buffer;
    size_t _capacity;
    size_t _length = 0;
    bool _fits = true;
};

void encodeHeader(Writer& out, uint16_t type, uint16_t length) {
    out.Put16(type);
    out.Put16(length);
}

void encodeAddress(Writer& out, uint16_t type, const StunAtrAddress4& atr) {
    // The family is written as IPv4 whatever the structure holds, matching the fixed length of 8.
    encodeHeader(out, type, 8);
    out.Put8(0);
    out.Put8(kStunIPv4Family);
    out.Put16(atr.ipv4.port);
    out.Put32(atr.ipv4.addr);
}

void encodeString(Writer& out, uint16_t type, const StunAtrString& atr) {
    VEK_ASSERT(atr.sizeValue % 4 == 0);
    VEK_ASSERT(atr.sizeValue < kStunMaxString);
    // An out-of-range size becomes 0 and the attribute is written empty, so the copy never runs
    // past the stored text even if the assertion lets execution continue.
    const uint16_t size = atr.sizeValue < kStunMaxString ? atr.sizeValue : 0;
    encodeHeader(out, type, size);
    out.Bytes(atr.value, size);
}

void encodeErrorCode(Writer& out, const StunAtrError& atr) {
    VEK_ASSERT(atr.sizeReason <= kStunMaxErrorReason);
    const uint16_t size = atr.sizeReason <= kStunMaxErrorReason ? atr.sizeReason : 0;
    // The length counts the four fixed bytes as well as the reason: 8 bytes of reason give 12.
    encodeHeader(out, kStunErrorCode, static_cast<uint16_t>(4 + size));
    out.Put16(0);
    out.Put8(atr.errorClass);
    out.Put8(atr.number);
    out.Bytes(atr.reason, size);
}

void encodeUnknown(Writer& out, const StunAtrUnknown& atr) {
    VEK_ASSERT(atr.numAttributes <= kStunMaxUnknownAttributes);
    const uint16_t count =
        atr.numAttributes <= kStunMaxUnknownAttributes ? atr.numAttributes : 0;
    // An odd count repeats the first type, so the attribute stays a
    // multiple of four bytes.
    const uint16_t written = static_cast<uint16_t>(count + count % 2);
    encodeHeader(out, kStunUnknownAttribute, static_cast<uint16_t>(2 * written));
    // Three types A, B, C are written as A, B, C, A with a length of 8. With a count of 0 the loop
    // does not run, so the fallback to index 0 never reads an unset entry.
    for (uint16_t i = 0; i < written; ++i)
        out.Put16(atr.attrType[i < count ? i : 0]);
}

void encodeAttribute(Writer& out, const AttributeRow& row, const StunMessage& message) {
    switch (row.kind) {
        case Kind::Address:
            encodeAddress(out, row.type, message.*row.address);
            break;
        case Kind::ChangeRequest:
            encodeHeader(out, kStunChangeRequest, 4);
            out.Put32(message.changeRequest.value);
            break;
        case Kind::Text:
            encodeString(out, row.type, message.*row.text);
            break;
        case Kind::ErrorCode:
            encodeErrorCode(out, message.errorCode);
            break;
        case Kind::Unknown:
            encodeUnknown(out, message.unknownAttributes);
            break;
        // The encoder skips these rows because they are not marked as encoded; the cases only
        // complete the switch.
        case Kind::Integrity:
        case Kind::Flag:
            break;
    }
}

// MESSAGE-INTEGRITY: HMAC-SHA1 keyed with the password over the message up
// to this attribute, padded with zeros to a multiple of 64 bytes. The length
// field already counts the attribute, as the receiver sees it.
bool encodeIntegrity(Writer& out, const StunAtrString& password) {
    // The caller makes sure that everything so far has fitted, so the header is complete and
    // covered is at least its size.
    const size_t covered = out.Length();
    // Must come before the copy below, because the hash covers the length field. With 28 bytes
    // written, the field becomes 28 + 4 + 20 - 20 = 32, which is also right for the finished
    // 52-byte message.
    out.Patch16(2, static_cast<uint16_t>(covered + 4 + kStunIntegrityLength - sizeof(StunMsgHdr)));
    // Rounds up to whole blocks: 28 gives 64, and 64 stays 64.
    std::vector<uint8_t> padded((covered + 63) / 64 * 64, 0);
    memcpy(padded.data(), out.Data(), covered);
    const size_t keyLength = password.sizeValue < kStunMaxString ? password.sizeValue : 0;
    uint8_t hash[EVP_MAX_MD_SIZE];
    unsigned int hashLength = 0;
    if (HMAC(EVP_sha1(), password.value, static_cast<int>(keyLength), padded.data(),
             padded.size(), hash, &hashLength) == nullptr ||
        hashLength != kStunIntegrityLength)
        return false;
    // Appended only after hashing, since the attribute does not cover itself. If it does not fit,
    // the writer records that and stunEncodeMessage returns 0.
    encodeHeader(out, kStunMessageIntegrity, kStunIntegrityLength);
    out.Bytes(hash, kStunIntegrityLength);
    return true;
}

}  // namespace

// Zero bytes mean no attribute present and every size 0. This works only while StunMessage
// consists of plain data; a member with a constructor, such as std::string, would be corrupted.
void stunClearMessage(StunMessage& message) { memset(&message, 0, sizeof(message)); }

uint32_t stunRand() {
    static std::once_flag seeded;
    // Seeds once per process, and other threads wait until that is done. The generator behind
    // random() is process-wide, so other users of it share this seed and sequence.
    std::call_once(seeded, [] { srandom(_Port_GetMilliSeconds()); });
    return static_cast<uint32_t>(random());
}

void stunBuildReqSimple(StunMessage* msg, const StunAtrString& username, bool changePort,
                        bool changeIp, unsigned int id) {
    VEK_ASSERT(msg);
    if (!msg)
        return;
    // The username must not be a part of *msg, as it would be wiped here before it is copied.
    stunClearMessage(*msg);
    msg->msgHdr.msgType = kStunBindRequestMsg;
    // Four random words fill the 16 octets, low byte first: byte 2 of word 1 lands in octet 6.
    for (int word = 0; word < 4; ++word) {
        const uint32_t value = stunRand();
        for (int byte = 0; byte < 4; ++byte)
            msg->msgHdr.id.octet[4 * word + byte] = static_cast<uint8_t>(value >> (8 * byte));
    }
    // The low byte of the id replaces the first random octet, which is how StunClient recognises
    // its answers. An id of 0 keeps the random one.
    if (id != 0)
        msg->msgHdr.id.octet[0] = static_cast<uint8_t>(id);
    // Present even when neither flag is asked for; the value is then 0.
    msg->hasChangeRequest = true;
    msg->changeRequest.value =
        (changePort ? kStunChangePortFlag : 0) | (changeIp ? kStunChangeIpFlag : 0);
    if (username.sizeValue > 0) {
        msg->hasUsername = true;
        msg->username = username;
    }
}

// Returns the number of bytes written, or 0 on failure. The two cannot be confused, because even a
// message without attributes has a header.
unsigned int stunEncodeMessage(const StunMessage& message, char* buf, unsigned int bufLen,
                               const StunAtrString& password, bool verbose) {
    VEK_ASSERT(bufLen >= sizeof(StunMsgHdr));
    if (buf == nullptr || bufLen < sizeof(StunMsgHdr))
        return 0;
    Writer out(buf, bufLen);
    // The length is not known yet; 0 holds its place until the patch after the loop.
    encodeHeader(out, message.msgHdr.msgType, 0);
    out.Bytes(message.msgHdr.id.octet, sizeof(message.msgHdr.id.octet));
    for (const AttributeRow& row : kAttributes) {
        if (!row.encoded || !(message.*row.present))
            continue;
        if (verbose)
            fprintf(stderr, "Encoding %s\n", row.name);
        encodeAttribute(out, row, message);
    }
    // The length field leaves out the header: 28 bytes with one change request give 8. If the
    // output was cut short, the value does not matter, because 0 is returned below.
    out.Patch16(2, static_cast<uint16_t>(out.Length() - sizeof(StunMsgHdr)));
    // Checking Fits first keeps a truncated message from being hashed.
    if (password.sizeValue > 0 && out.Fits() && !encodeIntegrity(out, password)) {
        VEK_ERROR("stunEncodeMessage(): cannot compute the message integrity");
        return 0;
    }
    VEK_ASSERT(out.Fits());
    // Catches an overflow from any write above, including the integrity attribute, so single
    // writes need no check of their own.
    if (!out.Fits())
        return 0;
    if (verbose)
        fprintf(stderr, "Encoded a message of %zu bytes\n", out.Length());
    return static_cast<unsigned int>(out.Length());
}

// On false the message may hold the header and the attributes read before the failure, so callers
// may use it only on true.
bool stunParseMessage(const char* buf, unsigned int bufLen, StunMessage& message, bool verbose) {
    stunClearMessage(message);
    if (buf == nullptr || bufLen < sizeof(StunMsgHdr))
        return false;
    // Unsigned bytes are needed: char may be signed, and a value of 0x80 or more would then spoil
    // the shifts in read16.
    const auto* bytes = reinterpret_cast<const uint8_t*>(buf);
    message.msgHdr.msgType = read16(bytes);
    message.msgHdr.msgLength = read16(bytes + 2);
    memcpy(message.msgHdr.id.octet, bytes + 4, sizeof(message.msgHdr.id.octet));
    // The buffer must hold exactly one message: a length field of 8 needs 28 bytes in all, and
    // trailing bytes are refused as well as missing ones.
    if (message.msgHdr.msgLength + sizeof(StunMsgHdr) != bufLen) {
        fprintf(stderr, "Message header length doesn't match message size: %u - %u\n",
                message.msgHdr.msgLength, bufLen);
        return false;
    }
    const uint8_t* next = bytes + sizeof(StunMsgHdr);
    size_t left = message.msgHdr.msgLength;
    // Each round consumes at least the four header bytes, so the loop ends even when attributes
    // have a length of 0.
    while (left > 0) {
        // Type and length must both be there before either is read.
        if (left < 4) {
            fprintf(stderr, "attribute header is larger than size of message (%zu bytes left)\n",
                    left);
            return false;
        }
        const uint16_t type = read16(next);
        const uint16_t length = read16(next + 2);
        next += 4;
        left -= 4;
        // The attribute readers rely on this check, since they see only the length and not the end
        // of the buffer. With 8 bytes left, the attribute header takes 4 and a body of at most 4
        // is accepted.
        if (length > left) {
            fprintf(stderr,
                    "claims attribute is larger than size of message (attribute type=%u)\n",
                    type);
            return false;
        }
        const AttributeRow* row = findAttribute(type);
        if (row != nullptr) {
            if (!parseAttribute(*row, next, length, message)) {
                fprintf(stderr, "problem parsing %s\n", row->name);
                return false;
            }
            // Set only after the body was read without error, so a flag never announces a value
            // that was refused.
            message.*row->present = true;
            if (verbose)
                fprintf(stderr, "%s (attribute type=%u length=%u)\n", row->name, type, length);
        } else if (type < 0x8000) {
            // A mandatory attribute this client does not understand.
            if (verbose)
                fprintf(stderr, "Unknown mandatory attribute type=%u\n", type);
            return false;
        } else if (verbose) {
            // Only the trace depends on verbose; the attribute is skipped either way by the
            // advance below.
            fprintf(stderr, "Skipping optional attribute type=%u length=%u\n", type, length);
        }
        // Moves by the stated length without rounding up, so the next attribute header must follow
        // directly.
        next += length;
        left -= length;
    }
    return true;
}
