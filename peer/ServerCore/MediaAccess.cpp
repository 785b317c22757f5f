#include "MediaAccess.h"

#include "BuddyList.h"

#include <algorithm>

uint32_t AllowedMediaTypes(const std::string& asker, uint32_t requested, bool askerIsOwnAccount,
                           const BuddyList& buddies) {
    if (asker.empty())
        return 0;
    if (askerIsOwnAccount)
        return requested;
    const auto buddy = std::find_if(buddies.buddies.begin(), buddies.buddies.end(),
                                    [&](const Buddy& b) { return b.name == asker; });
    // A friend whose shares were all taken back keeps no library, unlike
    // the music that unknown names get for display.
    if (buddy == buddies.buddies.end() || buddy->groups.empty() || buddy->groups.front().empty())
        return 0;
    static const struct {
        const char* group;
        uint32_t bit;
    } kGroups[] = {{"Music", BuddyList::kMusic}, {"Photo", BuddyList::kPhoto}};
    uint32_t allowed = 0;
    for (const std::string& group : buddy->groups)
        for (const auto& g : kGroups)
            if (group == g.group)
                allowed |= g.bit & requested;
    return allowed;
}
