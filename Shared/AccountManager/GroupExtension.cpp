/*
 * Converts the list of friends and their share groups to and from the element a presence carries.
 * The tag constructor fills the list from a received element and tag() writes the same layout
 * back, so the two must change together.
 */
#include "GroupExtension.h"

#include <gloox/tag.h>

namespace gloox {

const std::string XMLNS_X_HALVANEMEDIA = "http://xmpp.halvane-media.invalid/groups";

GroupExtension::GroupExtension(const std::vector<User>& users)
    : StanzaExtension(kExtHalvaneGroups), _users(users) {
    m_valid = true;
}

GroupExtension::GroupExtension(const Tag* tag) : StanzaExtension(kExtHalvaneGroups) {
    // Set before the checks, so a null or foreign element still gives a valid extension, just with
    // no users.
    m_valid = true;
    if (!tag || tag->name() != "x" || tag->xmlns() != XMLNS_X_HALVANEMEDIA)
        return;
    // A misplaced child ends the list: whatever follows it is not read.
    for (const Tag* users : tag->children()) {
        if (users->name() != "users")
            break;
        User user;
        for (const Tag* child : users->children()) {
            if (child->name() == "name")
                user.name = child->cdata();
            else if (child->name() == "groups")
                user.groups.push_back(child->cdata());
        }
        _users.push_back(std::move(user));
    }
}

const std::string& GroupExtension::filterString() const {
    static const std::string filter = "/presence/x[@xmlns='" + XMLNS_X_HALVANEMEDIA + "']";
    return filter;
}

Tag* GroupExtension::tag() const {
    Tag* x = new Tag("x");
    x->setXmlns(XMLNS_X_HALVANEMEDIA);
    for (const User& user : _users) {
        // Passing the parent hands the new element to it, so deleting the returned root frees the
        // whole tree.
        Tag* users = new Tag(x, "users");
        new Tag(users, "name", user.name);
        for (const std::string& group : user.groups)
            new Tag(users, "groups", group);
    }
    return x;
}

}  // namespace gloox
