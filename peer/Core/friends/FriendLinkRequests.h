#pragma once
// The client side of the peer engine, as far as the friends' caches call it:
// catalogue and file requests queued on a friend's link, the links alive now,
// the limit of links (also the most catalogue requests per maintenance pass)
// and the manager of the per-friend media servers. Every operation may be
// called from any thread and never while the caller holds a cache mutex.
//
// ClientProcessorManager is the engine's implementation. This base, with no
// link at all (nothing can be queued, nothing is alive), serves caches that
// run without the engine: tools, benchmarks and tests.

#include "FileAnswerSink.h"
#include "Peer.h"

#include <memory>
#include <vector>

class DaapServerListSource;
class XRequestFileWithProfile;

class FriendLinkRequests {
public:
    static constexpr int kMaxClientProcessors = 5;

    FriendLinkRequests() = default;
    virtual ~FriendLinkRequests() = default;
    FriendLinkRequests(const FriendLinkRequests&) = delete;
    FriendLinkRequests& operator=(const FriendLinkRequests&) = delete;

    // Queues a catalogue request (the media types of the friend's state,
    // from that revision) on the friend's link; false when it cannot.
    virtual bool RequestFileDatabaseUpdate(const PeerWithState& peer, unsigned fromRevision,
                                           unsigned revisionAtFirstDelta);
    // Queues a file request on the friend's link with the sink its answer
    // goes to; false when it cannot (the sink is then never called).
    virtual bool RequestFileWithProfile(const Peer& peer, const XRequestFileWithProfile& request,
                                        std::shared_ptr<FileAnswerSink> sink);
    // Makes the friend's link ahead of the first request; true when one exists afterwards.
    virtual bool PreCreateClientProcessor(const Peer& peer);
    // Replaces `peers` with the friends whose links are connected now.
    virtual void GetAliveClientProcessors(std::vector<Peer>& peers);
    int GetMaxClientProcessors() const { return kMaxClientProcessors; }
    // The manager of the per-friend media servers, or null when none runs.
    virtual DaapServerListSource* GetHttpPeerServerManager() { return nullptr; }
};
