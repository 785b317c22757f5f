#pragma once
// The list of re-published friend servers that the local web API offers:
// one DaapServer per friend library re-published on this machine.

#include <cstdint>
#include <string>
#include <vector>

#include "VekXmlBinding.h"

class DaapServer : public VekXmlBound<DaapServer> {
public:
    static constexpr const char* kXmlTypeName = "DaapServer";
    template <class Table>
    static void XmlMembers(Table& t) {
        t.Member("name", &DaapServer::name);
        t.Member("host", &DaapServer::host);
        t.Member("port", &DaapServer::port);
    }

    std::string name;  // display name of the friend whose library is offered
    std::string host;  // the address the server listens on
    uint32_t port = 0;
};

class DaapServerList : public VekXmlBound<DaapServerList, VekXml> {
public:
    static constexpr const char* kXmlTypeName = "DaapServerList";
    template <class Table>
    static void XmlMembers(Table& t) {
        t.Member("servers", &DaapServerList::servers);
    }

    DaapServerList() : VekXmlBound("DaapServerList") {}

    VekXmlOwnedPtr<std::vector<DaapServer>> servers;
};
