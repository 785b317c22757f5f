#pragma once
// What both peer processes of the two-peer test share: a private home (the
// configuration and its preference store live there, never in the real
// user's), the configuration itself, the rendezvous the test hands out in
// place of the connection server, and the counts a peer reports when it
// stops (trace texts, threads still running).

#include "BuddyList.h"
#include "ConfigManager.h"
#include "PeerRendezVous.h"
#include "TraceCapture.h"
#include "XFile.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace twopeers {

// The two peers of the test: alice shares, bob fetches.
extern const Peer kServingPeer;
extern const Peer kRequestingPeer;

// Points HOME and the XDG folders below `folder` (made as needed) and the
// session bus at nothing, before anything reads them.
void UsePrivateHome(const std::string& folder);

// A configuration with the preference store of that home, held in TheConfig
// until the returned object goes; null when it cannot start.
std::unique_ptr<ConfigManager> StartConfig(const Peer& self, const std::string& databaseFolder);

// A buddy list of one: that peer in those share groups.
BuddyList OneBuddy(const Peer& who, std::vector<std::string> groups);

// How the test tells a peer to meet the other: the relay (a UDP port, or a
// TCP pairing relay port and token) and the link's session key.
struct LinkOrder {
    bool tcp = false;
    uint16_t relayPort = 0;
    std::string token;
    std::string key;
    // "udp PORT KEY" or "tcp PORT TOKEN KEY".
    bool Parse(const std::vector<std::string>& words);
};

// The rendezvous as the connection server would announce it to this role,
// with the socket it lends made and (for TCP) paired at the relay; null, with
// `error`, when the socket cannot be made.
std::unique_ptr<PeerRendezVous> MakeRendezVous(bool serverRole, const LinkOrder& order, std::string& error);

// The threads of this process.
int RunningThreads();

// Counts the traced records that contain each of the texts, from now on,
// and writes every record to standard error.
class TraceCounts {
public:
    explicit TraceCounts(std::vector<std::string> texts);
    uint64_t Count(size_t index) const { return _counts[index]; }

private:
    const std::vector<std::string> _texts;
    std::unique_ptr<std::atomic<uint64_t>[]> _counts;
    TraceCapture _capture;
};

// A catalogue record as both peers write it for the test to compare: its id
// on a line, then its document.
std::string RecordText(const XFile& file);

}  // namespace twopeers
