/*
 * Serves one friend over a peer-to-peer connection. Initialize decodes the session key and makes
 * the connection before the base class is initialised, so the serving threads find both ready.
 * Each thread then runs connectionProcessingLoop, which waits for a stream and hands it to
 * streamProcessingLoop, where requests are answered one by one with the asker's screen name. The
 * threads share the connection and the key. Shutdown closes the connection, and the destructor
 * deletes it before the rendezvous it came from.
 */
#include "ServerConnectionProcessor.h"

#include "ConfigManager.h"
#include "PeerRendezVous.h"
#include "SessionKey.h"
#include "StreamProcessing.h"
#include "VekTrace.h"
#include "ZdpConnection.h"
#include "ZdpUtils.h"

#include <algorithm>

// The configured count is only raised, never lowered: 0 or a missing configuration gives 2
// threads, 5 stays 5.
int ServerConnectionProcessor::StreamThreadCount() {
    const int configured =
        TheConfig ? TheConfig->GetXmlDefaults().InternalConfig.ClientStreamCount : 0;
    return std::max(configured, kMinStreamThreads);
}

ServerConnectionProcessor::ServerConnectionProcessor(std::unique_ptr<PeerRendezVous> rendezVous,
                                                     LocalFileDatabase& database,
                                                     PhotoCacheDatabase* photoCache)
    : Processor("ServerConnectionProcessor", StreamThreadCount()),
      _database(database),
      _photoCache(photoCache),
      _peerRendezVous(std::move(rendezVous)) {}

ServerConnectionProcessor::~ServerConnectionProcessor() {
    _zdpConnection.reset();
    _peerRendezVous.reset();
}

int ServerConnectionProcessor::attemptPeerToPeerConnection(
    PeerRendezVous& rendezVous, std::unique_ptr<ZdpConnection>& connection) {
    return rendezVous.AttemptPeerToPeerConnection(connection);
}

bool ServerConnectionProcessor::Initialize() {
    VEK_ASSERT(_peerRendezVous->IsMyRoleServer());
    VekCrypto::Key key{0u};
    if (!DecodeSessionKey(_peerRendezVous->GetSessionKey(), true, key))
        return false;
    // Set before Processor::Initialize and not changed afterwards, so the threads can copy it
    // without a lock.
    _sessionKey = key;
    std::unique_ptr<ZdpConnection> connection;
    const int result = attemptPeerToPeerConnection(*_peerRendezVous, connection);
    if (result != 0) {
        VEK_ERROR("ServerConnectionProcessor::Initialize(): rdv failed with error %d", result);
        return false;  // a partly made connection goes with `connection`
    }
    _zdpConnection = std::move(connection);
    return Processor::Initialize();
}

bool ServerConnectionProcessor::Process(int threadIndex) {
    connectionProcessingLoop();
    // Every link ends this way: the friend left, or the link is renewed.
    VEK_INFO("ServerConnectionProcessor::Process(): returning for thread index %d", threadIndex);
    return true;
}

void ServerConnectionProcessor::Shutdown() {
    Processor::Shutdown();
    if (_zdpConnection)
        _zdpConnection->CloseConnection(true);
    // The connection closed the socket; the rendezvous must not close it again.
    _peerRendezVous->ForgetSocket();
}

// A missing connection counts as stale, so a caller that polls this stops instead of using a null
// pointer.
bool ServerConnectionProcessor::IsConnectionStale() const {
    VEK_ASSERT(IsInitialized());
    VEK_ASSERT(_zdpConnection.get() != NULL);
    return !_zdpConnection || _zdpConnection->IsConnectionStale();
}

bool ServerConnectionProcessor::readSessionKey(ZdpConnection*, int, VekCrypto::Key& key) const {
    key = _sessionKey;
    VEK_INFO("StreamProcessing::readSessionKey: Using server provided key");
    return true;
}

const std::string& ServerConnectionProcessor::askerName() const {
    return _peerRendezVous->GetClientPeer().screenName;
}

void ServerConnectionProcessor::connectionProcessingLoop() {
    VEK_INFO("ServerConnectionProcessor::connectionProcessingLoop(): Got a good connection");
    // Each wait lasts at most kStreamWaitMilliSeconds, half a second, so an idle thread soon looks
    // again at shutdown and staleness. A time-out or a negative id just starts another round.
    while (!MustShutdown() && !IsConnectionStale()) {
        int streamId = -1;
        if (_zdpConnection->WaitForNewStream(streamId, kStreamWaitMilliSeconds) != 0 ||
            streamId < 0)
            continue;
        VEK_INFO("ServerConnectionProcessor::connectionProcessingLoop(sid=%d): Got new stream %d",
                 streamId, streamId);
        VekCrypto::Key key{0u};
        if (!readSessionKey(_zdpConnection.get(), streamId, key))
            return;
        VEK_INFO("ServerConnectionProcessor::connectionProcessingLoop(sid=%d): read session key - "
                 "starting stream loop",
                 streamId);
        const int result = streamProcessingLoop(streamId, key);
        VEK_INFO("ServerConnectionProcessor::connectionProcessingLoop(sid=%d): rc=%d. Closing "
                 "stream before stream or connection renewal",
                 streamId, result);
        // Results 0 and 30 on a live connection lead back to waiting for the next stream. With any
        // other result, or a stale connection, the stream is closed and this thread's loop ends.
        if (IsConnectionStale() || (result != 0 && result != 30)) {
            ZdpUtils::CloseStreamIfOpen(*_zdpConnection, streamId, true);
            break;
        }
        VEK_INFO("ServerConnectionProcessor::connectionProcessingLoop: renewing stream");
    }
    VEK_INFO("ServerConnectionProcessor::connectionProcessingLoop: returning for connection "
              "renewal");
}

int ServerConnectionProcessor::streamProcessingLoop(int streamId, VekCrypto::Key& key) {
    VEK_ASSERT(_zdpConnection.get() != NULL);
    int rc = Zdp::E_OK;
    // The conditions are looked at between requests only; a read already blocked inside a request
    // is ended by Shutdown closing the connection.
    while (!MustShutdown() && !IsConnectionStale() && _zdpConnection->IsStreamOpened(streamId) &&
           rc == Zdp::E_OK) {
        // Made anew for each request, so no state of one request reaches the next.
        StreamProcessing processing(_database, _photoCache);
        // rc is filled in by reference, so the loop returns the code of the last request also when
        // it leaves here.
        if (!processing.ReadWriteRequest(_zdpConnection.get(), streamId, key, askerName(), rc))
            break;
        if (rc != Zdp::E_OK)
            VEK_ASSERT(Zdp::E_OK == rc);
    }
    return rc;
}
