#pragma once
// The stand-in's inner records, shared by its source files only.

#include <chrono>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <vector>

#include "ConnectionServer.h"
#include "XmlCommand.h"
#include "XmlSerialize.h"

// One accept connection waiting for a friend.
struct ConnectionServer::Registration {
    std::shared_ptr<TlsLink> link;
    std::unique_ptr<XmlCommand> accept;
    bool claimed = false;    // a connect took it
    bool withdrawn = false;  // its peer closed or spoke again
    bool done = false;       // the pairing that took it has ended
};

// What the list tells about one peer: its latest accept and whether it is
// still registered.
struct ConnectionServer::PeerRecord {
    Peer peer;
    std::vector<std::string> buddies;
    PeerState state;
    int active = 0;
    std::chrono::steady_clock::time_point lastSeen;
};

struct ConnectionServer::Probe {
    sockaddr_in source{};
    uint64_t count = 0;
};

namespace ConnectionServerDetail {

constexpr unsigned long kMaxMessage = 4096;
constexpr unsigned long kWriteTimeoutMs = 30000;

inline std::string PeerKey(const Peer& peer) { return peer.screenName + "\n" + peer.location; }

inline bool Contains(const std::vector<std::string>& names, const std::string& name) {
    for (const auto& entry : names)
        if (entry == name)
            return true;
    return false;
}

// The compressed bytes of a record (empty when it cannot be written).
template <class T>
std::string Encode(T& record) {
    VekXmlEncoded encoded{nullptr, 0, true};
    if (!XmlSerialize(record, encoded, 0))
        return std::string();
    std::string bytes(encoded.data, encoded.length);
    delete[] encoded.data;
    return bytes;
}

// The record in `bytes`, or null.
template <class T>
std::unique_ptr<T> Decode(const std::string& bytes) {
    T* record = nullptr;
    XmlAllocateAndDeserialize(bytes.data(), bytes.size(), &record, 0);
    return std::unique_ptr<T>(record);
}

std::string DescribePeer(const Peer& peer);

}  // namespace ConnectionServerDetail
