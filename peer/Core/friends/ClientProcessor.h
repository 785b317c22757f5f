#pragma once
// The link to one friend's peer server, client side. Its thread 0 runs the
// rendezvous loop: each pass asks the connection server for a rendezvous with
// the friend's peer (a connect command), and a rendezvous that works becomes
// the processor's current connection, on which thread 0 then serves requests
// until it goes stale; the next pass asks again. The other threads serve
// further streams of the same connection at the same time.
//
// Requests are queued by other threads: at most one catalogue request (a
// newer one replaces it) and file requests, served newest first so that the
// file a player waits for now goes before older, perhaps abandoned ones. Only
// thread 0 sends the catalogue request. Each stream carries one exchange at a
// time: the encrypted request, one encrypted answer and, for a file, its
// masked bytes, which go as an input stream to the sink queued with the
// request (FileAnswerSink).
//
// No file request is dropped without an answer: one deleted unsent (the
// processor retired or shut down) or lost with a broken stream ends at its
// sink with an error.

#include "FileAnswerSink.h"
#include "PeerProcessor.h"
#include "ReferenceCountedPointer.h"
#include "VekCrypto.h"
#include "XRequests.h"
#include "ZdpConnection.h"

#include <condition_variable>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>

class ClientProcessorManager;
class XResponseFile;

class ClientProcessor : public PeerProcessor {
public:
    static constexpr int kTcpReadRendezVousTimeoutSeconds = 180;
    static constexpr int kMinThreads = 2;
    // A new processor counts as active this long into the future, so that it
    // is not retired before its first request.
    static constexpr time_t kCreationGraceSeconds = 20;
    static constexpr unsigned kInitializeWaitMilliSeconds = 10000;
    static constexpr unsigned kDequeueWaitMilliSeconds = 500;
    // The answer given to a request's sink when the request was never answered.
    static constexpr int32_t kUnansweredError = XRESPONSE_FILE_ERROR_UNKNOWN;
    // Results of one exchange.
    enum Exchange : int { kDone = 0, kStreamBroken = 10, kConnectionBad = 20 };

    ClientProcessor(ClientProcessorManager& manager, const Peer& friendPeer);
    ~ClientProcessor() override;

    bool Initialize() override;
    // Also closes the current connection, so that reads blocked on it end,
    // and wakes every thread waiting for a request.
    void Shutdown() override;
    bool Process(int threadIndex) override;

    // Queue a request; false when the processor did not become initialised.
    bool RequestFileDatabaseUpdate(uint32_t fromRevision, uint32_t revisionAtFirstDelta,
                                   uint32_t mediaTypes);
    bool RequestFileWithProfile(const XRequestFileWithProfile& request, std::shared_ptr<FileAnswerSink> sink);

    // A current connection that is not stale, and no shutdown.
    bool IsConnectionAlive();
    // Seconds: the later of the last request activity and the connection's.
    time_t GetLastActivityTime();

    // Builds the connect command; false (the first answer may take the
    // long read time-out).
    bool GetRendezVousServerCommand(CommandMessage& out, uint16_t localTcpPortN,
                                    uint16_t localUdpPortN, uint32_t timeout) override;
    // The connection server the friend's peer server registered with, else
    // the configured one; always true.
    bool GetConnectionServerAddress(uint32_t& addressN, uint16_t& tcpPortN,
                                    uint16_t& udpPortN) override;
    bool ResetConnectionServerAddress() override { return true; }
    int GetTcpReadRendezVousTimeout() override { return kTcpReadRendezVousTimeoutSeconds; }
    // The client completion: session key, the peer-to-peer attempt, then
    // thread 0's link loop on the new connection.
    void ProcessRendezVousResponse(std::unique_ptr<PeerRendezVous> rendezVous) override;

    // A copy of the link's session key (empty before the first rendezvous).
    VekCrypto::Key GetLinkKey() const;

    // The configured number of threads (ClientStreamCount, at least 2).
    static int StreamThreadCount();
    // The seconds of the activity times: the wall reading of the clock in use.
    static time_t Now();

protected:
    // The transport's meeting with the friend's peer; tests replace it.
    virtual int attemptPeerToPeerConnection(PeerRendezVous& rendezVous,
                                            std::unique_ptr<ZdpConnection>& connection);
    // Thread 0's service of a new link (`connection`, the current one):
    // the link loop. Tests replace it.
    virtual void processLink(ZdpConnection& connection);
    // Makes `connection` current (owned); the previous one is closed and
    // deleted once its last user has let it go.
    void adoptConnection(std::unique_ptr<ZdpConnection> connection, const VekCrypto::Key& key);
    // Serves streams of the current connection until it goes stale, a
    // request breaks it, or the processor must shut down.
    void connectionProcessingLoop(int threadIndex);
    bool waitUntilInitialized();
    // The next request (file requests first, newest first; the catalogue
    // request only when `fileRequestsOnly` is false), or none after a wait
    // of at most half a second.
    // A request taken from the queues, with the sink of a file request.
    struct Dequeued {
        std::unique_ptr<VekXml> request;
        std::shared_ptr<FileAnswerSink> sink;
    };
    Dequeued dequeueRequest(bool fileRequestsOnly);
    // One exchange on `streamId`; the request is consumed.
    int sendRequestAndProcessResponse(Dequeued dequeued, ZdpConnection& connection, int streamId,
                                      VekCrypto::Key& key);

private:
    // The connection with one reference taken, and given back on leaving.
    class ConnectionRef;

    bool processXResponseFile(ZdpConnection& connection, int streamId, const VekCrypto::Key& key,
                              const XResponseFile& header, const XRequestFileWithProfile& sent,
                              FileAnswerSink* sink);
    // Ends a file request nobody will answer with an error answer to its sink.
    void endUnanswered(const XRequestFileWithProfile& request, FileAnswerSink* sink);
    void updateActivity();
    void countReceiving(int delta);
    bool catalogueCacheReady();

    ClientProcessorManager& _manager;

    std::mutex _requestMutex;  // the two queues
    std::condition_variable _requestCondition;
    struct QueuedFile {
        std::unique_ptr<XRequestFileWithProfile> request;
        std::shared_ptr<FileAnswerSink> sink;
    };
    std::deque<QueuedFile> _fileRequests;  // newest first
    std::unique_ptr<XRequestDatabase> _databaseRequest;

    std::mutex _activityMutex;
    time_t _lastRequestActivity;
    int _filesReceiving = 0;

    ReferenceCountedPointer<ZdpConnection> _connection;
    mutable std::mutex _keyMutex;
    VekCrypto::Key _linkKey{0u};
};
