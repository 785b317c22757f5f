#include "TestBuddy.h"

#include "ClientCache.h"
#include "ConfigManager.h"
#include "FileTypeUtils.h"
#include "HttpByteRange.h"
#include "HttpClient.h"
#include "HttpResults.h"
#include "NPT_CacheOutputStream.h"
#include "TestBuddyTcpConnector.h"
#include "VekTrace.h"
#include "XmlSerialize.h"

#include <algorithm>
#include <cstring>

TestBuddy* TheTestBuddy = nullptr;

namespace {

// The track variants: the offsets the content cache gives are positions in
// the 128 kbit/s file; the other variants hold a half and a quarter of its
// bytes for the same play time.
struct Variant {
    XRequestType type;
    const char* infix;
    unsigned shift;
};
constexpr Variant kVariants[] = {
    {XREQUEST_TYPE_TEST_BUDDY_32K, "-32.", 2},
    {XREQUEST_TYPE_TEST_BUDDY_64K, "-64.", 1},
    {XREQUEST_TYPE_TEST_BUDDY_128K, "-128.", 0},
};

const Variant* variantOf(XRequestType type) {
    for (const Variant& variant : kVariants)
        if (variant.type == type)
            return &variant;
    return nullptr;
}

// Passes the track's bytes on from the start asked of the host. A host may
// answer the range (206 from where its Content-Range says) or ignore it (200
// from the track's first byte): either way the bytes before the start are
// skipped. An answer that begins after the start cannot give those bytes
// and stops the download; anything else the host sends (an error page) is
// dropped.
class TrackBodyGate : public HttpOutputStream {
public:
    TrackBodyGate(HttpOutputStream& target, const HttpClientResponse& response, uint64_t start)
        : _target(target), _response(response), _start(start) {}
    int WriteFully(const void* data, size_t size) override {
        if (!isTrack(_response.status))
            return HttpResult::kSuccess;
        if (!_placed && !place())
            return HttpResult::kFailure;
        const size_t skipped = static_cast<size_t>(std::min<uint64_t>(_skip, size));
        _skip -= skipped;
        if (skipped == size)
            return HttpResult::kSuccess;
        _written += size - skipped;
        return _target.WriteFully(static_cast<const char*>(data) + skipped, size - skipped);
    }
    int Close() override { return HttpResult::kSuccess; }
    uint64_t Written() const { return _written; }
    bool Misplaced() const { return _misplaced; }
    static bool isTrack(int status) { return status == 200 || status == 206; }

private:
    // Where the body begins in the track, hence how much of it to skip.
    bool place() {
        _placed = true;
        uint64_t first = 0, last = 0;
        int64_t total = 0;
        if (_response.status == 206) {
            const std::string* range = _response.headers.Get("Content-Range");
            if (!range || !HttpByteRange::ParseContentRange(*range, first, last, total) || first > _start) {
                _misplaced = true;
                return false;
            }
        }
        _skip = _start - first;
        return true;
    }

    HttpOutputStream& _target;
    const HttpClientResponse& _response;
    const uint64_t _start;
    bool _placed = false;
    bool _misplaced = false;
    uint64_t _skip = 0;
    uint64_t _written = 0;
};

}  // namespace

TestBuddy::TestBuddy(const char* screenName, const char* location) : PeerWithState(screenName, location) {
    peerState.databaseSignature = kDatabaseSignature;
    peerState.databaseRevision = kDatabaseRevision;
    peerState.peerLoad = 0;
    _peerId = ClientCache::HashPeer(peer);
    if (TheConfig)
        _contentBaseUrl = TheConfig->GetXmlDefaults().ClientConfig.DemoContentBaseUrl;
}

void TestBuddy::SetContentBaseUrl(const std::string& url) {
    std::lock_guard<std::mutex> lock(_mutex);
    _contentBaseUrl = url;
}

std::string TestBuddy::GetContentBaseUrl() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _contentBaseUrl;
}

const XFileSetDelta* TestBuddy::GetXFileSetDelta() {
    std::lock_guard<std::mutex> lock(_mutex);
    if (_catalogue)
        return _catalogue.get();
    XFileSetDelta* parsed = nullptr;
    // The text form counts its NUL byte.
    if (!XmlAllocateAndDeserialize(kTestBuddyCatalogueDocument, std::strlen(kTestBuddyCatalogueDocument) + 1, &parsed,
                                   0) ||
        !parsed) {
        VEK_ERROR("TestBuddy: the demo catalogue cannot be read");
        return nullptr;
    }
    std::unique_ptr<XFileSetDelta> catalogue(parsed);
    if (!catalogue->addedFiles || catalogue->addedFiles->empty())
        return nullptr;
    for (XFile& file : *catalogue->addedFiles) {
        if (file.GetMediaType() != XMEDIA_TYPE_MUSIC)
            continue;
        // No local server asks for a converted variant of a demo track.
        file.Music()->transcodingtype = XFILE_RAW_FORMAT_ONLY;
        file.Music()->bitrate = kTrackBitRate;
    }
    catalogue->server = peer;
    catalogue->databaseSignature = peerState.databaseSignature;
    _catalogue = std::move(catalogue);
    return _catalogue.get();
}

const XFile* TestBuddy::GetXFile(uint32_t fileId) {
    std::lock_guard<std::mutex> lock(_mutex);
    if (!_catalogue || !_catalogue->addedFiles)
        return nullptr;
    for (const XFile& file : *_catalogue->addedFiles)
        if (file.id == fileId)
            return &file;
    return nullptr;
}

bool TestBuddy::StreamFile(uint32_t fileId, uint64_t offset, XRequestType requestType, CacheOutputStream& stream) {
    const XFile* file = GetXFile(fileId);
    const Variant* variant = variantOf(requestType);
    if (!file || !variant)
        return false;
    const std::string base = GetContentBaseUrl();
    const std::string url = base + std::to_string(fileId - 1) + variant->infix +
                            FileTypeUtils::MapFileTypeToFileExtension(file->fileType);
    HttpUrl parsed;
    if (base.empty() || !parsed.Parse(url)) {
        VEK_WARNING("TestBuddy::StreamFile(): no demo content host (DemoContentBaseUrl) is configured");
        stream.SetReadError(HttpResult::kInvalidState);
        return false;
    }
    const uint64_t start = offset >> variant->shift;
    HttpHeaders headers;
    headers.Set("Range", "bytes=" + std::to_string(start) + "-");

    TestBuddyTcpConnector connector;
    HttpClient client;
    client.SetConnector(connector.AsClientConnector());
    client.SetTimeouts(kConnectTimeoutMilliSeconds, kIoTimeoutMilliSeconds);
    client.SetRequestVersion(10);
    HttpClientResponse response;
    NPT_CacheOutputStream sink(stream);
    TrackBodyGate gate(sink, response, start);
    const int rc = client.Send("GET", parsed, headers, std::string(), response, &gate);
    if (!TrackBodyGate::isTrack(response.status)) {
        VEK_WARNING("TestBuddy::StreamFile(): %s answered %d (result %d)", url.c_str(), response.status, rc);
        stream.SetReadError(rc != HttpResult::kSuccess ? rc : HttpResult::kFailure);
        return false;
    }
    if (gate.Misplaced()) {
        const std::string* range = response.headers.Get("Content-Range");
        VEK_WARNING("TestBuddy::StreamFile(): %s answered bytes from elsewhere than %llu (%s)", url.c_str(),
                    static_cast<unsigned long long>(start),
                    range && HttpHeaders::IsSafeText(*range) ? range->c_str() : "no Content-Range");
        stream.SetReadError(HttpResult::kFailure);
        return false;
    }
    // A track answer without bytes, or one that broke off, is a failed read.
    if (rc != HttpResult::kSuccess || gate.Written() == 0) {
        VEK_WARNING("TestBuddy::StreamFile(): the download of %s stopped after %llu bytes (result %d)", url.c_str(),
                    static_cast<unsigned long long>(gate.Written()), rc);
        stream.SetReadError(rc != HttpResult::kSuccess ? rc : HttpResult::kEndOfStream);
        return false;
    }
    return true;
}
