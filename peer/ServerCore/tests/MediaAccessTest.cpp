// Who may see which media kinds: the one rule behind catalogue and file
// answers.

#include "BuddyList.h"
#include "MediaAccess.h"

#include <gtest/gtest.h>

namespace {

// Keeps the groups in the order given, which matters to the "emptyfirst" row.
Buddy Friend(const char* name, std::vector<std::string> groups) {
    Buddy buddy;
    buddy.name = name;
    buddy.groups = std::move(groups);
    return buddy;
}

TEST(MediaAccess, TableOfAskers) {
    BuddyList list;
    list.buddies = {Friend("photos", {"Photo"}),       Friend("both", {"Music", "Photo"}),
                    Friend("nogroups", {}),            Friend("emptyfirst", {"", "Music"}),
                    Friend("video", {"Video"}),        Friend("music", {"Friends", "Music"})};
    // Bit 1 is music and bit 2 photo: "photos" asking for 3 gets 2, and asking for 1 gets 0. An
    // empty first group yields 0 although "Music" follows it, while "Friends" in front does no
    // harm. An own asker needs no list entry and gets even 7 back whole, but an empty name gets 0
    // even then.
    const struct {
        const char* asker;
        uint32_t requested;
        bool own;
        uint32_t allowed;
    } cases[] = {
        {"stranger", 3, false, 0}, {"photos", 3, false, 2},   {"photos", 1, false, 0},
        {"both", 3, false, 3},     {"both", 2, false, 2},     {"nogroups", 3, false, 0},
        {"emptyfirst", 3, false, 0}, {"video", 7, false, 0}, {"music", 3, false, 1},
        {"Music", 3, false, 0},    // names are exact
        {"me", 7, true, 7},        {"me", 2, true, 2},        {"", 3, false, 0},
        {"", 3, true, 0},
    };
    // EXPECT, not ASSERT, so one failing row doesn't hide the rest.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.asker) + " asking " + std::to_string(c.requested));
        EXPECT_EQ(AllowedMediaTypes(c.asker, c.requested, c.own, list), c.allowed);
    }
}

}  // namespace
