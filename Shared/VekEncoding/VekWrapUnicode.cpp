#include "VekWrapUnicode.h"

#include "VekString.h"

#include <climits>
#include <cstring>

namespace {

constexpr uint32_t kSurrogateHighStart = 0xD800;
constexpr uint32_t kSurrogateHighEnd = 0xDBFF;
constexpr uint32_t kSurrogateLowStart = 0xDC00;
constexpr uint32_t kSurrogateLowEnd = 0xDFFF;
constexpr uint32_t kMaxBmp = 0xFFFF;
constexpr uint32_t kHalfBase = 0x10000;
constexpr int kHalfShift = 10;
constexpr uint32_t kHalfMask = 0x3FF;

// Number of continuation bytes announced by a lead byte. Lead bytes that can
// never start a sequence (0x80-0xBF) count as one-byte sequences and are
// rejected by isLegalUTF8; 0xF8 and above announce the old five- and six-byte
// forms, which are rejected as too long.
int trailingBytes(uint8_t lead) {
    if (lead < 0xC0)
        return 0;
    if (lead < 0xE0)
        return 1;
    if (lead < 0xF0)
        return 2;
    if (lead < 0xF8)
        return 3;
    if (lead < 0xFC)
        return 4;
    return 5;
}

// First-byte marks of an encoded sequence, by its length.
constexpr uint8_t kFirstByteMark[5] = {0x00, 0x00, 0xC0, 0xE0, 0xF0};

// Units that never reach UTF-8 text: control units become '?', byte-order
// marks and non-characters at the end of the BMP are dropped.
bool isReplacedControl(uint32_t ch) {
    return (ch >= 0x01 && ch <= 0x08) || ch == 0x0B || ch == 0x0C || (ch >= 0x0E && ch <= 0x1F);
}

bool isDropped(uint32_t ch) { return ch == 0xFEFF || ch == 0xFFFE || ch == 0xFFFF; }

int encodedLength(uint32_t ch) {
    if (ch < 0x80)
        return 1;
    if (ch < 0x800)
        return 2;
    if (ch < 0x10000)
        return 3;
    return 4;
}

}  // namespace

bool isLegalUTF8(const uint8_t* bytes, int length) {
    if (!bytes || length < 1 || length > 4)
        return false;
    const uint8_t lead = bytes[0];
    if ((lead >= 0x80 && lead < 0xC2) || lead > 0xF4)
        return false;
    for (int i = 1; i < length; ++i)
        if (bytes[i] < 0x80 || bytes[i] > 0xBF)
            return false;
    if (length >= 2) {
        // The second byte excludes overlong forms, surrogates and code
        // points above U+10FFFF.
        const uint8_t second = bytes[1];
        switch (lead) {
        case 0xE0:
            return second >= 0xA0;
        case 0xED:
            return second <= 0x9F;
        case 0xF0:
            return second >= 0x90;
        case 0xF4:
            return second <= 0x8F;
        default:
            break;
        }
    }
    return true;
}

VekConversionResult ConvertUTF16toUTF8(const uint16_t** sourceStart, const uint16_t* sourceEnd,
                                       uint8_t** targetStart, uint8_t* targetEnd,
                                       VekConversionFlags flags) {
    VekConversionResult result = conversionOK;
    const uint16_t* source = *sourceStart;
    uint8_t* target = *targetStart;
    while (source < sourceEnd) {
        const uint16_t* oldSource = source;  // to back up on a full target
        uint32_t ch = *source++;
        if (ch >= kSurrogateHighStart && ch <= kSurrogateHighEnd) {
            if (source >= sourceEnd) {
                source = oldSource;  // the pair may continue in more input
                result = sourceExhausted;
                break;
            }
            const uint32_t ch2 = *source;
            if (ch2 >= kSurrogateLowStart && ch2 <= kSurrogateLowEnd) {
                ch = ((ch - kSurrogateHighStart) << kHalfShift) + (ch2 - kSurrogateLowStart) +
                     kHalfBase;
                ++source;
            } else if (flags == strictConversion) {
                source = oldSource;
                result = sourceIllegal;
                break;
            }
        } else if (flags == strictConversion && ch >= kSurrogateLowStart &&
                   ch <= kSurrogateLowEnd) {
            source = oldSource;
            result = sourceIllegal;
            break;
        }

        if (isDropped(ch))
            continue;
        if (isReplacedControl(ch))
            ch = '?';

        const int bytesToWrite = encodedLength(ch);
        if (targetEnd - target < bytesToWrite) {
            source = oldSource;
            result = targetExhausted;
            break;
        }
        // Continuation bytes from the last one backwards, then the lead byte.
        for (int i = bytesToWrite - 1; i > 0; --i) {
            target[i] = static_cast<uint8_t>((ch & 0x3F) | 0x80);
            ch >>= 6;
        }
        target[0] = static_cast<uint8_t>(ch | kFirstByteMark[bytesToWrite]);
        target += bytesToWrite;
    }
    *sourceStart = source;
    *targetStart = target;
    return result;
}

VekConversionResult ConvertUTF8toUTF16(const uint8_t** sourceStart, const uint8_t* sourceEnd,
                                       uint16_t** targetStart, uint16_t* targetEnd,
                                       VekConversionFlags /*flags: strict and lenient agree here*/) {
    VekConversionResult result = conversionOK;
    const uint8_t* source = *sourceStart;
    uint16_t* target = *targetStart;
    while (source < sourceEnd) {
        const int extra = trailingBytes(*source);
        if (extra >= sourceEnd - source) {
            result = sourceExhausted;
            break;
        }
        // Checked in both modes: ill-formed bytes are never decoded.
        if (!isLegalUTF8(source, extra + 1)) {
            result = sourceIllegal;
            break;
        }
        // A legal sequence is at most four bytes long.
        uint32_t ch = extra == 0 ? source[0] : source[0] & (0x7Fu >> (extra + 1));
        for (int i = 1; i <= extra; ++i)
            ch = (ch << 6) | (source[i] & 0x3Fu);

        // isLegalUTF8 has excluded surrogates and code points above
        // U+10FFFF, so both modes encode what is left the same way.
        const int units = ch <= kMaxBmp ? 1 : 2;
        if (targetEnd - target < units) {
            result = targetExhausted;
            break;
        }
        if (units == 1) {
            *target++ = static_cast<uint16_t>(ch);
        } else {
            ch -= kHalfBase;
            *target++ = static_cast<uint16_t>((ch >> kHalfShift) + kSurrogateHighStart);
            *target++ = static_cast<uint16_t>((ch & kHalfMask) + kSurrogateLowStart);
        }
        source += extra + 1;
    }
    *sourceStart = source;
    *targetStart = target;
    return result;
}

int32_t firstIllegalUTF8Offset(const char* text, int32_t length) {
    if (!text || length < -1)
        return 0;
    if (length == -1)
        length = static_cast<int32_t>(strnlen(text, INT32_MAX));
    // Text that starts with a zero byte counts as valid, whatever follows.
    if (length == 0 || text[0] == '\0')
        return -1;
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(text);
    int32_t offset = 0;
    while (offset < length) {
        const int sequence = 1 + trailingBytes(bytes[offset]);
        if (sequence > length - offset || !isLegalUTF8(bytes + offset, sequence))
            return offset;
        offset += sequence;
    }
    return -1;
}

bool isStringLegalUTF8(const char* text, int32_t length) {
    return text && firstIllegalUTF8Offset(text, length) < 0;
}
