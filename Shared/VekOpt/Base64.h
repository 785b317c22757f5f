#pragma once
// Base64 in the standard alphabet (RFC 4648) of byte buffers and of whole
// files, the latter with "\r\n" after every 76 characters as mail bodies need.

#include "VekFilePath.h"

#include <string>

class Base64 {
public:
    // The largest file the mail client attaches: 50 MiB.
    static constexpr unsigned long kMaxAttachmentSize = 52428800;

    explicit Base64(unsigned long maxFileSize = kMaxAttachmentSize) : _maxFileSize(maxFileSize) {}

    // Appends the Base64 text of the bytes to `output` (not cleared first).
    // With line breaks, "\r\n" follows every full line of 76 characters that
    // a full group of three bytes completes; never after a padded group.
    static void Encode(const unsigned char* bytes, unsigned long length, std::string& output,
                       bool lineBreaks);

    // Appends the Base64 text of the whole file, with line breaks. False
    // (after a trace, `output` unchanged) when the file cannot be read, is
    // empty, or is larger than the maximum.
    bool Encode(const VekFilePath& path, std::string& output) const;

    // Appends the bytes of Base64 text to `output`. White space (line breaks
    // included) is ignored and the final "=" padding may be left out. False,
    // with `output` unchanged, for any other character outside the alphabet,
    // padding before the end, or a dangling single character.
    static bool Decode(const char* text, unsigned long length, std::string& output);

private:
    unsigned long _maxFileSize;
};
