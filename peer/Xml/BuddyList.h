#pragma once
// The user's buddies, each with the names of the groups it is in. The groups
// "Music", "Photo" and "Video" (exact case) say which media are shared along
// that link; other group names carry no media.

#include <cstdint>
#include <string>
#include <vector>

#include "VekXmlBinding.h"

class Buddy : public VekXmlBound<Buddy> {
public:
    static constexpr const char* kXmlTypeName = "Buddy";
    template <class Table>
    static void XmlMembers(Table& t) {
        t.Member("name", &Buddy::name);
        t.Member("groups", &Buddy::groups);
    }

    std::string name;  // the buddy's screen name
    std::vector<std::string> groups;
};

class BuddyList : public VekXmlBound<BuddyList> {
public:
    static constexpr const char* kXmlTypeName = "BuddyList";
    template <class Table>
    static void XmlMembers(Table& t) {
        t.Member("buddies", &BuddyList::buddies);
    }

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
    int32_t GetMediaTypesHint(const std::string& name) const;

    // Appends every buddy's name, in list order, to `names`.
    void GetNames(std::vector<std::string>& names) const;

    // Replaces `out` with the list's document (root "BuddyList") followed by
    // two line feeds; always true.
    bool Serialize(std::string& out) const;

    std::vector<Buddy> buddies;
};
