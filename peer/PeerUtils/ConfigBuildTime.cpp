// The day the program was built, from the compiler's build-date text.

#include "ConfigManager.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

time_t ConfigManager::BuildTime() {
    return BuildTimeFromDate(__DATE__);
}

// The text is "Mmm dd yyyy" with a blank before a one-digit day.
time_t ConfigManager::BuildTimeFromDate(const char* dateText) {
    if (_buildTime != 0)
        return _buildTime;
    if (dateText == nullptr)
        return 0;
    // The shortest prefix that tells each month from the ones before it.
    static const char* const kMonths[] = {"ja",  "f",   "mar", "ap", "may", "jun",
                                          "jul", "au",  "s",   "o",  "n",   "d"};
    int month = -1;
    for (int i = 0; i < 12 && month < 0; ++i) {
        if (strncasecmp(dateText, kMonths[i], strlen(kMonths[i])) == 0)
            month = i;
    }
    if (month < 0)
        return 0;
    const char* day = strchr(dateText, ' ');
    if (day == nullptr)
        return 0;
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
    if (yearNumber < 2006 || yearNumber > 2030 || dayNumber < 1 || dayNumber > 31)
        return 0;
    tm calendar{};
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
