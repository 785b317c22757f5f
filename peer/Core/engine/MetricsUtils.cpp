/*
 * Records playing and serving in the preference store and reads the values back as the property
 * list of the usage report. The setters for play time, player name and user agent first compare
 * with what is stored, to spare a write to the configuration file. TheConfig must exist before any
 * of the calls that store or collect values.
 */
#include "MetricsUtils.h"

#include "ConfigManager.h"
#include "VekString.h"

#include <cstring>
#include <ctime>
#include <string>

namespace {

int32_t now() { return static_cast<int32_t>(time(nullptr)); }

// Every stored preference rewrites and syncs the configuration file, and a
// player's answer waits for the values its play records: a value already
// stored is not stored again, and the play time, read twice a day by the
// usage report, moves at most once a minute.
constexpr int32_t kLastPlayedResolution = 60;

bool storedText(void (ConfigManager::*get)(VekUtf8String&) const, const std::string& text) {
    VekUtf8String stored;
    (TheConfig->*get)(stored);
    return stored.ToStdString() == text;
}

}  // namespace

void MetricsUtils::SetLastPlayedTime() {
    const int32_t at = now();
    const int32_t stored = TheConfig->GetLastPlayedTime();
    // With 1000 stored, a play at 1059 is skipped and one at 1060 is stored. A stored time of 0,
    // or one in the future after the clock was set back, is always replaced.
    if (stored != 0 && stored <= at && at - stored < kLastPlayedResolution)
        return;
    TheConfig->SetLastPlayedTime(at);
}

void MetricsUtils::SetLastServedTime() { TheConfig->SetLastServedTime(now()); }

void MetricsUtils::SetPlayer(const char* name) {
    // The null test must come first, since a std::string cannot be built from a null pointer.
    if (name && storedText(&ConfigManager::GetPlayerName, name))
        return;
    TheConfig->SetPlayerName(VekUtf8String(name));
}

void MetricsUtils::SetPlayerUserAgent(const char* userAgent) {
    if (userAgent == nullptr || *userAgent == '\0')
        return;
    std::string text(userAgent);
    // The early return above ensures the text is not empty, which back() requires.
    if (text.back() == '\r')
        text.pop_back();
    if (storedText(&ConfigManager::GetPlayerUserAgent, text))
        return;
    TheConfig->SetPlayerUserAgent(VekUtf8String(text));
}

// Numbers are appended even when 0, so a user who never played is reported with last_played_time
// 0.
void MetricsUtils::Set(std::vector<Property>& list, const char* name, int value) {
    Property property;
    property.name = name;
    property.numValue = value;
    property.type = NUMBER;
    list.push_back(property);
}

void MetricsUtils::Set(std::vector<Property>& list, const char* name, const char* text) {
    if (text == nullptr || *text == '\0')
        return;
    Property property;
    property.name = name;
    property.strValue = text;
    property.type = STRING;
    list.push_back(property);
}

std::vector<Property> MetricsUtils::GetAllMetrics() {
    std::vector<Property> list;
    VekUtf8String playerName;
    VekUtf8String userAgent;
    TheConfig->GetPlayerName(playerName);
    TheConfig->GetPlayerUserAgent(userAgent);
    Set(list, "os_name", kOsName);
    Set(list, "os_major_version", TheConfig->Versions().GetOsVersion());
    Set(list, "os_minor_version", TheConfig->Versions().GetOsMaintenanceVersion());
    Set(list, "os_ext_version", TheConfig->Versions().GetOsExtVersion().c_str());
    Set(list, "last_played_time", TheConfig->GetLastPlayedTime());
    Set(list, "last_served_time", TheConfig->GetLastServedTime());
    Set(list, "player_name", playerName.c_str());
    Set(list, "player_user_agent", userAgent.c_str());
    return list;
}
