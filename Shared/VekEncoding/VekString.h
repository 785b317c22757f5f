#pragma once
// Owned text buffers in one encoding each. Failures never throw: they leave an
// empty string carrying an error code, and write an error trace.

#include <cstdint>
#include <string>

// Error codes held by a string: 0 valid; -1 invalid UTF-8 or normalisation of
// an empty or invalid string; 1..3 the conversion routines' results
// (source exhausted, target exhausted, source illegal).
enum : int32_t {
    kVekStringOk = 0,
    kVekStringInvalid = -1,
    kVekStringSourceExhausted = 1,
    kVekStringTargetExhausted = 2,
    kVekStringSourceIllegal = 3,
};

class VekAbstractString {
public:
    VekAbstractString() = default;
    VekAbstractString(const VekAbstractString& other);
    VekAbstractString& operator=(const VekAbstractString& other);
    virtual ~VekAbstractString();

    // n == 0 empties the string; otherwise copies n bytes. Clears the error.
    void SetOctetString(const void* bytes, int32_t n);
    // Copies another string's bytes, or takes its error when it is empty or in error.
    void SetOctetString(const VekAbstractString& other);
    // Appends another string's bytes; an empty or invalid one adds nothing.
    void Append(const VekAbstractString& other);

    // The content followed by two zero bytes; "" when empty.
    const char* GetText() const { return _buffer ? _buffer : ""; }
    const char* c_str() const { return GetText(); }
    int32_t GetLength() const { return _length; }
    int32_t GetError() const { return _error; }
    bool IsEmpty() const { return _length == 0; }
    bool IsValid() const { return _error == kVekStringOk; }
    std::string ToStdString() const { return std::string(GetText(), static_cast<size_t>(_length)); }

protected:
    // Takes ownership of a buffer of length + 2 bytes whose last two are zero.
    void adoptBuffer(char* buffer, int32_t length);
    void setError(int32_t error);  // empties the string

private:
    char* _buffer = nullptr;
    int32_t _length = 0;
    int32_t _error = kVekStringOk;
};

class VekLatin1String;
class VekUtf16String;

class VekUtf8String : public VekAbstractString {
public:
    VekUtf8String() = default;
    // length -1: up to the NUL. A null text gives an empty valid string.
    VekUtf8String(const char* text, int32_t length = -1);
    VekUtf8String(const std::string& text);
    VekUtf8String(const VekUtf8String& other) = default;
    VekUtf8String& operator=(const VekUtf8String& other) = default;
    explicit VekUtf8String(const VekLatin1String& latin1);
    explicit VekUtf8String(const VekUtf16String& utf16);
    ~VekUtf8String() override;

    // Replaces the content by its NFC form; error -1 when empty or in error.
    void NormalizeUtf8();
    VekUtf8String operator+(const VekUtf8String& other) const;
};

class VekUtf16String : public VekAbstractString {
public:
    VekUtf16String() = default;
    VekUtf16String(const uint16_t* units, int32_t count);
    explicit VekUtf16String(const VekUtf8String& utf8);
    ~VekUtf16String() override;

    const uint16_t* GetUnits() const { return reinterpret_cast<const uint16_t*>(GetText()); }
    int32_t GetUnitCount() const { return GetLength() / 2; }
};

class VekLatin1String : public VekAbstractString {
public:
    VekLatin1String() = default;
    // Bytes copied unchanged; length -1: up to the NUL.
    VekLatin1String(const char* text, int32_t length = -1);
    ~VekLatin1String() override;
};

// Whether the bytes are well-formed UTF-8 (length -1: up to the NUL).
bool isStringLegalUTF8(const char* text, int32_t length);
// Offset of the first ill-formed sequence under the same rules, or -1 when
// the bytes are well-formed (a null text is ill-formed at 0).
int32_t firstIllegalUTF8Offset(const char* text, int32_t length);
// Whether one sequence of 1 to 4 bytes is a well-formed UTF-8 character.
bool isLegalUTF8(const uint8_t* bytes, int length);
// The value of one hexadecimal digit of either case, or -1 for any other byte.
int hexDigitValue(unsigned char c);
// The NFC form of UTF-8 text; empty when normalisation fails.
void ConvertToUTF8composed(std::string& output, const std::string& input);
