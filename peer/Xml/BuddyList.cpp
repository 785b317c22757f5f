/*
 * Answers queries over the buddy list and writes it as XML, registering both record types during
 * static initialization.
 */
#include "BuddyList.h"

namespace {

const bool kRegistered = [] {
    VekXmlRegisterType<Buddy>();
    VekXmlRegisterType<BuddyList>();
    return true;
}();

}  // namespace

int32_t BuddyList::GetMediaTypesHint(const std::string& name) const {
    int32_t bits = 0;
    bool seen = false;
    for (const Buddy& buddy : buddies) {
        if (buddy.name != name)
            continue;
        for (const std::string& group : buddy.groups) {
            if (group == "Music")
                bits |= kMusic;
            else if (group == "Photo")
                bits |= kPhoto;
            else if (group == "Video")
                bits |= kVideo;
            // Set only inside the group loop, so a buddy without groups falls through to kMusic
            // like an unknown name, while one with only "Work" returns 0.
            seen = true;
        }
    }
    if (bits != 0)
        return bits;
    return seen ? 0 : kMusic;
}

void BuddyList::GetNames(std::vector<std::string>& names) const {
    for (const Buddy& buddy : buddies)
        names.push_back(buddy.name);
}

bool BuddyList::Serialize(std::string& out) const {
    // Built apart, then moved, so earlier contents of `out` are replaced, not appended to.
    std::string document;
    VekXmlWriteDocument(*this, "BuddyList", document, 0);
    document += "\n\n";
    out = std::move(document);
    return true;
}
