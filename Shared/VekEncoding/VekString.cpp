/*
 * Stores text in heap buffers with a single owner and converts it between UTF-8, UTF-16 and
 * Latin-1. Constructors check or convert their input where needed, then hand the bytes to
 * SetOctetString, which copies them into a fresh buffer for adoptBuffer to install. adoptBuffer
 * and setError are the two places that replace buffer, length and error, and they do so together,
 * so a nonzero error goes only with an empty string. Lengths count bytes in every encoding, UTF-16
 * included.
 */
#include "VekString.h"

#include "VekTrace.h"
#include "VekWrapUnicode.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include <utf8proc.h>

namespace {

// Two below the int32_t maximum, so that a length plus its two terminating bytes still fits an
// int32_t.
constexpr int32_t kMaxLength = std::numeric_limits<int32_t>::max() - 2;

// A buffer for `length` content bytes plus the two terminating zero bytes.
std::unique_ptr<char[]> newBuffer(int32_t length) {
    std::unique_ptr<char[]> buffer(new char[static_cast<size_t>(length) + 2]);
    // Two zero bytes rather than one, so that UTF-16 content also ends in a whole zero unit.
    buffer[length] = '\0';
    buffer[length + 1] = '\0';
    return buffer;
}

// Invalid text may be a password or other secret: the trace names only its
// size and where it goes wrong, never its bytes.
void traceInvalidUtf8(const char* text, int32_t length) {
    if (length == -1)
        length = static_cast<int32_t>(strnlen(text, std::numeric_limits<int32_t>::max()));
    VEK_ERROR("Invalid UTF-8 string <length %d, first bad byte at %d>", length,
              firstIllegalUTF8Offset(text, length));
}

}  // namespace

// ---- VekAbstractString ----

VekAbstractString::VekAbstractString(const VekAbstractString& other) { SetOctetString(other); }

VekAbstractString& VekAbstractString::operator=(const VekAbstractString& other) {
    if (this != &other)
        SetOctetString(other);
    return *this;
}

VekAbstractString::~VekAbstractString() { delete[] _buffer; }

// The old buffer is freed here, so callers must have finished reading from it; they build the new
// one completely first.
void VekAbstractString::adoptBuffer(char* buffer, int32_t length) {
    delete[] _buffer;
    _buffer = buffer;
    _length = length;
    // A string that holds content is valid, whatever it held before.
    _error = kVekStringOk;
}

// Also the way to empty a string without an error, by passing kVekStringOk.
void VekAbstractString::setError(int32_t error) {
    delete[] _buffer;
    _buffer = nullptr;
    _length = 0;
    _error = error;
}

void VekAbstractString::SetOctetString(const void* bytes, int32_t n) {
    // Zero, null, negative and oversized input all end as an empty string with error 0; the
    // assertion singles out the bad lengths, as zero is an ordinary way to clear.
    if (n <= 0 || !bytes || n > kMaxLength) {
        VEK_ASSERT(n >= 0 && n <= kMaxLength);
        setError(kVekStringOk);
        return;
    }
    // Copying before adoptBuffer frees the old content lets `bytes` point into this string's own
    // buffer.
    std::unique_ptr<char[]> buffer = newBuffer(n);
    memcpy(buffer.get(), bytes, static_cast<size_t>(n));
    adoptBuffer(buffer.release(), n);
}

void VekAbstractString::SetOctetString(const VekAbstractString& other) {
    if (this == &other)
        return;
    if (other.IsEmpty() || !other.IsValid()) {
        setError(other.GetError());
        return;
    }
    SetOctetString(other.GetText(), other.GetLength());
}

void VekAbstractString::Append(const VekAbstractString& other) {
    if (other.IsEmpty() || !other.IsValid())
        return;
    // Compared by subtraction because the sum of the two lengths could overflow int32_t. On this
    // path the string keeps its old content.
    if (other._length > kMaxLength - _length) {
        VEK_ASSERT(other._length <= kMaxLength - _length);
        return;
    }
    const int32_t length = _length + other._length;
    std::unique_ptr<char[]> buffer = newBuffer(length);
    // `other` may be this string itself: read both before replacing.
    memcpy(buffer.get(), GetText(), static_cast<size_t>(_length));
    memcpy(buffer.get() + _length, other.GetText(), static_cast<size_t>(other._length));
    // Adopting clears the error, so appending content to a string in error makes it valid again.
    adoptBuffer(buffer.release(), length);
}

// ---- VekUtf8String ----

VekUtf8String::VekUtf8String(const char* text, int32_t length) {
    if (!text)
        return;
    if (!isStringLegalUTF8(text, length)) {
        traceInvalidUtf8(text, length);
        setError(kVekStringInvalid);
        return;
    }
    SetOctetString(text, length == -1 ? static_cast<int32_t>(strlen(text)) : length);
}

VekUtf8String::VekUtf8String(const std::string& text) {
    if (text.empty())
        return;
    // Checked before the cast below, which could not represent a larger size.
    if (text.size() > static_cast<size_t>(kMaxLength)) {
        VEK_ERROR("Invalid UTF-8 string <length %zu, first bad byte at %d>", text.size(), 0);
        setError(kVekStringInvalid);
        return;
    }
    const int32_t length = static_cast<int32_t>(text.size());
    if (!isStringLegalUTF8(text.data(), length)) {
        traceInvalidUtf8(text.data(), length);
        setError(kVekStringInvalid);
        return;
    }
    SetOctetString(text.data(), length);
}

VekUtf8String::VekUtf8String(const VekLatin1String& latin1) {
    const int32_t length = latin1.GetLength();
    if (length == 0)
        return;
    if (length > kMaxLength / 2) {
        VEK_ASSERT(length <= kMaxLength / 2);  // the result could not be held
        return;
    }
    const uint8_t* source = reinterpret_cast<const uint8_t*>(latin1.GetText());
    std::unique_ptr<char[]> out(new char[2 * static_cast<size_t>(length) + 2]);
    int32_t written = 0;
    // Stops at the first zero byte, even inside the given length. Bytes from 0x80 up become two:
    // 0xE9 gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
    for (int32_t i = 0; i < length && source[i] != 0; ++i) {
        const uint8_t byte = source[i];
        if (byte >= 0x80) {
            out[written++] = static_cast<char>(0xC0 | (byte >> 6));
            out[written++] = static_cast<char>(0x80 | (byte & 0x3F));
        } else if (byte == 0x09 || byte == 0x0A || byte == 0x0D || byte >= 0x20) {
            out[written++] = static_cast<char>(byte);
        } else {
            // Other control bytes have no place in displayed text.
            out[written++] = '?';
        }
    }
    SetOctetString(out.get(), written);
}

VekUtf8String::VekUtf8String(const VekUtf16String& utf16) {
    int32_t byteLength = utf16.GetLength();
    if (byteLength == 0)
        return;
    int32_t src_sz = byteLength;
    VEK_ASSERT((src_sz % 2) == 0);
    byteLength -= byteLength % 2;  // an odd last byte is no code unit
    // Dividing first keeps the product within int32_t. The limit is 1431655762 source bytes, which
    // at 1.5 times make 2147483643, just within kMaxLength.
    if (byteLength > kMaxLength / 3 * 2) {
        VEK_ASSERT(byteLength <= kMaxLength / 3 * 2);  // the result could not be held
        return;
    }

    // Each unit gives at most three bytes and each pair four, so 1.5 bytes
    // per source byte always suffice.
    const size_t capacity = static_cast<size_t>(byteLength) * 3 / 2 + 1;
    // For 7 source bytes the odd one is dropped, leaving 6, so capacity is 10; three units need at
    // most 9.
    std::unique_ptr<uint8_t[]> out(new uint8_t[capacity + 2]);
    const uint16_t* source = utf16.GetUnits();
    const uint16_t* sourceEnd = source + byteLength / 2;
    uint8_t* target = out.get();
    VekConversionResult result = ConvertUTF16toUTF8(&source, sourceEnd, &target,
                                                    out.get() + capacity, strictConversion);
    if (result != conversionOK) {
        VEK_ERROR("Failed to convert UTF16 string. Error: %d", static_cast<int>(result));
        // The conversion codes equal the string error codes 1 to 3, so the result is stored as it
        // is. A high surrogate at the very end gives 1, a lone low surrogate 3; output written so
        // far is discarded.
        setError(result);
        return;
    }
    // The length can be 0 if the source held only dropped units such as U+FEFF; the string is then
    // empty and valid.
    SetOctetString(out.get(), static_cast<int32_t>(target - out.get()));
}

VekUtf8String::~VekUtf8String() = default;

void VekUtf8String::NormalizeUtf8() {
    if (IsEmpty() || !IsValid()) {
        setError(kVekStringInvalid);
        return;
    }
    std::string composed;
    // Composed into a separate string, since the input is this object's own buffer.
    ConvertToUTF8composed(composed, GetText());
    SetOctetString(composed.data(), static_cast<int32_t>(composed.size()));
}

VekUtf8String VekUtf8String::operator+(const VekUtf8String& other) const {
    VekUtf8String sum(*this);
    sum.Append(other);
    return sum;
}

// ---- VekUtf16String ----

VekUtf16String::VekUtf16String(const uint16_t* units, int32_t count) {
    if (!units || count <= 0)
        return;
    if (count > kMaxLength / 2) {
        VEK_ASSERT(count <= kMaxLength / 2);
        return;
    }
    // Units become bytes here; the check above keeps the doubling from overflowing.
    SetOctetString(units, count * 2);
}

VekUtf16String::VekUtf16String(const VekUtf8String& utf8) {
    const int32_t length = utf8.GetLength();
    // A source in error also has length 0, so it too gives an empty string with error 0.
    if (length == 0)
        return;
    // One unit per byte at most, plus the terminating zero unit.
    std::unique_ptr<uint16_t[]> out(new uint16_t[static_cast<size_t>(length) + 1]);
    const uint8_t* begin = reinterpret_cast<const uint8_t*>(utf8.GetText());
    const uint8_t* source = begin;
    uint16_t* target = out.get();
    VekConversionResult result =
        ConvertUTF8toUTF16(&source, begin + length, &target, out.get() + length, strictConversion);
    if (result != conversionOK) {
        // The text itself may be a secret: only where conversion stopped.
        VEK_ERROR("Conversion of <length %d, stopped at byte %d> returned %d", length,
                  static_cast<int>(source - begin), static_cast<int>(result));
        setError(result);
        return;
    }
    // The pointer difference counts units, hence the doubling. The four bytes F0 9F 98 80 become
    // the pair D83D DE00: 2 units, length 4.
    SetOctetString(out.get(), static_cast<int32_t>(target - out.get()) * 2);
}

VekUtf16String::~VekUtf16String() = default;

// ---- VekLatin1String ----

VekLatin1String::VekLatin1String(const char* text, int32_t length) {
    if (!text)
        return;
    if (length == -1)
        length = static_cast<int32_t>(strnlen(text, kMaxLength));
    SetOctetString(text, length);
}

VekLatin1String::~VekLatin1String() = default;

// ---- NFC ----

void ConvertToUTF8composed(std::string& output, const std::string& input) {
    // Cleared before `input` is read, so the two must not be the same string. It also leaves the
    // output empty when normalisation fails.
    output.clear();
    // Read as zero-terminated text: anything after an embedded zero is lost.
    utf8proc_uint8_t* composed = utf8proc_NFC(reinterpret_cast<const utf8proc_uint8_t*>(input.c_str()));
    if (!composed)
        return;
    output = reinterpret_cast<const char*>(composed);
    // utf8proc allocates its result with malloc, so it is released with free, not delete.
    free(composed);
}

// Letters count on from ten: 'B' is 'B' - 'A' + 10 = 11. Zero is a valid digit value, so callers
// must test for a negative result.
int hexDigitValue(unsigned char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}
