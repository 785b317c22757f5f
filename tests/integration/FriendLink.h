#pragma once
// The requesting side of one friend's link, standing in for the engine's
// client processors until they run links of their own: the caches' catalogue
// and file requests are queued onto the link and sent one after the other on
// one stream, each encrypted with the stream's copy of the session key; a
// delta goes to the catalogue cache, a file answer to the content cache (its
// bytes through a transport input stream), as the engine will hand them on.
// The serving side ends the stream after each file it sends; the link then
// opens a new one for the next request.

#include "FriendLinkRequests.h"
#include "PeerRendezVous.h"
#include "VekCrypto.h"
#include "XRequests.h"
#include "ZdpConnection.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

class ClientCache;

namespace twopeers {

class FriendLink : public FriendLinkRequests {
public:
    explicit FriendLink(const Peer& friendPeer);
    // The caches the answers go to (made after the link, which they call).
    void Attach(ClientCache& cache) { _cache = &cache; }
    ~FriendLink() override;

    // Meets the friend on the link's thread, then works the queue; false
    // when the key is refused.
    bool Start(std::unique_ptr<PeerRendezVous> rendezVous);
    // Waits (at most `seconds`) for the meeting; true when connected.
    bool WaitLinked(int seconds);
    // Ends the thread, then the connection.
    void Stop();

    bool RequestFileDatabaseUpdate(const PeerWithState& peer, unsigned fromRevision,
                                   unsigned revisionAtFirstDelta) override;
    bool RequestFileWithProfile(const Peer& peer, const XRequestFileWithProfile& request,
                                std::shared_ptr<FileAnswerSink> sink) override;
    bool PreCreateClientProcessor(const Peer& peer) override;
    void GetAliveClientProcessors(std::vector<Peer>& peers) override;

    // Asks for the file as stored, outside the caches; the answer's error
    // code, or -1 when no answer came.
    int AskStoredFile(uint32_t fileId, int waitSeconds);
    // Waits until `count` requests were answered (or failed); false when
    // the time ran out.
    bool WaitAnswered(uint64_t count, int seconds);

    uint64_t Queued() const;
    uint64_t FileRequests() const;
    bool LastDeltaHadMore() const;

private:
    struct Job {
        enum Kind { kCatalogue, kFile, kStoredFile } kind;
        XRequestDatabase catalogue;
        XRequestFileWithProfile file;
        XRequestFile stored;
        // Where a file request's answer goes.
        std::shared_ptr<FileAnswerSink> sink;
    };

    bool queue(Job job);
    void run();
    // One request and its answer on the current stream.
    void work(Job& job);
    int send(Job& job);
    // The answer's record, read and decrypted; null (the stream dropped)
    // when it cannot be.
    template <class Record>
    std::unique_ptr<Record> readAnswer();
    void answerCatalogue();
    // `sink` takes the answer of a file request for the caches; none for a
    // stored file asked outside them.
    void answerFile(uint32_t requestId, uint32_t fileId, FileAnswerSink* sink);
    void dropStream(bool abort);
    bool linked() const;

    const Peer _friend;
    ClientCache* _cache = nullptr;
    std::unique_ptr<PeerRendezVous> _rendezVous;
    std::unique_ptr<ZdpConnection> _connection;
    VekCrypto::Key _linkKey{0u};
    // The stream in use and its copy of the key, whose chain follows the
    // stream's messages.
    int _stream = -1;
    VekCrypto::Key _streamKey{0u};

    mutable std::mutex _mutex;
    std::condition_variable _changed;
    std::deque<Job> _jobs;
    int _met = -1;  // -1 while meeting, then 1 or 0
    bool _stop = false;
    uint64_t _queued = 0;
    uint64_t _answered = 0;
    uint64_t _fileRequests = 0;
    bool _lastHadMore = false;
    int _storedAnswer = -1;
    std::thread _thread;
};

}  // namespace twopeers
