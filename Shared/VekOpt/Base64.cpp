/*
 * Turns bytes into Base64 text and back, and reads whole files for encoding. The file overload
 * checks type and size first, reads the content into one buffer and hands that to the static
 * Encode with line breaks on. Decode collects its result in a local string and appends it to the
 * caller's only after the whole text has passed, so a refusal leaves no partial output. Both
 * directions work on groups of four characters, 24 bits, with kAlphabet and decodedValue as each
 * other's inverse.
 */
#include "Base64.h"

#include "VekTrace.h"

#include <cstdio>
#include <memory>
#include <sys/stat.h>

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr unsigned kLineLength = 76;

// The value of an alphabet character, -1 for white space, -2 for anything else.
int decodedValue(unsigned char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
        return -1;
    return -2;
}

// unique_ptr skips its deleter for a null pointer, so a failed open never reaches fclose.
struct FileCloser {
    void operator()(FILE* file) const { fclose(file); }
};

}  // namespace

void Base64::Encode(const unsigned char* bytes, unsigned long length, std::string& output,
                    bool lineBreaks) {
    if (length == 0 || bytes == nullptr)
        return;
    // Rounding up counts a partial last group: 4 bytes make 2 groups, 8 characters. Each full line
    // adds two characters, so 57 bytes (19 groups) reserve 76 + 2.
    const unsigned long groups = (length + 2) / 3;
    output.reserve(output.size() + groups * 4 + (lineBreaks ? groups * 4 / kLineLength * 2 : 0));

    unsigned lineChars = 0;
    unsigned long i = 0;
    for (; i + 3 <= length; i += 3) {
        const unsigned long v = (static_cast<unsigned long>(bytes[i]) << 16) |
                                (static_cast<unsigned long>(bytes[i + 1]) << 8) | bytes[i + 2];
        output += kAlphabet[(v >> 18) & 63];
        output += kAlphabet[(v >> 12) & 63];
        output += kAlphabet[(v >> 6) & 63];
        output += kAlphabet[v & 63];
        lineChars += 4;
        // Each group adds four characters and 76 is a multiple of four, so the count meets the
        // line length exactly; with a length that is not, this test would not work.
        if (lineBreaks && lineChars == kLineLength) {
            output += "\r\n";
            lineChars = 0;
        }
    }
    const unsigned long rest = length - i;
    if (rest == 0)
        return;
    // One or two bytes are left, and the missing ones count as zero bits. The single byte 65 gives
    // the indexes 16 and 16, hence "QQ==".
    const unsigned long v = (static_cast<unsigned long>(bytes[i]) << 16) |
                            (rest == 2 ? static_cast<unsigned long>(bytes[i + 1]) << 8 : 0);
    output += kAlphabet[(v >> 18) & 63];
    output += kAlphabet[(v >> 12) & 63];
    output += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    output += '=';
}

bool Base64::Decode(const char* text, unsigned long length, std::string& output) {
    if (text == nullptr && length != 0)
        return false;
    std::string bytes;
    bytes.reserve(length / 4 * 3 + 3);
    unsigned long bits = 0;
    int count = 0;  // characters of the current group of four
    int padding = 0;
    for (unsigned long i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '=') {
            // Padding completes a group of two or three characters.
            if (count + padding < 2 || count + padding >= 4)
                return false;
            ++padding;
            continue;
        }
        const int value = decodedValue(c);
        if (value == -1)
            continue;
        // After a "=" another alphabet character means that text follows the end, so "QQ==QQ==" is
        // refused.
        if (value < 0 || padding > 0)
            return false;
        bits = (bits << 6) | static_cast<unsigned long>(value);
        if (++count == 4) {
            bytes += static_cast<char>((bits >> 16) & 0xFF);
            bytes += static_cast<char>((bits >> 8) & 0xFF);
            bytes += static_cast<char>(bits & 0xFF);
            bits = 0;
            count = 0;
        }
    }
    // A lone character carries six bits, too few for a byte.
    if (count == 1)
        return false;
    if (count == 2) {
        // Two characters hold 12 bits, of which the low four are filler: "QQ" is 1040, and 1040 >>
        // 4 is 65.
        bytes += static_cast<char>((bits >> 4) & 0xFF);
    } else if (count == 3) {
        // Three characters hold 18 bits, two of them filler: "QUI" is 66824, which gives 65 here
        // and 66 on the next line.
        bytes += static_cast<char>((bits >> 10) & 0xFF);
        bytes += static_cast<char>((bits >> 2) & 0xFF);
    }
    output += bytes;
    return true;
}

bool Base64::Encode(const VekFilePath& path, std::string& output) const {
    std::unique_ptr<FILE, FileCloser> file(_Port_fopen(path, _Port_fopen_read, _Port_file_type_regular));
    // A directory opens for reading on Linux, with a bogus size: only
    // regular files are taken.
    struct stat st;
    if (!file || fstat(fileno(file.get()), &st) != 0 || !S_ISREG(st.st_mode)) {
        VEK_ERROR("Unable to open file %s", path.GetText());
        return false;
    }
    if (fseek(file.get(), 0, SEEK_END) != 0) {
        VEK_ERROR("Unable to seek file to the end %s", path.GetText());
        return false;
    }
    const long size = ftell(file.get());
    if (size < 0) {
        VEK_ERROR("Unable to seek file to the end %s", path.GetText());
        return false;
    }
    if (static_cast<unsigned long>(size) > _maxFileSize) {
        VEK_ERROR("File size bigger then the maximum attachment size. File= %s, Size=%ld, MaxSize=%ld. ",
                  path.GetText(), size, static_cast<long>(_maxFileSize));
        return false;
    }
    if (fseek(file.get(), 0, SEEK_SET) != 0) {
        VEK_ERROR("Unable to seek file to the beginning %s", path.GetText());
        return false;
    }
    // A file that shrank meanwhile gives what it still holds.
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[size > 0 ? size : 1]);
    // fread may deliver less than asked, so the loop goes on until the measured size is reached or
    // nothing more comes. Bytes added to the file after the measurement are left out.
    size_t total = 0;
    while (total < static_cast<size_t>(size)) {
        const size_t got = fread(buffer.get() + total, 1, static_cast<size_t>(size) - total, file.get());
        if (got == 0)
            break;
        total += got;
    }
    if (total == 0) {
        VEK_ERROR("Unable to read file %s", path.GetText());
        return false;
    }
    Encode(buffer.get(), total, output, true);
    return true;
}
