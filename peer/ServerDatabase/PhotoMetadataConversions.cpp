/*
 * Turns the date, position and keyword texts of photo metadata into the values a record holds.
 * Colon and comma separated texts go through a small scanner, fixed-width digit dates through a
 * check of length and digits. Times then become 64-bit seconds, which are corrected for their zone
 * and only at the end narrowed to 32 bits; positions become seconds of arc, which are scaled to
 * millionths of a degree. A text that cannot be read gives 0 as a time and kNoPosition as a
 * position. Nothing is kept between calls.
 */
#include "PhotoMetadataConversions.h"

#include <cctype>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <ctime>

namespace photometadata {

namespace {

// Reads numbers the way "%d", "%f" and "%c" read them from a text, except that
// an integer outside the int range, or a number that is not plain decimal
// digits (no "nan", "inf", hexadecimal or exponent), is refused.
class Scanner {
public:
    // The text is not copied, so it must outlive the scanner. Null reads as an empty text, on
    // which the number reads fail.
    explicit Scanner(const char* text) : _p(text != nullptr ? text : "") {}

    // On failure the value is left alone, and the position has moved past leading white space at
    // most.
    bool Integer(int32_t& value) {
        skipSpaces();
        const char* p = _p;
        const bool negative = *p == '-';
        if (*p == '-' || *p == '+')
            ++p;
        if (!std::isdigit(static_cast<unsigned char>(*p)))
            return false;
        int64_t magnitude = 0;
        for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
            magnitude = magnitude * 10 + (*p - '0');
            // Checked after each digit, so the 64-bit magnitude cannot overflow however long the
            // number is. 2147483648 still passes here because it is valid after a minus sign; the
            // test below refuses it without one.
            if (magnitude > int64_t{INT32_MAX} + 1)
                return false;
        }
        const int64_t signedValue = negative ? -magnitude : magnitude;
        if (signedValue > INT32_MAX)
            return false;
        value = static_cast<int32_t>(signedValue);
        _p = p;
        return true;
    }

    // One digit on either side of the point is enough: "5." and ".5" are read, "." is refused. Of
    // "1e5" only the 1 is taken, and the scanner stops at the e.
    bool Decimal(double& value) {
        skipSpaces();
        const char* start = _p;
        const char* p = _p;
        if (*p == '-' || *p == '+')
            ++p;
        bool digits = false;
        for (; std::isdigit(static_cast<unsigned char>(*p)); ++p)
            digits = true;
        if (*p == '.') {
            for (++p; std::isdigit(static_cast<unsigned char>(*p)); ++p)
                digits = true;
        }
        if (!digits)
            return false;
        // Only a sign, digits and a point: strtod reads exactly those.
        value = std::strtod(std::string(start, p).c_str(), nullptr);
        _p = p;
        return true;
    }

    // White space is not skipped here, so "12 :30" fails at the colon, while "12: 30" passes
    // because the next number skips it.
    bool Literal(char c) {
        if (*_p != c)
            return false;
        ++_p;
        return true;
    }

    // A space in a scanf format: any run of white space, or none.
    Scanner& Spaces() {
        skipSpaces();
        return *this;
    }

    bool Character(char& c) {
        if (*_p == '\0')
            return false;
        c = *_p++;
        return true;
    }

    // "a:b:c"
    bool Triple(int32_t (&values)[3]) {
        // Reading stops at the first part that fails, with the earlier values already written;
        // callers must not use them after false.
        return Integer(values[0]) && Literal(':') && Integer(values[1]) && Literal(':') && Integer(values[2]);
    }

private:
    void skipSpaces() {
        while (std::isspace(static_cast<unsigned char>(*_p)))
            ++_p;
    }

    const char* _p;
};

// Seconds since 1970 as a record holds them; 0 for a time before 1970, after
// 2106, or one the platform could not form.
uint32_t recordSeconds(int64_t seconds) { return seconds < 0 || seconds > int64_t{UINT32_MAX} ? 0 : uint32_t(seconds); }

bool fillTm(std::tm& tm, int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute, int32_t second) {
    // Computed in 64 bits, since a year or month near the lowest int would overflow in the
    // subtraction. The other fields are not checked for range: timegm and mktime carry them over,
    // so 30 February 2023 becomes 2 March.
    const int64_t tmYear = int64_t{year} - 1900;
    const int64_t tmMonth = int64_t{month} - 1;
    if (tmYear < INT_MIN || tmMonth < INT_MIN)
        return false;
    tm = std::tm{};
    tm.tm_year = static_cast<int>(tmYear);
    tm.tm_mon = static_cast<int>(tmMonth);
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    return true;
}

// timegm and mktime answer -1 both for an error and for one second before
// 1970, which a record cannot hold either.
int64_t utcSeconds(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute, int32_t second) {
    std::tm tm;
    return fillTm(tm, year, month, day, hour, minute, second) ? int64_t{timegm(&tm)} : -1;
}

int64_t localSeconds(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute, int32_t second) {
    std::tm tm;
    if (!fillTm(tm, year, month, day, hour, minute, second))
        return -1;
    // Makes mktime take the fields as standard time, on summer dates too.
    tm.tm_isdst = 0;
    return int64_t{std::mktime(&tm)};
}

// "year:month:day hours:minutes:seconds" through `seconds` (UTC or local).
uint32_t sixNumberTime(const char* text, int64_t (*seconds)(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t)) {
    int32_t date[3];
    int32_t time[3];
    Scanner scanner(text);
    // Text after the sixth number is ignored. "1970:01:02 00:00:00" read as UTC gives 86400.
    if (!scanner.Triple(date) || !scanner.Spaces().Triple(time))
        return 0;
    return recordSeconds(seconds(date[0], date[1], date[2], time[0], time[1], time[2]));
}

// The caller has made sure that the range lies inside the text and holds digits only; up to nine
// digits fit the result.
int32_t digitsValue(const std::string& text, size_t offset, size_t length) {
    int32_t value = 0;
    for (size_t i = offset; i < offset + length; ++i)
        value = value * 10 + (text[i] - '0');
    return value;
}

bool allDigits(const std::string& text, size_t offset, size_t length) {
    for (size_t i = offset; i < offset + length; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i])))
            return false;
    }
    return true;
}

// A position from a number of seconds of arc and the reference letter; the
// number is formed in double precision and refused when it is no angle of the
// globe, before anything is converted to an integer.
int32_t toPosition(double arcSeconds, char reference) {
    // Millionths of a degree: 48 degrees 30 minutes are 174600 seconds of arc and give 48500000.
    // The limit is 180 degrees for all four reference letters.
    const double scaled = arcSeconds * 1000000 / 3600;
    if (!std::isfinite(scaled) || std::fabs(scaled) > 180000000.0)
        return kNoPosition;
    // Cutting toward zero makes a southern or western position the exact negative of its northern
    // or eastern counterpart.
    const auto millionths = static_cast<int32_t>(std::trunc(scaled));
    switch (reference) {
    case 'N':
    case 'E':
        return millionths;
    case 'S':
    case 'W':
        return -millionths;
    default:
        return kNoPosition;
    }
}

// The kinds of characters that make the XMP toolkit quote an array item.
enum class CharKind { Normal, Space, Comma, Semicolon, Control };

CharKind classify(uint32_t c) {
    if (c < 0x80) {
        if (c == ' ')
            return CharKind::Space;
        if (c == ',')
            return CharKind::Comma;
        if (c == ';')
            return CharKind::Semicolon;
        return c < 0x20 || c == 0x7F ? CharKind::Control : CharKind::Normal;
    }
    // Only values from 0x80 up get here. A stray byte that stands for itself is at most 0xFF,
    // below every value listed, so broken UTF-8 counts as normal.
    if (c == 0x3000 || (c >= 0x2000 && c <= 0x200B))
        return CharKind::Space;
    if (c == 0x3001 || c == 0xFF0C || c == 0x060C || c == 0xFE50 || c == 0xFE51 || c == 0xFF64)
        return CharKind::Comma;
    if (c == 0xFF1B || c == 0x061B || c == 0x037E || c == 0xFE54)
        return CharKind::Semicolon;
    if (c == 0x2028 || c == 0x2029)
        return CharKind::Control;
    return CharKind::Normal;
}

// The code point at `offset` and its length in bytes; a byte that starts no
// valid sequence stands for itself.
uint32_t codePointAt(const std::string& text, size_t offset, size_t& length) {
    const auto lead = static_cast<unsigned char>(text[offset]);
    // A continuation byte in lead position (0x80 to 0xBF) gets length 1, as does a sequence the
    // end of the text cuts short.
    length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (length == 1 || offset + length > text.size()) {
        length = 1;
        return lead;
    }
    // Keeps the lead byte's payload: five bits for length 2, four for 3, three for 4. The bytes E3
    // 80 81 give 3, then 0xC0, then 0x3001, which classify counts as a comma.
    uint32_t c = lead & (0x3F >> (length - 1));
    for (size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[offset + i]);
        if ((next & 0xC0) != 0x80) {
            length = 1;
            return lead;
        }
        c = (c << 6) | (next & 0x3F);
    }
    return c;
}

// A single space is harmless but two in a row need quotes: "New York" stays bare, "New  York" does
// not. codePointAt sets a length of at least 1, so the loop always advances.
bool needsQuotes(const std::string& item) {
    bool previousSpace = false;
    size_t length = 0;
    for (size_t offset = 0; offset < item.size(); offset += length) {
        const CharKind kind = classify(codePointAt(item, offset, length));
        if (kind == CharKind::Space) {
            if (previousSpace)
                return true;
            previousSpace = true;
            continue;
        }
        previousSpace = false;
        if (kind != CharKind::Normal)
            return true;
    }
    return false;
}

}  // namespace

uint32_t convertLocalStrTime(const char* text) { return sixNumberTime(text, localSeconds); }

uint32_t convertUtcStrTime(const char* text) { return sixNumberTime(text, utcSeconds); }

uint32_t convertGpsDateTime(const char* dateText, const char* timeText) {
    int32_t date[3];
    int32_t time[3];
    Scanner dateScanner(dateText);
    Scanner timeScanner(timeText);
    // The time's seconds are read as an integer: of "12:30:45.5" the ".5" is ignored.
    if (!dateScanner.Triple(date) || !timeScanner.Triple(time))
        return 0;
    return recordSeconds(utcSeconds(date[0], date[1], date[2], time[0], time[1], time[2]));
}

uint32_t convertIptcDate(const std::string& date, const std::string& time) {
    // The lengths are tested first because allDigits and digitsValue index without a check. The
    // expected form is eight date digits, then six time digits, a sign and four zone digits.
    if (date.size() != 8 || time.size() != 11 || !allDigits(date, 0, 8) || !allDigits(time, 0, 6) ||
        !allDigits(time, 7, 4))
        return 0;
    const int64_t t = utcSeconds(digitsValue(date, 0, 4), digitsValue(date, 4, 2), digitsValue(date, 6, 2),
                                 digitsValue(time, 0, 2), digitsValue(time, 2, 2), digitsValue(time, 4, 2));
    // Must come before the zone correction: -1 with a zone of -0100 would turn into 3599 and pass
    // for a real time.
    if (t == -1)
        return 0;
    const int64_t offset = (int64_t{digitsValue(time, 7, 2)} * 60 + digitsValue(time, 9, 2)) * 60;
    // Local time ahead of UTC is moved back: 030000+0100 is 02:00 UTC. Any sign character other
    // than a minus counts as plus.
    return recordSeconds(time[6] == '-' ? t + offset : t - offset);
}

uint32_t convertXmpTime(const ZonedDateTime& date) {
    const int64_t local = utcSeconds(date.year, date.month, date.day, date.hour, date.minute, date.second);
    if (local == -1)
        return 0;
    const int64_t offset = int64_t{date.tzHour} * 3600 + int64_t{date.tzMinute} * 60;
    // Only the sign of tzSign matters, and 0 drops the offset. A negative sign with tzHour 5 adds
    // 18000 seconds.
    const int64_t sign = date.tzSign > 0 ? 1 : date.tzSign < 0 ? -1 : 0;
    return recordSeconds(local - sign * offset);
}

int32_t convertGpsDMStoXGpsScale(const char* text, char reference) {
    if (text == nullptr || reference == '\0')
        return kNoPosition;
    Scanner scanner(text);
    int32_t degrees = 0;
    int32_t minutes = 0;
    double seconds = 0;
    if (!scanner.Integer(degrees) || !scanner.Literal(':') || !scanner.Integer(minutes) || !scanner.Literal(':') ||
        !scanner.Decimal(seconds))
        return kNoPosition;
    // The sum is formed in double because degrees times 3600 would overflow an int from 596524 on;
    // toPosition then refuses such a value.
    return toPosition(double(minutes) * 60 + double(degrees) * 3600 + seconds, reference);
}

int32_t convertGpsDMinFractionToXGpsScale(const char* text) {
    Scanner scanner(text);
    int32_t degrees = 0;
    double minutes = 0;
    char direction = 0;
    // The letter must directly follow the minutes. "48,30.5N" is 174630 seconds of arc and gives
    // 48508333; in "48,30,15N" the second comma is taken as the letter, which toPosition refuses.
    if (!scanner.Integer(degrees) || !scanner.Literal(',') || !scanner.Decimal(minutes) ||
        !scanner.Character(direction))
        return kNoPosition;
    return toPosition(double(degrees) * 3600 + minutes * 60, direction);
}

std::string joinXmpArrayItems(const std::vector<std::string>& items) {
    std::string joined;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0)
            joined += "; ";
        const std::string& item = items[i];
        // Quoting keeps separators inside an item apart from the "; " between items: Paris, France
        // and sea join as "Paris, France"; sea. An empty item adds nothing but its separator.
        if (!needsQuotes(item)) {
            joined += item;
            continue;
        }
        joined += '"';
        for (char c : item) {
            joined += c;
            // A quote inside a quoted item is doubled, so that it does not read as the closing
            // one.
            if (c == '"')
                joined += '"';
        }
        joined += '"';
    }
    return joined;
}

}  // namespace photometadata
