// The day the program was built, from the compiler's build-date text, and the
// system's version.

#include "ConfigVersions.h"

#include "ConfigPlatform.h"
#include "VekTrace.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

time_t ConfigVersions::BuildTime() {
    return BuildTimeFromDate(__DATE__);
}

// The text is "Mmm dd yyyy" with a blank before a one-digit day.
time_t ConfigVersions::BuildTimeFromDate(const char* dateText) {
    // Once a day has been kept, later calls return it whatever text they pass; 0 means that
    // nothing has been kept yet.
    if (_buildTime != 0)
        return _buildTime;
    if (dateText == nullptr)
        return 0;
    // The shortest prefix that tells each month from the ones before it.
    static const char* const kMonths[] = {"ja",  "f",   "mar", "ap", "may", "jun",
                                          "jul", "au",  "s",   "o",  "n",   "d"};
    int month = -1;
    // The loop stops at the first prefix that fits, ignoring case: "Mar  2 2010" fails "ja" and
    // "f", then matches "mar" and gives month 2, counted from 0 as tm_mon expects.
    for (int i = 0; i < 12 && month < 0; ++i) {
        if (strncasecmp(dateText, kMonths[i], strlen(kMonths[i])) == 0)
            month = i;
    }
    if (month < 0)
        return 0;
    const char* day = strchr(dateText, ' ');
    if (day == nullptr)
        return 0;
    // Skipping a run of blanks lets one-digit and two-digit days parse alike: in "Mar  2 2010" day
    // ends on the "2" and dayEnd on the blank before the year.
    while (*day == ' ')
        ++day;
    const char* dayEnd = strchr(day, ' ');
    if (dayEnd == nullptr)
        return 0;
    const int dayNumber = atoi(std::string(day, dayEnd).c_str());
    const char* year = dayEnd;
    while (*year == ' ')
        ++year;
    const int yearNumber = atoi(year);
    // atoi gives 0 for text that does not start with a number, so this range check rejects that
    // too.
    if (yearNumber < 2006 || yearNumber > 2030 || dayNumber < 1 || dayNumber > 31)
        return 0;
    tm calendar{};
    // tm counts years from 1900, so 2010 is stored as 110.
    calendar.tm_year = yearNumber - 1900;
    calendar.tm_mon = month;
    calendar.tm_mday = dayNumber;
    calendar.tm_isdst = 0;
    const time_t value = mktime(&calendar);
    if (value == static_cast<time_t>(-1))
        return 0;
    _buildTime = value;
    return value;
}

void ConfigVersions::ReadOsVersion() {
    ConfigPlatform::SystemVersion version;
    int error = 0;
    switch (ConfigPlatform::ReadSystemVersion(version, error)) {
        case ConfigPlatform::VersionPart::None:
            // A system version of 12.3.1 is kept as 1203 with maintenance number 1.
            _osVersion = version.major * 100 + version.minor;
            _osMaintenanceVersion = version.maintenance;
            return;
        case ConfigPlatform::VersionPart::Major:
            VEK_ERROR("Unabled to determine MacOS major version. Error: %d", error);
            break;
        case ConfigPlatform::VersionPart::Minor:
            VEK_ERROR("Unabled to determine MacOS minor version. Error: %d", error);
            break;
        case ConfigPlatform::VersionPart::Maintenance:
            VEK_ERROR("Unabled to determine MacOS maintainance version. Error: %d", error);
            break;
    }
    // Reached when any one part could not be read: both numbers become 0, so a partly read version
    // is not kept.
    _osVersion = 0;
    _osMaintenanceVersion = 0;
}
