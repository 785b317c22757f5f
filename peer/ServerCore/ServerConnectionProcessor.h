#pragma once
// One friend's connection, serving side: made from an accepted rendezvous,
// its threads each take the streams the friend opens, one at a time, and
// answer their requests until the stream ends, an error ends the thread's
// loop, or the connection goes stale.

#include "Processor.h"
#include "VekCrypto.h"

#include <memory>
#include <string>

class LocalFileDatabase;
class PeerRendezVous;
class PhotoCacheDatabase;
class ZdpConnection;

class ServerConnectionProcessor : public Processor {
public:
    static constexpr int kMinStreamThreads = 2;
    static constexpr unsigned long kStreamWaitMilliSeconds = 500;

    // Takes the rendezvous; the database and the photo cache are borrowed.
    ServerConnectionProcessor(std::unique_ptr<PeerRendezVous> rendezVous,
                              LocalFileDatabase& database, PhotoCacheDatabase* photoCache);
    // Deletes the connection, then the rendezvous.
    ~ServerConnectionProcessor() override;

    // Decodes the session key and meets the friend; false (traced) when
    // either fails.
    bool Initialize() override;
    bool Process(int threadIndex) override;
    // Closing the connection ends the serving threads' reads, which have no
    // time-out.
    void Shutdown() override;

    bool IsConnectionStale() const;
    // The key of one stream: a copy of the session key.
    bool readSessionKey(ZdpConnection* connection, int streamId, VekCrypto::Key& key) const;

    // The number of serving threads the configuration gives.
    static int StreamThreadCount();

protected:
    // The transport's meeting with the friend; tests replace it.
    virtual int attemptPeerToPeerConnection(PeerRendezVous& rendezVous,
                                            std::unique_ptr<ZdpConnection>& connection);

private:
    void connectionProcessingLoop();
    int streamProcessingLoop(int streamId, VekCrypto::Key& key);
    const std::string& askerName() const;

    LocalFileDatabase& _database;
    PhotoCacheDatabase* const _photoCache;
    std::unique_ptr<PeerRendezVous> _peerRendezVous;
    std::unique_ptr<ZdpConnection> _zdpConnection;
    VekCrypto::Key _sessionKey{0u};
};
