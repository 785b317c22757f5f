/*
 * Carries requests for one friend's catalogue and files over a single peer-to-peer connection, one
 * job at a time. Start needs a cache to be set and spawns a worker that makes the connection
 * through the rendezvous, then takes jobs from a queue in order. Callers add jobs and wait on the
 * condition variable; the queue, the counters and the link's state are shared under _mutex, while
 * the stream and its key belong to the worker. Answers go to the catalogue cache, to the job's
 * sink or, for a stored file, into _storedAnswer. Stop joins the worker before it closes the
 * connection.
 */
#include "FriendLink.h"

#include "ClientCache.h"
#include "SessionKey.h"
#include "VekTrace.h"
#include "XmlSerialize.h"
#include "ZdpInputStream.h"
#include "ZdpUtils.h"

#include <chrono>
#include <vector>

namespace twopeers {

namespace {

// Bounds the waits for an answer and for file data, so a friend who falls silent cannot hold the
// worker for ever.
constexpr int kReadTimeoutMilliSeconds = 60000;
// Ids of the requests made outside the content cache, far from its own.
constexpr uint32_t kStoredRequestIds = 0x7f000000;

// Name and location must both match: the same name at another location is another peer.
bool SamePeer(const Peer& a, const Peer& b) { return a.screenName == b.screenName && a.location == b.location; }

}  // namespace

FriendLink::FriendLink(const Peer& friendPeer) : _friend(friendPeer) {}

FriendLink::~FriendLink() { Stop(); }

// Refuses a second start, a missing cache or a session key that does not decode. The rendezvous
// must not be null. The key and _rendezVous are set before the thread starts, because the worker
// reads them without the lock.
bool FriendLink::Start(std::unique_ptr<PeerRendezVous> rendezVous) {
    if (_thread.joinable() || !_cache || !DecodeSessionKey(rendezVous->GetSessionKey(), false, _linkKey))
        return false;
    _rendezVous = std::move(rendezVous);
    _thread = std::thread([this] { run(); });
    return true;
}

// _met is negative while undecided, 0 after a failed rendezvous and 1 once linked. A failure
// therefore ends the wait early, and a timeout also gives false.
bool FriendLink::WaitLinked(int seconds) {
    std::unique_lock<std::mutex> lock(_mutex);
    _changed.wait_for(lock, std::chrono::seconds(seconds), [this] { return _met >= 0; });
    return _met == 1;
}

void FriendLink::Stop() {
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _stop = true;
        _changed.notify_all();
    }
    // A job in progress is not interrupted, so this can last until its reads end. The connection
    // may be closed only afterwards, since the worker uses it without the lock.
    if (_thread.joinable())
        _thread.join();
    std::unique_ptr<ZdpConnection> connection;
    {
        // The caches may still ask which links are alive.
        std::lock_guard<std::mutex> lock(_mutex);
        connection = std::move(_connection);
    }
    if (connection)
        connection->CloseConnection(true);
    connection.reset();
    _rendezVous.reset();
}

// The caller holds _mutex. This stays true when an established connection breaks, which is why
// GetAliveClientProcessors also checks the connection's state.
bool FriendLink::linked() const { return _met == 1 && !_stop; }

bool FriendLink::queue(Job job) {
    std::lock_guard<std::mutex> lock(_mutex);
    if (!linked())
        return false;
    _jobs.push_back(std::move(job));
    // Jobs are worked in order, so this count is also the job's position: the fifth job is done
    // when _answered reaches 5.
    ++_queued;
    _changed.notify_all();
    return true;
}

bool FriendLink::RequestFileDatabaseUpdate(const PeerWithState& peer, unsigned fromRevision,
                                           unsigned revisionAtFirstDelta) {
    if (!SamePeer(peer.peer, _friend))
        return false;
    Job job{Job::kCatalogue, XRequestDatabase(fromRevision, revisionAtFirstDelta, peer.peerState.mediaTypes), {}, {},
            {}};
    // True means queued, not answered; the delta reaches the cache later, from the worker.
    return queue(std::move(job));
}

bool FriendLink::RequestFileWithProfile(const Peer& peer, const XRequestFileWithProfile& request,
                                        std::shared_ptr<FileAnswerSink> sink) {
    if (!SamePeer(peer, _friend))
        return false;
    // The job shares ownership of the sink, which keeps it alive until the worker has finished
    // with it.
    Job job{Job::kFile, {}, request, {}, std::move(sink)};
    return queue(std::move(job));
}

// Creates nothing: the one link already exists, so this only tells whether it is up and leads to
// that peer.
bool FriendLink::PreCreateClientProcessor(const Peer& peer) {
    std::lock_guard<std::mutex> lock(_mutex);
    return SamePeer(peer, _friend) && linked();
}

void FriendLink::GetAliveClientProcessors(std::vector<Peer>& peers) {
    peers.clear();
    std::lock_guard<std::mutex> lock(_mutex);
    if (linked() && _connection && _connection->GetState() == ZdpConnection::CONNECTED)
        peers.push_back(_friend);
}

int FriendLink::AskStoredFile(uint32_t fileId, int waitSeconds) {
    Job job{Job::kStoredFile, {}, {}, {}, {}};
    // File 12 gets request id 0x7f00000c.
    job.stored.requestId = kStoredRequestIds + fileId;
    job.stored.fileId = fileId;
    uint64_t position = 0;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // Cleared so that a request that fails before its header arrives gives -1, not the
        // previous call's answer. Otherwise the result is the header's error code, stored before
        // the body is read, so it does not tell whether the file came whole.
        _storedAnswer = -1;
        position = _queued + 1;
    }
    if (!queue(std::move(job)) || !WaitAnswered(position, waitSeconds))
        return -1;
    std::lock_guard<std::mutex> lock(_mutex);
    return _storedAnswer;
}

// The count is a total since the link began, and it includes jobs that failed.
bool FriendLink::WaitAnswered(uint64_t count, int seconds) {
    std::unique_lock<std::mutex> lock(_mutex);
    return _changed.wait_for(lock, std::chrono::seconds(seconds), [&] { return _answered >= count; });
}

uint64_t FriendLink::Queued() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _queued;
}

uint64_t FriendLink::FileRequests() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _fileRequests;
}

bool FriendLink::LastDeltaHadMore() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _lastHadMore;
}

void FriendLink::run() {
    std::unique_ptr<ZdpConnection> made;
    const int result = _rendezVous->AttemptPeerToPeerConnection(made);
    if (result == Zdp::E_OK)
        _rendezVous->ForgetSocket();  // the connection closes it
    {
        // The connection and the outcome are published together, so whoever sees _met at 1 also
        // finds the connection.
        std::lock_guard<std::mutex> lock(_mutex);
        _connection = std::move(made);
        _met = result == Zdp::E_OK ? 1 : 0;
        _changed.notify_all();
    }
    if (result != Zdp::E_OK) {
        VEK_ERROR("FriendLink: the rendezvous failed with %d", result);
        return;
    }
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> lock(_mutex);
            _changed.wait(lock, [this] { return _stop || !_jobs.empty(); });
            // Checked before the queue, so jobs still waiting at Stop are left unsent and
            // uncounted.
            if (_stop)
                return;
            job = std::move(_jobs.front());
            _jobs.pop_front();
        }
        // Runs without the lock, so others can queue jobs or ask for the link's state during a
        // long transfer.
        work(job);
        std::lock_guard<std::mutex> lock(_mutex);
        ++_answered;
        _changed.notify_all();
    }
}

void FriendLink::work(Job& job) {
    // The stream is kept between jobs and may have closed since the last one; it is then dropped
    // and a new one opened below.
    if (_stream >= 0 && !_connection->IsStreamOpened(_stream))
        dropStream(true);
    if (_stream < 0) {
        if (_connection->OpenStream(_stream) != Zdp::E_OK) {
            _stream = -1;
            return;
        }
        // Requests and answer headers use this copy, renewed for each stream, while the mask for
        // file data points at _linkKey itself.
        _streamKey = _linkKey;
    }
    if (send(job) != Zdp::E_OK) {
        dropStream(true);
        return;
    }
    switch (job.kind) {
    case Job::kCatalogue:
        answerCatalogue();
        break;
    case Job::kFile:
        answerFile(job.file.requestId, job.file.fileId, job.sink.get());
        break;
    case Job::kStoredFile:
        answerFile(job.stored.requestId, job.stored.fileId, nullptr);
        break;
    }
}

int FriendLink::send(Job& job) {
    VekXmlEncoded encoded{nullptr, 0, true};
    bool made = false;
    switch (job.kind) {
    case Job::kCatalogue:
        made = XmlEncryptAndSerialize(job.catalogue, _streamKey, encoded);
        break;
    case Job::kFile: {
        // Counts the content cache's requests only, not stored-file ones. The block ends the lock
        // before the encryption and the write.
        std::lock_guard<std::mutex> lock(_mutex);
        ++_fileRequests;
    }
        made = XmlEncryptAndSerialize(job.file, _streamKey, encoded);
        break;
    case Job::kStoredFile:
        made = XmlEncryptAndSerialize(job.stored, _streamKey, encoded);
        break;
    }
    // Takes the buffer before the result is checked, so it is freed on either path.
    const std::unique_ptr<char[]> owned(encoded.data);
    // Reported as a socket error, so work() treats it like a failed write and drops the stream.
    if (!made)
        return Zdp::E_SOCKET_ERROR;
    return ZdpUtils::WriteSizedBuffer(_connection.get(), _stream, encoded.data, encoded.length);
}

// Reads one sized buffer, decrypts it with the stream's key and parses it. A null return means the
// stream is already dropped, so callers just return.
template <class Record>
std::unique_ptr<Record> FriendLink::readAnswer() {
    std::unique_ptr<char[]> bytes;
    uint32_t size = 0;
    unsigned char* plain = nullptr;
    unsigned int length = 0;
    if (ZdpUtils::AllocAndReadSizedBuffer(_connection.get(), _stream, bytes, size, kReadTimeoutMilliSeconds) !=
            Zdp::E_OK ||
        !_streamKey.PadDecrypt(reinterpret_cast<const unsigned char*>(bytes.get()), size, &plain, &length)) {
        dropStream(true);
        return nullptr;
    }
    const std::unique_ptr<unsigned char[]> owned(plain);
    Record* record = nullptr;
    XmlAllocateAndDeserialize(reinterpret_cast<const char*>(plain), length, &record, 0);
    if (!record)
        dropStream(true);
    return std::unique_ptr<Record>(record);
}

void FriendLink::answerCatalogue() {
    std::unique_ptr<XFileSetDelta> delta = readAnswer<XFileSetDelta>();
    if (!delta)
        return;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // Read now because the delta is moved into the cache below. The lock ends first, so the
        // cache can call back into this link without blocking on _mutex.
        _lastHadMore = delta->hasMoreDelta;
    }
    // The delta is the link's friend's, whatever server it names.
    _cache->ReceiveXFileSetDelta(_friend, std::move(delta));
}

void FriendLink::answerFile(uint32_t requestId, uint32_t fileId, FileAnswerSink* sink) {
    std::unique_ptr<XResponseFile> header = readAnswer<XResponseFile>();
    if (!header)
        return;
    // A null sink marks a stored-file request, whose data is read and thrown away.
    const bool forCache = sink != nullptr;
    if (!forCache) {
        std::lock_guard<std::mutex> lock(_mutex);
        _storedAnswer = header->error;
    }
    if (header->error != XRESPONSE_FILE_ERROR_OK) {
        if (forCache)
            sink->Fail(_friend, *header);
        // A refused stored file ends its stream; a refused conversion keeps it.
        if (!forCache)
            dropStream(false);
        return;
    }
    // The mask is the one the request named: its ids as sent.
    ZdpTransferMask mask;
    mask.sessionKey = &_linkKey;
    mask.requestId = requestId;
    mask.fileId = fileId;
    ZdpInputStream input(_connection.get(), _stream, mask, kReadTimeoutMilliSeconds);
    bool whole = false;
    if (forCache) {
        whole = sink->Receive(_friend, *header, input);
    } else {
        std::vector<char> buffer(65536);
        uint32_t count = 0;
        int result = Zdp::E_OK;
        do
            result = input.RawRead(buffer.data(), static_cast<uint32_t>(buffer.size()), count);
        while (result == Zdp::E_OK && count > 0);
        // The loop ends on an error or on an empty read, and both an empty read and
        // E_END_OF_STREAM count as whole. A 150000-byte file takes at least three reads of 65536.
        // Only a broken transfer aborts the stream.
        whole = result == Zdp::E_OK || result == Zdp::E_END_OF_STREAM;
    }
    // The serving side ended the stream after the file.
    dropStream(!whole);
}

// Does nothing to the connection when no stream is open. The -1 makes work() open a fresh stream
// for the next job.
void FriendLink::dropStream(bool abort) {
    if (_stream >= 0)
        _connection->CloseStream(_stream, abort);
    _stream = -1;
}

}  // namespace twopeers
