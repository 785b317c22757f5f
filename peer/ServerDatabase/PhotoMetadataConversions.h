#pragma once
// The text conversions of the photo parser: metadata dates to seconds since
// 1970, GPS texts to positions in millionths of a degree, and XMP array items
// joined into one text. Every number is read with its range checked, so no
// text, however malformed, makes a conversion overflow.

#include <cstdint>
#include <string>
#include <vector>

namespace photometadata {

// No position.
constexpr int32_t kNoPosition = -1;

// An EXIF date "year:month:day hours:minutes:seconds" as local time of the
// computer, daylight-saving time off; 0 without six numbers.
uint32_t convertLocalStrTime(const char* text);

// An IPTC date (YYYYMMDD) with its time (HHMMSS, a sign and HHMM); 0 unless
// both have exactly that length and their digits. Any zone sign other than
// '-' counts as '+'.
uint32_t convertIptcDate(const std::string& date, const std::string& time);

// A GPS date "year:month:day" and time "hours:minutes:seconds" as UTC; 0
// without three numbers in each.
uint32_t convertGpsDateTime(const char* date, const char* time);

// "year:month:day hours:minutes:seconds" as UTC; 0 without six numbers.
uint32_t convertUtcStrTime(const char* text);

// A date with its zone as the XMP toolkit gives it (tzSign -1 west, 0 UTC,
// +1 east), moved to UTC; 0 outside the seconds a record holds.
struct ZonedDateTime {
    int32_t year, month, day, hour, minute, second;
    int32_t tzSign, tzHour, tzMinute;
};
uint32_t convertXmpTime(const ZonedDateTime& date);

// "degrees:minutes:seconds" (seconds may have a fraction) with its reference
// letter: N and E positive, S and W negative; kNoPosition for anything else
// or a result outside ±180 degrees.
int32_t convertGpsDMStoXGpsScale(const char* text, char reference);

// An XMP coordinate "degrees,decimal-minutes" followed by its direction
// letter; kNoPosition as above.
int32_t convertGpsDMinFractionToXGpsScale(const char* text);

// The XMP toolkit's catenation of array items: joined with "; ", an item that
// holds a separator (semicolon, comma, control character, two spaces in a
// row) placed between double quotes with its own double quotes doubled.
std::string joinXmpArrayItems(const std::vector<std::string>& items);

}  // namespace photometadata
