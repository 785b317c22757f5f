/*
 * Converts a buddy list to and from its XML document through private mirror records, which are all
 * the XML binding sees here. Writing copies each buddy into a mirror and serializes that. Reading
 * parses into a mirror first and hands the entries over afterwards.
 */
#include "BuddyListXml.h"

#include "VekXmlBinding.h"

namespace {

// The records' XML form; the type names are the ones the list always had.
class BuddyXml : public VekXmlBound<BuddyXml> {
public:
    static constexpr const char* kXmlTypeName = "Buddy";
    template <class Table>
    static void XmlMembers(Table& t) {
        t.Member("name", &BuddyXml::name);
        t.Member("groups", &BuddyXml::groups);
    }

    std::string name;
    std::vector<std::string> groups;
};

class BuddyListXml : public VekXmlBound<BuddyListXml> {
public:
    static constexpr const char* kXmlTypeName = "BuddyList";
    template <class Table>
    static void XmlMembers(Table& t) {
        t.Member("buddies", &BuddyListXml::buddies);
    }

    std::vector<BuddyXml> buddies;
};

// The bool only gives the registrations an initializer to run in.
const bool kRegistered = [] {
    VekXmlRegisterType<BuddyXml>();
    VekXmlRegisterType<BuddyListXml>();
    return true;
}();

}  // namespace

bool SerializeBuddyList(const BuddyList& list, std::string& out) {
    BuddyListXml document;
    document.buddies.reserve(list.buddies.size());
    // Copies, because the caller's list is const and must stay intact.
    for (const Buddy& buddy : list.buddies) {
        BuddyXml element;
        element.name = buddy.name;
        element.groups = buddy.groups;
        document.buddies.push_back(std::move(element));
    }
    std::string text;
    VekXmlWriteDocument(document, "BuddyList", text, 0);
    text += "\n\n";
    out = std::move(text);
    return true;
}

bool ReadBuddyList(const char* bytes, size_t length, BuddyList& list) {
    BuddyListXml document;
    // A failed parse leaves `list` as it was, since only the local record has been filled.
    if (!VekXmlReadDocument(bytes, length, "BuddyList", document, 0))
        return false;
    list.buddies.clear();
    // The local document is discarded afterwards, so its strings can be moved; order and duplicate
    // names are kept.
    for (BuddyXml& element : document.buddies)
        list.buddies.push_back({std::move(element.name), std::move(element.groups)});
    return true;
}
