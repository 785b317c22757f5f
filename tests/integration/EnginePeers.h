#pragma once
// The two peers as the engine runs them, each in its process, meeting
// through the connection-server stand-in the test runs on 127.0.0.1:
//  - the registering peer (alice) runs the real serving side, whose file
//    server shares one music folder and whose registrations wait at the
//    stand-in for a friend's rendezvous;
//  - the linking peer (bob) runs the real client side: the list loop asks
//    the stand-in for the online friends, the catalogue cache's own passes
//    ask for alice's deltas and its content cache for her files, each through
//    the friend link (ClientProcessor) the manager makes for her.
// Both read the engine's configuration file written into their home, with
// the stand-in's ports and authority.

#include "AccountManager.h"
#include "DesktopSession.h"
#include "PeerProcess.h"

#include <memory>
#include <string>
#include <vector>

class ClientProcessorManager;
class ServerProcessor;

namespace twopeers {

// engine TCP-PORT UDP-PORT CA-FILE PASSWORD: the engine's configuration
// (PeerInit) for `self`, befriending `other` in the share groups `groups`.
// The password lives in the Secret Service of a session the peer starts
// (`session`), inside its home.
std::string StartEngineConfig(const std::string& home, const Peer& self, const Peer& other,
                              const std::vector<std::string>& groups, const std::vector<std::string>& words,
                              std::unique_ptr<DesktopSession>& session);

class RegisteringPeer {
public:
    explicit RegisteringPeer(const std::string& home);
    ~RegisteringPeer();

    std::string Engine(const std::vector<std::string>& words);
    // share FOLDER: the serving side shares the music in FOLDER.
    std::string Share(const std::vector<std::string>& words);
    // OK REVISION MUSIC-FILES DATABASE
    std::string State();
    // Ends this process at once when the serving side starts sending a file.
    std::string DieWhenSending();
    void Stop();

private:
    const std::string _home;
    std::unique_ptr<DesktopSession> _session;
    bool _configured = false;
    std::unique_ptr<ServerProcessor> _server;
    std::unique_ptr<TraceCapture> _tripwire;
};

class LinkingPeer {
public:
    explicit LinkingPeer(const std::string& home);
    ~LinkingPeer();

    std::string Engine(const std::vector<std::string>& words);
    // Starts the client side.
    std::string Open();
    // OK REVISION: the catalogue's revision of alice (-1: not listed yet).
    std::string State();
    // fetch ID OUT: plays alice's music file ID as stored into OUT; OK BYTES READ-ERROR.
    std::string Fetch(const std::vector<std::string>& words);
    // queue ID...: the same, into memory, without waiting; OK.
    std::string Queue(const std::vector<std::string>& words);
    // OK ENDED ERRORS: how many queued plays ended, and with an error.
    std::string Queued();
    // OK ALIVE: friend links with a live connection.
    std::string Alive();
    // The network changed: every link goes.
    std::string Refresh();
    // OK PENDING: friend links the manager holds.
    std::string Links();
    void Stop();

private:
    struct Play;
    std::shared_ptr<Play> startPlay(uint32_t id, std::string& error);
    uint32_t friendId();

    const std::string _home;
    std::unique_ptr<DesktopSession> _session;
    bool _configured = false;
    std::unique_ptr<AccountManager> _account;
    std::unique_ptr<ClientProcessorManager> _manager;
    std::vector<std::shared_ptr<Play>> _queued;
};

}  // namespace twopeers
