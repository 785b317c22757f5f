/*
 * Runs the client end of the link to one friend: it queues catalogue and file requests, sends them
 * over streams of a shared connection and hands each answer to the catalogue cache or to the
 * request's sink. ProcessRendezVousResponse decodes the link key, adopts the connection and serves
 * it on thread 0, while the other threads poll for a usable connection and serve file requests
 * only. Queues, key and activity times each have their own mutex. The connection is shared through
 * counted references, so a thread can finish with an old one after it has been replaced.
 */
#include "ClientProcessor.h"

#include "BuddyList.h"
#include "ClientCache.h"
#include "ClientProcessorManager.h"
#include "ConfigManager.h"
#include "PeerCounters.h"
#include "PeerMain.h"
#include "SessionKey.h"
#include "VekClock.h"
#include "VekPortC.h"
#include "VekTrace.h"
#include "XFileSetDelta.h"
#include "XmlMessageBytes.h"
#include "ZdpInputStream.h"
#include "ZdpTransportTypes.h"
#include "ZdpUtils.h"

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace {

// Waits with this interval test only for shutdown, so initialisation or a ready cache is noticed
// at the next poll, up to 100 ms late.
constexpr auto kReadyPoll = std::chrono::milliseconds(100);
constexpr auto kNoConnectionPause = std::chrono::milliseconds(500);
constexpr size_t kUnexpectedTextLimit = 1024;

// What an unexpected answer looks like in the log: at most 1024 bytes, with
// control bytes shown as ".".
std::string Printable(const unsigned char* bytes, unsigned int length) {
    // The explicit length keeps zero bytes in the text, where a plain C string would stop at the
    // first one.
    std::string text(reinterpret_cast<const char*>(bytes),
                     std::min<size_t>(length, kUnexpectedTextLimit));
    // The cast matters where char is signed: byte 0xC3 would be -61, pass the "<= 31" test and
    // turn UTF-8 letters into dots.
    for (char& c : text)
        if (static_cast<unsigned char>(c) <= 31)
            c = '.';
    return text;
}

int ReceiveTimeout() { return static_cast<int>(TheConfig->GetXmlDefaults().ClientConfig.ZdpReceiveTimeout); }

}  // namespace

// Holds one counted reference to the current connection for the length of a scope. It remembers
// the pointer it was given and returns that same one, so the holder may be switched to another
// connection in between. Copying is forbidden because a copy would return a single reference
// twice.
class ClientProcessor::ConnectionRef {
public:
    explicit ConnectionRef(ReferenceCountedPointer<ZdpConnection>& holder)
        : _holder(holder), _connection(holder.AddReference()) {}
    ~ConnectionRef() { _holder.RemoveReference(_connection); }
    ConnectionRef(const ConnectionRef&) = delete;
    ConnectionRef& operator=(const ConnectionRef&) = delete;
    ZdpConnection* get() const { return _connection; }

private:
    ReferenceCountedPointer<ZdpConnection>& _holder;
    // Null when there was no link at construction; users must test get() first.
    ZdpConnection* const _connection;
};

// The activity time starts kCreationGraceSeconds in the future, so a new processor does not look
// idle before its first request. The first updateActivity() replaces it with the real time, which
// ends the grace early.
ClientProcessor::ClientProcessor(ClientProcessorManager& manager, const Peer& friendPeer)
    : PeerProcessor("ClientProcessor", false, friendPeer, StreamThreadCount()),
      _manager(manager),
      _lastRequestActivity(Now() + kCreationGraceSeconds) {
    VEK_INFO("Client-Peer processor created for peer-server  <%s - %s>",
             friendPeer.screenName.c_str(), friendPeer.location.c_str());
}

// Requests still queued are ended with an error, so that their sinks are not left waiting. They
// are swapped out under the lock but reported after it is released, because a sink runs foreign
// code that might call back into this object.
ClientProcessor::~ClientProcessor() {
    std::deque<QueuedFile> unsent;
    {
        std::lock_guard<std::mutex> lock(_requestMutex);
        unsent.swap(_fileRequests);
        // A catalogue request has no sink, so it is dropped without notice.
        _databaseRequest.reset();
    }
    for (const QueuedFile& queued : unsent)
        endUnanswered(*queued.request, queued.sink.get());
    VEK_INFO("Client-Peer processor deleted for peer-server <%s - %s>",
             GetPeer().screenName.c_str(), GetPeer().location.c_str());
    {
        // A link left open by a shutdown ends with its processor.
        ConnectionRef connection(_connection);
        if (connection.get())
            connection.get()->CloseConnection(true);
    }
    // Empties the holder, after the scoped reference above has been given back.
    _connection.AdoptObjectAndAddReference(nullptr);
}

// Static because the constructor passes its result to the base class, before this object's own
// members exist. A configured count below kMinThreads is raised to it.
int ClientProcessor::StreamThreadCount() {
    return std::max(kMinThreads, TheConfig->GetXmlDefaults().InternalConfig.ClientStreamCount);
}

time_t ClientProcessor::Now() { return TheClock().WallSeconds(); }

bool ClientProcessor::Initialize() {
    if (!IsInitialized())
        VEK_INFO("ClientProcessor::Initialize() starts for peer-server  <%s - %s>",
                 GetPeer().screenName.c_str(), GetPeer().location.c_str());
    return PeerProcessor::Initialize();
}

// The wake-up takes the request mutex on purpose: waiters test the shutdown flag with that mutex
// held, so the notification cannot fall between a waiter's test and its sleep.
void ClientProcessor::Shutdown() {
    PeerProcessor::Shutdown();
    {
        ConnectionRef connection(_connection);
        if (connection.get())
            connection.get()->CloseConnection(true);
    }
    std::lock_guard<std::mutex> lock(_requestMutex);
    _requestCondition.notify_all();
}

// Thread 0 follows the base class and reaches the request loop through processLink(). The other
// threads stay here, entering the loop whenever a usable connection exists and coming back when it
// returns, until shutdown.
bool ClientProcessor::Process(int threadIndex) {
    VEK_ASSERT(IsInitialized());
    if (threadIndex == 0)
        return PeerProcessor::Process(threadIndex);
    while (!MustShutdown()) {
        bool usable = false;
        {
            // The reference ends with this block, so an old connection is not kept alive during
            // the pause; connectionProcessingLoop() takes its own.
            ConnectionRef connection(_connection);
            usable = connection.get() && !connection.get()->IsConnectionStale();
        }
        if (!usable) {
            std::unique_lock<std::mutex> lock(_requestMutex);
            // Only shutdown cuts this pause short. A new request wakes the thread, but the
            // predicate sends it back to sleep, since there is no link to send it on.
            _requestCondition.wait_for(lock, kNoConnectionPause, [this] { return MustShutdown().load(); });
            continue;
        }
        connectionProcessingLoop(threadIndex);
        VEK_INFO("ClientProcessor::Process(peer-server <%s - %s>): secondary thread processing loop exited",
                 GetPeer().screenName.c_str(), GetPeer().location.c_str());
    }
    return true;
}

// Blocks the caller until the processor is initialised, shutdown begins or
// kInitializeWaitMilliSeconds have passed; only the first gives true. Both request methods call it
// before they queue anything.
bool ClientProcessor::waitUntilInitialized() {
    const uint32_t start = _Port_GetMilliSeconds();
    for (;;) {
        if (IsInitialized())
            return true;
        if (MustShutdown())
            return false;
        // The millisecond counter has 32 bits and the sum may wrap past zero, so the test goes
        // through the port helper and not through a plain comparison.
        if (_Port_DeadlineReached(start + kInitializeWaitMilliSeconds, _Port_GetMilliSeconds())) {
            VEK_ERROR("ClientProcessor::waitUntilInitialized() give up waiting on initialization after %d "
                      "seconds",
                      static_cast<int>(kInitializeWaitMilliSeconds / 1000));
            return false;
        }
        std::unique_lock<std::mutex> lock(_requestMutex);
        _requestCondition.wait_for(lock, kReadyPoll, [this] { return MustShutdown().load(); });
    }
}

// True means queued, not sent or answered; the answer goes to the catalogue cache later. At least
// one media type must be asked for.
bool ClientProcessor::RequestFileDatabaseUpdate(uint32_t fromRevision, uint32_t revisionAtFirstDelta,
                                                uint32_t mediaTypes) {
    VEK_ASSERT(mediaTypes != 0);
    if (!waitUntilInitialized())
        return false;
    VEK_INFO("ClientProcessor::RequestFileDatabaseUpdate() queuing from revision %d (revisionAtFirstDelta=%d) "
             "for peer-server  <%s - %s>",
             static_cast<int>(fromRevision), static_cast<int>(revisionAtFirstDelta),
             GetPeer().screenName.c_str(), GetPeer().location.c_str());
    updateActivity();
    auto request = std::make_unique<XRequestDatabase>(fromRevision, revisionAtFirstDelta, mediaTypes);
    std::lock_guard<std::mutex> lock(_requestMutex);
    // Only the newest catalogue request matters: it asks from the latest
    // revision the cache holds.
    _databaseRequest = std::move(request);
    // Wakes every waiter, because only thread 0 may take a catalogue request: a single
    // notification could land on a file-only thread and be lost.
    _requestCondition.notify_all();
    return true;
}

// When this returns false the sink is dropped without a call, so the caller must handle the
// failure itself. After true, a sink that is not null gets one call, Receive or Fail, even if the
// processor is deleted first.
bool ClientProcessor::RequestFileWithProfile(const XRequestFileWithProfile& request,
                                             std::shared_ptr<FileAnswerSink> sink) {
    if (!waitUntilInitialized())
        return false;
    VEK_INFO("ClientProcessor::RequestFileWithProfile() queuing request id %d for fileid %d [at offset %ds / %dB] "
             "for peer-server <%s - %s>",
             static_cast<int>(request.requestId), static_cast<int>(request.fileId),
             static_cast<int>(request.offsetInSeconds), static_cast<int>(request.offsetInBytes),
             GetPeer().screenName.c_str(), GetPeer().location.c_str());
    updateActivity();
    // A copy is queued, so the caller's request need not outlive this call.
    auto copy = std::make_unique<XRequestFileWithProfile>(request);
    std::lock_guard<std::mutex> lock(_requestMutex);
    // dequeueRequest() also takes from the front, so the newest request goes first: ids 1, 2 and 3
    // queued together are sent as 3, 2, 1.
    _fileRequests.push_front({std::move(copy), std::move(sink)});
    _requestCondition.notify_all();
    return true;
}

bool ClientProcessor::IsConnectionAlive() {
    if (MustShutdown())
        return false;
    ConnectionRef connection(_connection);
    return connection.get() && !connection.get()->IsConnectionStale();
}

// Gives the later of the last request activity and the link's own activity, for example 1200 for a
// request at 1000 and link use at 1200. While a file is being received the answer is the present
// time, so a long transfer never looks idle. The activity lock is released before the connection
// is touched, so the two are never held together.
time_t ClientProcessor::GetLastActivityTime() {
    time_t requestActivity = 0;
    bool receiving = false;
    {
        std::lock_guard<std::mutex> lock(_activityMutex);
        requestActivity = _lastRequestActivity;
        receiving = _filesReceiving > 0;
    }
    time_t connectionActivity = 0;
    if (receiving) {
        connectionActivity = Now();
    } else {
        ConnectionRef connection(_connection);
        if (connection.get())
            connectionActivity = connection.get()->GetTimeOfLastApiActivity();
    }
    return std::max(requestActivity, connectionActivity);
}

void ClientProcessor::updateActivity() {
    std::lock_guard<std::mutex> lock(_activityMutex);
    _lastRequestActivity = Now();
}

// Calls must come in pairs of +1 and -1. A missed -1 would make GetLastActivityTime() report the
// present time for good.
void ClientProcessor::countReceiving(int delta) {
    std::lock_guard<std::mutex> lock(_activityMutex);
    _filesReceiving += delta;
}

bool ClientProcessor::catalogueCacheReady() {
    ClientCache* cache = _manager.GetClientCache();
    return cache != nullptr && cache->IsInitialized();
}

// Gives a sink the same kind of failure an error answer from the friend would, with a header made
// here that carries the request's ids and kUnansweredError. Without a sink there is nobody to
// tell.
void ClientProcessor::endUnanswered(const XRequestFileWithProfile& request, FileAnswerSink* sink) {
    if (!sink)
        return;
    XResponseFile header;
    header.requestId = request.requestId;
    header.fileId = request.fileId;
    header.error = static_cast<XResponseFileError>(kUnansweredError);
    VEK_WARNING("ClientProcessor: request id %d for fileid %d from peer-server <%s - %s> ends unanswered",
                static_cast<int>(request.requestId), static_cast<int>(request.fileId),
                GetPeer().screenName.c_str(), GetPeer().location.c_str());
    sink->Fail(GetPeer(), header);
}

// Waits up to kDequeueWaitMilliSeconds for work. An empty result is normal, on a timeout or at
// shutdown, and lets the caller look at its stream and the shutdown flag again. File requests go
// before the catalogue request, and a caller with fileRequestsOnly set never sees the latter.
ClientProcessor::Dequeued ClientProcessor::dequeueRequest(bool fileRequestsOnly) {
    std::unique_lock<std::mutex> lock(_requestMutex);
    // Reads both queues, so it may be called only with the request mutex held, as it is inside the
    // wait's predicate.
    const auto nothing = [&] { return _fileRequests.empty() && (fileRequestsOnly || !_databaseRequest); };
    if (nothing()) {
        _requestCondition.wait_for(lock, std::chrono::milliseconds(kDequeueWaitMilliSeconds),
                                   [&] { return !nothing() || MustShutdown().load(); });
        if (nothing())
            return {};
    }
    if (!_fileRequests.empty()) {
        QueuedFile queued = std::move(_fileRequests.front());
        _fileRequests.pop_front();
        return {std::move(queued.request), std::move(queued.sink)};
    }
    // Moving the pointer out leaves _databaseRequest null, which is how the queue counts as empty
    // again.
    if (!fileRequestsOnly)
        return {std::move(_databaseRequest), nullptr};
    // Not reached: for a file-only caller, getting past the tests above means that a file request
    // was there and has been returned.
    VEK_ASSERT(false);
    return {};
}

// Returns a copy, so a stream keeps the key it started with while a new rendezvous stores another.
VekCrypto::Key ClientProcessor::GetLinkKey() const {
    std::lock_guard<std::mutex> lock(_keyMutex);
    return _linkKey;
}

// Takes ownership of the connection. The key is stored first, so a thread that finds the new
// connection also finds its key. The previous connection is closed before it is replaced, and
// threads still holding a reference see it go stale and leave their loops.
void ClientProcessor::adoptConnection(std::unique_ptr<ZdpConnection> connection, const VekCrypto::Key& key) {
    {
        std::lock_guard<std::mutex> lock(_keyMutex);
        _linkKey = key;
    }
    {
        ConnectionRef previous(_connection);
        if (previous.get())
            previous.get()->CloseConnection(true);
    }
    _connection.AdoptObjectAndAddReference(connection.release());
}

void ClientProcessor::processLink(ZdpConnection& /*connection*/) { connectionProcessingLoop(0); }

// Serves one connection until it goes stale, fails or shutdown begins. The outer loop opens a
// stream per pass and the inner loop sends requests on it one at a time, each answered before the
// next is taken.
void ClientProcessor::connectionProcessingLoop(int threadIndex) {
    const char* const name = GetPeer().screenName.c_str();
    const char* const location = GetPeer().location.c_str();
    VEK_INFO("PeerClient::connectionProcessingLoop(peer-server <%s - %s>): starting for thread %d", name,
             location, threadIndex);
    // Catalogue answers go to the cache, so no request is taken before there is an initialised
    // cache to receive them.
    while (!MustShutdown() && !catalogueCacheReady()) {
        std::unique_lock<std::mutex> lock(_requestMutex);
        _requestCondition.wait_for(lock, kReadyPoll, [this] { return MustShutdown().load(); });
    }
    // Held until the function returns, which keeps the raw pointer below valid even if
    // adoptConnection() switches the holder meanwhile.
    ConnectionRef held(_connection);
    ZdpConnection* const connection = held.get();
    if (!connection || connection->IsConnectionStale()) {
        // A link lost before its first request: the rendezvous makes a new one.
        VEK_WARNING("PeerClient::connectionProcessingLoop(peer-server <%s - %s>): returning for connection renewal "
                  "- connection stale",
                  name, location);
        return;
    }
    while (!MustShutdown() && !connection->IsConnectionStale()) {
        int streamId = -1;
        if (connection->OpenStream(streamId) != Zdp::E_OK)
            return;
        VEK_INFO("PeerClient::connectionProcessingLoop(peer-server <%s - %s>): opened new stream %d", name,
                 location, streamId);
        VEK_INFO("ClientProcessor::generateAndSendSessionKey: Using server provided key");
        VekCrypto::Key key = GetLinkKey();
        while (!MustShutdown() && !connection->IsConnectionStale() && connection->IsStreamOpened(streamId)) {
            // Only thread 0 passes false, so catalogue requests are never sent by two threads at
            // once.
            Dequeued dequeued = dequeueRequest(threadIndex != 0);
            if (!dequeued.request)
                continue;
            VEK_INFO("PeerClient::connectionProcessingLoop(peer-server <%s - %s>): dequeued request", name,
                     location);
            // The friend closes the stream after every file answer, also an
            // error answer: the next request goes on a new stream rather
            // than racing that close.
            const bool endsStream =
                std::string(dequeued.request->getName()) == XRequestFileWithProfile::kXmlTypeName;
            // The move empties dequeued, which is why endsStream had to be worked out before this
            // call.
            const int result = sendRequestAndProcessResponse(std::move(dequeued), *connection, streamId, key);
            // Leaves the loop altogether. Thread 0 then returns to ProcessRendezVousResponse(),
            // which closes the link; another thread returns to Process(), which enters again if
            // the link is still usable.
            if (result == kConnectionBad || connection->IsConnectionStale()) {
                VEK_WARNING("PeerClient::connectionProcessingLoop(peer-server <%s - %s>): returning because of bad "
                            "connection",
                            name, location);
                ZdpUtils::CloseStreamIfOpen(*connection, streamId, true);
                return;
            }
            // Only this stream is lost, for instance with part of a file unread; the connection
            // stays and the next pass opens another stream.
            if (result == kStreamBroken) {
                VEK_WARNING("PeerClient::connectionProcessingLoop(peer-server <%s - %s>): Processing Stream Error=%d",
                            name, location, result);
                break;
            }
            // After a catalogue answer the inner loop goes on, and the next request uses the same
            // stream.
            if (endsStream)
                break;
        }
        // Routine after every file answer.
        VEK_INFO("PeerClient::connectionProcessingLoop(peer-server <%s - %s>): closing stream %d before stream or "
                 "connection renewal",
                 name, location, streamId);
        ZdpUtils::CloseStreamIfOpen(*connection, streamId, true);
        VEK_INFO("PeerClient::connectionProcessingLoop(peer-server <%s - %s>): renewing stream", name, location);
    }
}

// Carries out one exchange: encrypt and send the request, read one sized message, decrypt it and
// act on its type. Returns kDone when the stream can be left in order, kStreamBroken when a file
// transfer failed, and kConnectionBad for the rest, including a message that does not fit the
// request.
int ClientProcessor::sendRequestAndProcessResponse(Dequeued dequeued, ZdpConnection& connection, int streamId,
                                                   VekCrypto::Key& key) {
    const char* const name = GetPeer().screenName.c_str();
    const char* const location = GetPeer().location.c_str();
    std::unique_ptr<VekXml>& request = dequeued.request;
    // A file request whose answer this exchange does not hand to its sink
    // ends there with an error, whatever way the exchange ends.
    struct Unanswered {
        ClientProcessor& self;
        FileAnswerSink* sink;
        // Null means nothing to report: a catalogue request, or a file answer already passed on.
        const XRequestFileWithProfile* request = nullptr;
        // Runs before the dequeued parameter is destroyed, so the request and the sink it uses
        // still exist.
        ~Unanswered() {
            if (request)
                self.endUnanswered(*request, sink);
        }
    } unanswered{*this, dequeued.sink.get()};

    // The name stands in for a type check; the static casts below rely on it.
    const std::string requestName = request->getName();
    XRequestFileWithProfile* fileRequest = nullptr;
    XmlEncodedBytes bytes;
    if (requestName == XRequestDatabase::kXmlTypeName) {
        if (!XmlEncryptAndSerialize(static_cast<XRequestDatabase&>(*request), key, bytes.encoded)) {
            VEK_ERROR("ClientProcessor::sendRequestAndProcessResponse: XRequestDatabase serialization failed");
            return kConnectionBad;
        }
    } else if (requestName == XRequestFileWithProfile::kXmlTypeName) {
        fileRequest = static_cast<XRequestFileWithProfile*>(request.get());
        // Set before serialisation, so that a request that cannot even be encoded still ends at
        // its sink.
        unanswered.request = fileRequest;
        if (!XmlEncryptAndSerialize(*fileRequest, key, bytes.encoded)) {
            VEK_ERROR("ClientProcessor::sendRequestAndProcessResponse: XRequestFileWithProfile serialization failed");
            return kConnectionBad;
        }
        VEK_INFO("ClientProcessor::sendRequestAndProcessResponse: sending XRequestFileWithProfile for fileId %d",
                 static_cast<int>(fileRequest->fileId));
    } else {
        VEK_ASSERT(false);
        VEK_ERROR("ClientProcessor::sendRequestAndProcessResponse: unknown request <%s>", requestName.c_str());
        return kConnectionBad;
    }

    updateActivity();
    if (ZdpUtils::WriteSizedBuffer(&connection, streamId, bytes.encoded.data, bytes.encoded.length) != Zdp::E_OK) {
        VEK_ERROR("ClientProcessor::sendRequestAndProcessResponse: failed to send request message");
        return kConnectionBad;
    }

    updateActivity();
    VEK_INFO("ClientProcessor::sendRequestAndProcessResponse: waiting on received sized buffer...");
    std::unique_ptr<char[]> received;
    uint32_t size = 0;
    const int read = ZdpUtils::AllocAndReadSizedBuffer(&connection, streamId, received, size, ReceiveTimeout());
    if (read != Zdp::E_OK || size == 0 || !received) {
        VEK_WARNING("ClientProcessor::sendRequestAndProcessResponse: FAILED TO READ MORE DATA. Will rewew socket");
        return kConnectionBad;
    }

    updateActivity();
    VEK_INFO("ClientProcessor::sendRequestAndProcessResponse: ... received of size=%d", static_cast<int>(size));
    // The read may have blocked for a long time, so the state is checked again before the answer
    // is used.
    if (MustShutdown() || connection.IsConnectionStale())
        return kConnectionBad;
    XmlDecryptedBytes plain;
    if (!key.PadDecrypt(reinterpret_cast<const unsigned char*>(received.get()), size, &plain.data, &plain.length))
        return kConnectionBad;

    // The message type is found by trying: a null result means the text is not an XResponseFile,
    // and XFileSetDelta is tried next.
    if (std::unique_ptr<XResponseFile> header = XmlDeserialize<XResponseFile>(plain.data, plain.length)) {
        // An answer is taken only for the request sent on this stream: its
        // id, and the mask built from what was asked.
        if (!fileRequest || header->requestId != fileRequest->requestId) {
            VEK_ERROR("ClientProcessor::sendRequestAndProcessResponse: XResponseFile for request id %d from "
                      "peer-server <%s - %s> answers no request sent on this stream",
                      static_cast<int>(header->requestId), name, location);
            return kConnectionBad;
        }
        VEK_INFO("ClientProcessor::sendRequestAndProcessResponse: receiving XResponseFile for fileId %d from "
                 "peer-server <%s - %s>",
                 static_cast<int>(header->fileId), name, location);
        // From here processXResponseFile() reports to the sink; leaving this set would end the
        // same request twice.
        unanswered.request = nullptr;
        if (!processXResponseFile(connection, streamId, key, *header, *fileRequest, dequeued.sink.get()))
            return kStreamBroken;
        updateActivity();
        return kDone;
    }
    if (std::unique_ptr<XFileSetDelta> delta = XmlDeserialize<XFileSetDelta>(plain.data, plain.length)) {
        // Refused here, the file request is still marked unanswered, so its sink is told on
        // return.
        if (fileRequest) {
            VEK_ERROR("ClientProcessor::sendRequestAndProcessResponse: XFileSetDelta from peer-server <%s - %s> "
                      "answers a file request",
                      name, location);
            return kConnectionBad;
        }
        VEK_INFO("ClientProcessor::sendRequestAndProcessResponse: receiving XFileSetDelta from peer-server  "
                 "<%s - %s>",
                 name, location);
        if (ClientCache* cache = _manager.GetClientCache())
            cache->ReceiveXFileSetDelta(GetPeer(), std::move(delta));
        updateActivity();
        return kDone;
    }
    VEK_ERROR("ClientProcessor::sendRequestAndProcessResponse: UNEXPECTED MESSAGE <%s> from peer <%s - %s>",
              Printable(plain.data, plain.length).c_str(), name, location);
    return kConnectionBad;
}

// Handles the file answer whose header has been read, with the file's bytes still to come on the
// stream. True means the exchange ended in order, which includes an error answer: that has been
// passed to the sink and says nothing against the stream. False makes the caller give up the
// stream.
bool ClientProcessor::processXResponseFile(ZdpConnection& connection, int streamId, const VekCrypto::Key& key,
                                           const XResponseFile& header, const XRequestFileWithProfile& sent,
                                           FileAnswerSink* sink) {
    const char transcoded = header.transcoded ? 'Y' : 'N';
    if (header.error != XRESPONSE_FILE_ERROR_OK) {
        VEK_ERROR("ClientProcessor::processXResponseFile: receiving XResponseFile with ERROR %d (requestId=%d, "
                  "fileId=%d, xcoded=%c, offset=%ds/%dB, length=%d, eof=%d)",
                  static_cast<int>(header.error), static_cast<int>(header.requestId),
                  static_cast<int>(header.fileId), transcoded, static_cast<int>(header.offsetInSeconds),
                  static_cast<int>(header.offsetInBytes), static_cast<int>(header.length), header.isEof ? 1 : 0);
        if (sink)
            sink->Fail(GetPeer(), header);
        return true;
    }
    VEK_INFO("ClientProcessor::processXResponseFile: receiving OK XResponseFile (requestId=%d, fileId=%d, "
             "xcoded=%c, offset=%ds/%dB, length=%d, eof=%d)",
             static_cast<int>(header.requestId), static_cast<int>(header.fileId), transcoded,
             static_cast<int>(header.offsetInSeconds), static_cast<int>(header.offsetInBytes),
             static_cast<int>(header.length), header.isEof ? 1 : 0);
    const uint32_t start = _Port_GetMilliSeconds();
    // Makes GetLastActivityTime() report the present time for as long as the sink is reading.
    countReceiving(1);
    PeerCounters::_gInstance.UpdateCounter(PeerCounters::kReceivedFiles, 1);
    ZdpTransferMask mask;
    // Only a pointer is stored, so the caller's key must outlive the input stream below.
    mask.sessionKey = &key;
    mask.requestId = sent.requestId;
    mask.fileId = sent.fileId;
    bool received = false;
    int lastResult = Zdp::E_SOCKET_ERROR;
    {
        ZdpInputStream input(&connection, streamId, mask, ReceiveTimeout());
        // Without a sink nobody reads the bytes, so this counts as a failure and the stream is
        // renewed.
        received = sink != nullptr && sink->Receive(GetPeer(), header, input);
        lastResult = input.GetLastResult();
    }
    // Both sides must agree: the sink accepted the file, and the stream's last result was fine or
    // a regular end of stream.
    const bool success = received && (lastResult == Zdp::E_OK || lastResult == Zdp::E_END_OF_STREAM);
    if (success) {
        // The time is refreshed before the count drops, so no moment in between makes the
        // processor look idle.
        updateActivity();
        countReceiving(-1);
        // The floor of one millisecond avoids a division by zero for very short transfers. With a
        // length of 1048576 and 2000 ms, the line below logs 1024 KByte over 2 seconds, a speed of
        // 512.
        const double seconds = std::max(0.001, (_Port_GetMilliSeconds() - start) / 1000.0);
        VEK_INFO("ClientProcessor::processXResponseFile:  received file of %d bytes in %f seconds - Speed = %f "
                 "KByte/sec",
                 static_cast<int>(header.length), seconds, header.length / 1024.0 / seconds);
    } else {
        VEK_ERROR("ClientProcessor::processXResponseFile: XResponseFile processing FAILED (last error %d). Will "
                  "renew socket or stream",
                  lastResult);
        countReceiving(-1);
    }
    PeerCounters::_gInstance.UpdateCounter(PeerCounters::kReceivedFiles, -1);
    return success;
}

// Builds the connect command from the configured name, location, password and buddy names,
// together with the friend, the local ports and this processor's connection id. It is meant for
// the client role only.
bool ClientProcessor::GetRendezVousServerCommand(CommandMessage& out, uint16_t localTcpPortN,
                                                 uint16_t localUdpPortN, uint32_t timeout) {
    VEK_ASSERT(!IsMyRoleServer());
    VekUtf8String screenName, location, password;
    TheConfig->GetScreenName(screenName);
    TheConfig->GetLocation(location);
    TheConfig->GetPassword(password);
    const Peer local(screenName.c_str(), location.c_str());
    BuddyList buddies;
    TheConfig->GetBuddyList(buddies);
    std::vector<std::string> names;
    buddies.GetNames(names);
    Command::FormatConnectCommand(out.Encoded(), local, GetPeer(), password.c_str(), names,
                                  LocalEnd(localTcpPortN, localUdpPortN), GetConnectionId(),
                                  timeout);
    return false;
}

// Prefers the server the cache holds for this friend and otherwise uses the configured one. All
// results are in network byte order: cached values and configured ports are converted, while the
// resolved address is passed on as it is.
bool ClientProcessor::GetConnectionServerAddress(uint32_t& addressN, uint16_t& tcpPortN,
                                                 uint16_t& udpPortN) {
    uint32_t address = 0, tcpPort = 0, udpPort = 0;
    bool found = false;
    {
        PeerClientCacheHolder holder;
        if (ClientCache* cache = holder.GetClientCache())
            found = cache->GetConnectionServerAddress(GetPeer(), address, tcpPort, udpPort);
    }
    // The three cached values are used together or not at all: an address with a UDP port of 0
    // falls back to the configured address and both configured ports.
    if (!found || address == 0 || tcpPort == 0 || udpPort == 0) {
        addressN = TheConfig->GetConnectionServerResolvedIp();
        const auto& server = TheConfig->GetXmlDefaults().CommonConfig.ConnectionServer;
        tcpPortN = htons(static_cast<uint16_t>(server.TcpPort));
        udpPortN = htons(static_cast<uint16_t>(server.UdpPort));
        return true;
    }
    addressN = htonl(address);
    tcpPortN = htons(static_cast<uint16_t>(tcpPort));
    udpPortN = htons(static_cast<uint16_t>(udpPort));
    return true;
}

int ClientProcessor::attemptPeerToPeerConnection(PeerRendezVous& rendezVous,
                                                 std::unique_ptr<ZdpConnection>& connection) {
    return rendezVous.AttemptPeerToPeerConnection(connection);
}

// Turns a rendezvous answer into a working link and stays in it: on success thread 0 serves
// requests inside this call and returns only when the link has ended.
void ClientProcessor::ProcessRendezVousResponse(std::unique_ptr<PeerRendezVous> rendezVous) {
    VEK_ASSERT(!rendezVous->IsMyRoleServer());
    const Peer& peer = GetPeer();
    const char* const name = peer.screenName.c_str();
    const char* const location = peer.location.c_str();
    // An answer with another id belongs to a different attempt, so its key and addresses must not
    // be used for this one.
    if (rendezVous->GetConnectionId() != GetConnectionId()) {
        VEK_ERROR("ClientProcessor::ProcessRendezVousResponse(): Unexpected RdV message with "
                  "connectionId mismatch");
        RequestReconnectPause();
        return;
    }
    VekCrypto::Key key{0u};
    if (!DecodeSessionKey(rendezVous->GetSessionKey(), false, key)) {
        // Given up: the next pass asks for a new rendezvous.
        RequestReconnectPause();
        return;
    }
    {
        // Stored before the attempt, so GetLinkKey() already gives the new key while the
        // connection is being made.
        std::lock_guard<std::mutex> lock(_keyMutex);
        _linkKey = key;
    }
    std::unique_ptr<ZdpConnection> made;
    const int result = attemptPeerToPeerConnection(*rendezVous, made);
    if (result == Zdp::E_OK) {
        SetRendezVousFailure(false);
        VEK_INFO("ClientProcessor::ProcessRendezVousResponse(): (peer-server <%s - %s>): "
                 "******** RdV established ***************",
                 name, location);
        {
            // Kept because the move below empties made; it is only compared, to check that the
            // adopted connection is the one now held.
            ZdpConnection* const connection = made.get();
            adoptConnection(std::move(made), key);
            ConnectionRef held(_connection);
            VEK_ASSERT(held.get() == connection);
            if (held.get())
                processLink(*held.get());
        }
        VEK_INFO("ClientProcessor::Process(peer-server <%s - %s>): primary thread processing "
                 "loop exited",
                 name, location);
        if (MustShutdown()) {
            VEK_INFO("ClientProcessor::ProcessRendezVousResponse(peer-server <%s - %s>): returns "
                     "for shutdown",
                     name, location);
            rendezVous->ForgetSocket();
            return;
        }
        {
            // The rendezvous is told to forget its socket only once the close has succeeded.
            ConnectionRef connection(_connection);
            if (connection.get() && connection.get()->CloseConnection(true) == Zdp::E_OK)
                rendezVous->ForgetSocket();
        }
        VEK_INFO("ClientProcessor::Process(peer-server <%s - %s>): primary thread processing "
                 "loop closed",
                 name, location);
        VEK_ERROR("ClientProcessor:: ProcessRendezVousResponse(peer-server <%s - %s>): returned "
                  "for connection renewal",
                  name, location);
        return;
    }
    // The flag is flipped, not set: two timeouts in a row, starting from false, give true and then
    // false. Other errors leave it as it was, and a success clears it.
    if (result == Zdp::E_TIMEOUT || result == Zdp::E_RESET_BY_PEER)
        SetRendezVousFailure(!GetRendezVousFailure());
    VEK_ERROR("ClientProcessor::ProcessRendezVousResponse(): rdv failed with error %d", result);
}
