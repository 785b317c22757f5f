#pragma once
// The metrics report a peer sends to the connection server: named values,
// each a number or a text.

#include <cstdint>
#include <string>
#include <vector>

#include "Peer.h"
#include "VekXmlBinding.h"

enum PropertyType : int32_t { STRING = 0, NUMBER = 1 };
inline VekXmlEnumTable VekXmlEnumTableOf(PropertyType) {
    static const VekXmlEnumRow rows[] = {{0, "STRING"}, {1, "NUMBER"}, {0, nullptr}};
    return {"PropertyType", rows};
}

// One reported value: a NUMBER in numValue (strValue empty) or a STRING in
// strValue (numValue 0).
class Property : public VekXmlBound<Property> {
public:
    static constexpr const char* kXmlTypeName = "Property";
    template <class Table>
    static void XmlMembers(Table& t) {
        t.Member("name", &Property::name);
        t.Member("str-value", &Property::strValue);
        t.Member("num-value", &Property::numValue);
        t.Member("type", &Property::type);
    }

    std::string name;
    std::string strValue;
    int32_t numValue = 0;
    PropertyType type = STRING;
};

// Carries the account password: never traced or printed.
class XmlCommandReport : public VekXmlBound<XmlCommandReport, VekXml> {
public:
    static constexpr const char* kXmlTypeName = "XmlCommandReport";
    template <class Table>
    static void XmlMembers(Table& t) {
        t.Member("peer", &XmlCommandReport::peer);
        t.Member("password", &XmlCommandReport::password);
        t.Member("metrics", &XmlCommandReport::metrics);
    }

    XmlCommandReport() : VekXmlBound("XmlCommandReport") {}

    Peer peer;  // the reporting peer
    std::string password;
    VekXmlOwnedPtr<std::vector<Property>> metrics;
};
