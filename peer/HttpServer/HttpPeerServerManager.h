#pragma once
// The manager of the per-friend media servers that re-publish friends'
// libraries on this computer, as far as the friends' catalogue cache asks
// it: the list of the DAAP servers it runs.

#include "DaapServerList.h"

class HttpPeerServerManager {
public:
    HttpPeerServerManager() = default;
    virtual ~HttpPeerServerManager() = default;
    HttpPeerServerManager(const HttpPeerServerManager&) = delete;
    HttpPeerServerManager& operator=(const HttpPeerServerManager&) = delete;

    // A new list of the re-published DAAP servers (friend display name,
    // host, port); the caller owns it. No server runs yet: the list is empty.
    virtual DaapServerList* GetDaapServerList() {
        auto* list = new DaapServerList();
        list->servers.emplace();
        return list;
    }
};
