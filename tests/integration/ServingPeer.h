#pragma once
// The sharing peer of the two-peer test: its file server imports a music
// library file and a photo library (database form) into the local media
// database, and one friend's link is answered by the serving side as the
// engine will run it (the connection processor with its stream threads,
// each request through StreamProcessing: catalogue deltas by the friend's
// media mask, files only when they are live and of a kind the friend may
// see). The only stand-ins are the rendezvous values the test hands over and
// the buddy list, set from the test's groups.

#include "PeerProcess.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>

class FileServer;
class ServerConnectionProcessor;

namespace twopeers {

class ServingPeer {
public:
    explicit ServingPeer(const std::string& home);
    ~ServingPeer();

    // Each answers the command's reply line.
    std::string Share(const std::vector<std::string>& words);
    std::string Meet(const std::vector<std::string>& words);
    std::string WaitLinked();
    std::string State();
    std::string DumpFiles(const std::string& path);
    // Shuts the link, then the file server, down; the configuration goes last.
    void Stop();

    // The serving traces counted: file requests answered, refused,
    // catalogue requests, and broken expectations.
    static const std::vector<std::string> kCountedTexts;
    enum Counted { kServed, kRefused, kCatalogue, kAssertions };

private:
    const std::string _home;
    std::unique_ptr<ConfigManager> _config;
    std::unique_ptr<FileServer> _server;
    std::unique_ptr<ServerConnectionProcessor> _link;
    std::thread _meeting;
    std::atomic<int> _met{-1};  // -1 while meeting, then 1 (linked) or 0
};

}  // namespace twopeers
