#pragma once
// What the usage report tells the service: when the user last played a
// friend's media, when this computer last served a friend, which player was
// used, and what system the program runs on. The values live in the
// preference store (TheConfig) and survive restarts.

#include "XmlCommandReport.h"

#include <string>
#include <vector>

class MetricsUtils {
public:
    // The platform the usage report names.
    static constexpr const char* kOsName = "Linux";

    // Store the current time (seconds since the epoch).
    static void SetLastPlayedTime();
    static void SetLastServedTime();
    static void SetPlayer(const char* name);
    // Nothing for none or an empty text; one trailing carriage return (the
    // end of a header line) is dropped.
    static void SetPlayerUserAgent(const char* userAgent);

    // Appends a number property, or a text property unless the text is none
    // or empty.
    static void Set(std::vector<Property>& list, const char* name, int value);
    static void Set(std::vector<Property>& list, const char* name, const char* text);

    // The report's properties in their fixed order: os_name,
    // os_major_version, os_minor_version, os_ext_version, last_played_time,
    // last_served_time, player_name, player_user_agent (empty texts left out).
    static std::vector<Property> GetAllMetrics();
};
