#pragma once
// The fetching peer of the two-peer test: the friends' catalogue cache (with
// its content cache) over one friend link. The test stands in for the
// connection server's peer list and for the players: it lists the friend
// with its advertised state, runs the catalogue cache's update passes, and
// plays files into memory output streams.

#include "AccountManager.h"
#include "FriendLink.h"
#include "PeerProcess.h"

#include <memory>
#include <string>
#include <vector>

namespace twopeers {

class UpdatingCache;

class RequestingPeer {
public:
    explicit RequestingPeer(const std::string& home);
    ~RequestingPeer();

    // Each answers the command's reply line.
    std::string Open();
    std::string Meet(const std::vector<std::string>& words);
    std::string WaitLinked();
    std::string ListFriend(const std::vector<std::string>& words);
    std::string Update();
    std::string DumpFiles(const std::string& path);
    std::string Play(const std::vector<std::string>& words);
    std::string Ask(const std::vector<std::string>& words);
    std::string Counts();
    // The link first, then the caches; the configuration goes last.
    void Stop();

    static const std::vector<std::string> kCountedTexts;

private:
    uint32_t friendId();

    const std::string _home;
    std::unique_ptr<ConfigManager> _config;
    std::unique_ptr<AccountManager> _account;
    std::unique_ptr<FriendLink> _link;
    std::unique_ptr<UpdatingCache> _cache;
};

}  // namespace twopeers
