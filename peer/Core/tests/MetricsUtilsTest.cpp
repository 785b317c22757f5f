// The usage report's values in the preference store and the report's
// property list, on a configuration started like the application's.

#include "MetricsUtils.h"
#include "TestConfig.h"

#include <gtest/gtest.h>

#include <ctime>

namespace {

// Order and duplicates are kept, so a single comparison with a literal list checks which
// properties are present, their sequence, and that nothing extra was added.
std::vector<std::string> names(const std::vector<Property>& list) {
    std::vector<std::string> out;
    for (const Property& property : list)
        out.push_back(property.name);
    return out;
}

// The result refers into the caller's list, which must therefore outlive it. A missing name
// records a failure and yields an empty property; that one is static because the reference has to
// stay valid after the return.
const Property& find(const std::vector<Property>& list, const std::string& name) {
    for (const Property& property : list)
        if (property.name == name)
            return property;
    static const Property none;
    ADD_FAILURE() << "no property " << name;
    return none;
}

class MetricsUtilsTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, and the zero times expected when nothing was
    // recorded rely on the configuration starting without earlier values.
    ScopedTestConfig _test;
};

TEST_F(MetricsUtilsTest, WithNoPlayerRecordedTheReportHasFiveProperties) {
    const std::vector<Property> list = MetricsUtils::GetAllMetrics();
    EXPECT_EQ(names(list),
              (std::vector<std::string>{"os_name", "os_major_version", "os_minor_version",
                                        "last_played_time", "last_served_time"}));
    EXPECT_EQ(find(list, "os_name").type, STRING);
    EXPECT_EQ(find(list, "os_name").strValue, "Linux");
    EXPECT_EQ(find(list, "os_major_version").type, NUMBER);
    // The versions are compared with the configuration's own answer, not with literals, so the
    // test does not depend on the machine's release.
    EXPECT_EQ(find(list, "os_major_version").numValue, TheConfig->Versions().GetOsVersion());
    EXPECT_EQ(find(list, "os_minor_version").numValue,
              TheConfig->Versions().GetOsMaintenanceVersion());
    // A time that was never recorded is still reported, as 0, whereas a missing player text drops
    // its property from the list.
    EXPECT_EQ(find(list, "last_played_time").numValue, 0);
    EXPECT_EQ(find(list, "last_served_time").numValue, 0);
    for (const Property& property : list)
        if (property.type == NUMBER) {
            EXPECT_TRUE(property.strValue.empty()) << property.name;
        }
}

TEST_F(MetricsUtilsTest, WithAPlayerTheReportHasSevenPropertiesInOrder) {
    // The clock may tick during the calls, so the recorded times are checked against a range from
    // before to after instead of one exact second.
    const int32_t before = static_cast<int32_t>(time(nullptr));
    MetricsUtils::SetLastPlayedTime();
    MetricsUtils::SetLastServedTime();
    const int32_t after = static_cast<int32_t>(time(nullptr));
    MetricsUtils::SetPlayer("Rhythmbox");
    MetricsUtils::SetPlayerUserAgent("Rhythmbox/3.4.6\r");
    const std::vector<Property> list = MetricsUtils::GetAllMetrics();
    EXPECT_EQ(names(list),
              (std::vector<std::string>{"os_name", "os_major_version", "os_minor_version",
                                        "last_played_time", "last_served_time", "player_name",
                                        "player_user_agent"}));
    for (const char* time : {"last_played_time", "last_served_time"}) {
        EXPECT_GE(find(list, time).numValue, before) << time;
        EXPECT_LE(find(list, time).numValue, after) << time;
    }
    EXPECT_EQ(find(list, "player_name").type, STRING);
    EXPECT_EQ(find(list, "player_name").strValue, "Rhythmbox");
    EXPECT_EQ(find(list, "player_user_agent").strValue, "Rhythmbox/3.4.6");
    EXPECT_EQ(find(list, "player_user_agent").numValue, 0);
}

// A play within a minute of the recorded one keeps the recorded time (each
// store rewrites the configuration file while the player waits); an older
// one, or one recorded in the future, is replaced.
TEST_F(MetricsUtilsTest, ThePlayTimeMovesAtMostOnceAMinute) {
    // The age is in seconds before now; a negative one puts the stored time in the future.
    struct Row {
        int32_t storedAgo;
        bool replaced;
    };
    // With 30 the stored time is half a minute old and stays; with 120 it is replaced. With -600
    // the elapsed time is negative, so a bare test for less than 60 would wrongly keep it. No row
    // sits at 60, where a clock tick between storing and calling could change the outcome.
    const Row rows[] = {{0, false}, {30, false}, {120, true}, {3600, true}, {-600, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.storedAgo);
        const int32_t stored = static_cast<int32_t>(time(nullptr)) - row.storedAgo;
        ASSERT_TRUE(TheConfig->SetLastPlayedTime(stored));
        const int32_t before = static_cast<int32_t>(time(nullptr));
        MetricsUtils::SetLastPlayedTime();
        const int32_t after = static_cast<int32_t>(time(nullptr));
        const int32_t now = TheConfig->GetLastPlayedTime();
        if (row.replaced) {
            EXPECT_GE(now, before);
            EXPECT_LE(now, after);
        } else {
            // For an age of 0 a rewrite within the same second would look the same as a kept
            // value; the row with 30 is the one that tells them apart.
            EXPECT_EQ(now, stored);
        }
    }
}

TEST_F(MetricsUtilsTest, UserAgentTable) {
    struct Row {
        const char* given;
        const char* stored;
    };
    // The rows run in order on one configuration and build on each other: the second and third
    // expect the text stored by the first. A lone carriage return is not an empty input, so it
    // does overwrite the stored text, with an empty one.
    const Row rows[] = {
        {"VLC/3.0.18 LibVLC/3.0.18\r", "VLC/3.0.18 LibVLC/3.0.18"},
        {"", "VLC/3.0.18 LibVLC/3.0.18"},  // an empty one leaves the stored one
        {nullptr, "VLC/3.0.18 LibVLC/3.0.18"},
        {"mpv 0.35", "mpv 0.35"},
        {"two\r\r", "two\r"},  // only the one carriage return that ends a header line
        {"\r", ""},
        {"a\rb", "a\rb"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.given ? row.given : "(none)");
        MetricsUtils::SetPlayerUserAgent(row.given);
        // A new string for each row keeps the previous row's text from passing as this row's
        // result.
        VekUtf8String stored;
        TheConfig->GetPlayerUserAgent(stored);
        EXPECT_EQ(stored.ToStdString(), row.stored);
    }
}

TEST_F(MetricsUtilsTest, SetAppendsNumbersAlwaysAndTextsOnlyWhenNotEmpty) {
    std::vector<Property> list;
    MetricsUtils::Set(list, "n", -7);
    MetricsUtils::Set(list, "empty", "");
    // The cast hands over a null pointer typed as text, which must be skipped just like the empty
    // string above.
    MetricsUtils::Set(list, "none", static_cast<const char*>(nullptr));
    MetricsUtils::Set(list, "t", "x");
    // This has to be fatal, because the checks below index the first two entries.
    ASSERT_EQ(names(list), (std::vector<std::string>{"n", "t"}));
    EXPECT_EQ(list[0].type, NUMBER);
    EXPECT_EQ(list[0].numValue, -7);
    EXPECT_EQ(list[1].type, STRING);
    EXPECT_EQ(list[1].strValue, "x");
}

}  // namespace
