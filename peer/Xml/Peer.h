#pragma once
// Who a peer is: the account's screen name and the location, the name of the
// computer as friends see it. One account may run peers at several locations.

#include <string>

#include "VekXmlBinding.h"

class Peer : public VekXmlBound<Peer> {
public:
    static constexpr const char* kXmlTypeName = "Peer";
    template <class Table>
    static void XmlMembers(Table& t) {
        t.Member("screenName", &Peer::screenName);
        t.Member("location", &Peer::location);
    }

    Peer() = default;
    Peer(const char* screenName, const char* location)
        : screenName(screenName != nullptr ? screenName : ""),
          location(location != nullptr ? location : "") {}

    std::string screenName;
    std::string location;
};
