#pragma once
// The UTF-16 <-> UTF-8 conversion routines. Source and target pointers are
// advanced in place; the result is one of the codes below.

#include <cstdint>

enum VekConversionResult {
    conversionOK = 0,
    sourceExhausted = 1,
    targetExhausted = 2,
    sourceIllegal = 3,
};

enum VekConversionFlags { strictConversion = 0, lenientConversion = 1 };

// Control units 0x01-0x08, 0x0B, 0x0C, 0x0E-0x1F become '?', and U+FEFF,
// U+FFFE and U+FFFF are dropped.
VekConversionResult ConvertUTF16toUTF8(const uint16_t** sourceStart, const uint16_t* sourceEnd,
                                       uint8_t** targetStart, uint8_t* targetEnd,
                                       VekConversionFlags flags);
VekConversionResult ConvertUTF8toUTF16(const uint8_t** sourceStart, const uint8_t* sourceEnd,
                                       uint16_t** targetStart, uint16_t* targetEnd,
                                       VekConversionFlags flags);
