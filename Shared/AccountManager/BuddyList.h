#pragma once
// The user's buddies, each with the names of the groups it is in. The groups
// "Music", "Photo" and "Video" (exact case) say which media are shared along
// that link; other group names carry no media. Plain records: the account
// service fills them from the roster, the configuration keeps them, and the
// local web API writes their document (BuddyListXml.h in the XML binding).

#include <cstdint>
#include <string>
#include <vector>

struct Buddy {
    std::string name;  // the buddy's screen name
    std::vector<std::string> groups;
};

class BuddyList {
public:
    // Media-type bits.
    enum : int32_t { kMusic = 1, kPhoto = 2, kVideo = 4 };

    // Which media the buddy `name` makes available, for showing and for
    // deciding whose library to look at: the bits of its "Music", "Photo"
    // and "Video" groups (several buddies of one name add up). A name that
    // is not in the list, or whose buddies have no groups, counts as sharing
    // music; one whose groups are all other names shares nothing.
    //
    // A hint only: because an unknown name gets music, it must never decide
    // what a requester may receive. The serving side decides access from the
    // requester's own groups and grants nothing to a name it does not know.
    int32_t GetMediaTypesHint(const std::string& name) const {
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
                seen = true;
            }
        }
        if (bits != 0)
            return bits;
        return seen ? 0 : kMusic;
    }

    // Appends every buddy's name, in list order, to `names`.
    void GetNames(std::vector<std::string>& names) const {
        for (const Buddy& buddy : buddies)
            names.push_back(buddy.name);
    }

    std::vector<Buddy> buddies;
};
