#pragma once
// The groups extension carried by the user's presence: every friend of the
// user with the share groups ("Music", "Photo", "Video") granted to that
// friend. A receiver reads only its own entry.
//
//   <x xmlns=XMLNS_X_HALVANEMEDIA>
//     <users><name>friend</name><groups>Music</groups>...</users>...
//   </x>
//
// Made known to the library with ClientBase::registerStanzaExtension; the
// library then attaches a parsed copy to every presence that carries it.

#include <gloox/stanzaextension.h>

#include <string>
#include <vector>

namespace gloox {

class Tag;

// The namespace of the extension: the service's own, the same in every copy
// of the program.
extern const std::string XMLNS_X_HALVANEMEDIA;

// The extension's type code, above the library's own codes.
constexpr int kExtHalvaneGroups = ExtUser + 1;

struct User {
    std::string name;                 // a friend's screen name
    std::vector<std::string> groups;  // the share groups granted to that friend
};

class GroupExtension : public StanzaExtension {
public:
    explicit GroupExtension(const std::vector<User>& users = {});
    // Reads a received element; anything malformed gives fewer users, never
    // an error.
    explicit GroupExtension(const Tag* tag);
    ~GroupExtension() override = default;

    const std::vector<User>& users() const { return _users; }

    const std::string& filterString() const override;
    StanzaExtension* newInstance(const Tag* tag) const override { return new GroupExtension(tag); }
    // The caller owns the element.
    Tag* tag() const override;
    StanzaExtension* clone() const override { return new GroupExtension(*this); }

private:
    std::vector<User> _users;
};

}  // namespace gloox
