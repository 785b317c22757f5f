#pragma once
// What the friends' catalogue cache asks of the manager of the per-friend
// media servers (a later folder implements it): the list of the DAAP
// servers it runs. Without a manager the list is empty.

#include "DaapServerList.h"

class DaapServerListSource {
public:
    DaapServerListSource() = default;
    virtual ~DaapServerListSource() = default;
    DaapServerListSource(const DaapServerListSource&) = delete;
    DaapServerListSource& operator=(const DaapServerListSource&) = delete;

    // A new list of the re-published DAAP servers (friend display name,
    // host, port); the caller owns it.
    virtual DaapServerList* GetDaapServerList() {
        auto* list = new DaapServerList();
        list->servers.emplace();
        return list;
    }
};
