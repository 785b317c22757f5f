#pragma once
// Enumerations whose names in documents are their enumerators' names with
// '-' for '_' (FILETYPE_MP3 travels as "FILETYPE-MP3"). Each enumeration lists
// its rows once, in table order, as a macro taking two row makers:
//
//     #define PHOTO_SIZE_ROWS(ROW, NUMBERED)  ROW(SMALL_IMAGE, 0) NUMBERED(OTHER, 4)
//
// ROW(enumerator, value) is one row; NUMBERED(enumerator, value) is the row
// of the value's own decimal text followed by the named row, so that the value
// is written as its number. The header declares the enumeration from the list:
//
//     enum PhotoSize : int32_t { PHOTO_SIZE_ROWS(VEK_XML_ENUMERATOR, VEK_XML_ENUMERATOR) };
//     VekXmlEnumTable VekXmlEnumTableOf(PhotoSize);
//
// and one source file defines the table from the same list:
//
//     PHOTO_SIZE_ROWS(VEK_XML_ENUM_NAME, VEK_XML_ENUM_NAME)
//     const VekXmlEnumRow kPhotoSizeRows[] = {
//         PHOTO_SIZE_ROWS(VEK_XML_ENUM_ROW, VEK_XML_ENUM_NUMBERED_ROW) {0, nullptr}};

#include <cstddef>

#include "VekXmlText.h"

// A name with '-' in place of every '_', made at compile time.
template <size_t N>
struct VekXmlHyphenatedName {
    char text[N];
    constexpr explicit VekXmlHyphenatedName(const char (&name)[N]) : text{} {
        for (size_t i = 0; i < N; ++i)
            text[i] = name[i] == '_' ? '-' : name[i];
    }
};

#define VEK_XML_ENUMERATOR(enumerator, value) enumerator = (value),
#define VEK_XML_ENUM_NAME(enumerator, value) \
    constexpr VekXmlHyphenatedName<sizeof(#enumerator)> kVekXmlName_##enumerator(#enumerator);
#define VEK_XML_ENUM_ROW(enumerator, value) {(value), kVekXmlName_##enumerator.text},
#define VEK_XML_ENUM_NUMBERED_ROW(enumerator, value) \
    {(value), #value}, {(value), kVekXmlName_##enumerator.text},
