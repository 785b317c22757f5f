/*
 * Lets a test drive a content cache step by step and look at what came out of it. After Open(),
 * Play() hands the cache an output stream and gives the test the sink behind it; ServeAll() and
 * Drain() then work off the read requests and the queued writes, and Sql() looks at the resulting
 * rows. The wall clock is pinned for the harness's whole life, so time-outs pass only when a test
 * moves it with SetNow(). The free functions at the end build write requests that fill the stores
 * without a transfer.
 */
#pragma once
// A content cache with two online friends and a recording manager, set up
// for the delivery tests: plays handed to it, serving turns, the write queue
// drained, and the store read back with the sqlite3 tool. Mixed into a
// fixture, so fixtures with other bases (the UDP link's) share it.

#include "ClientContentCacheTestSupport.h"
#include "ContentDeliveryTestSupport.h"
#include "VekClock.h"

#include <algorithm>
#include <memory>
#include <string>

namespace deliverytest {

constexpr uint32_t kAlice = 101;
constexpr uint32_t kBob = 202;
constexpr int32_t kStart = 1700000000;

class DeliveryHarness {
protected:
    DeliveryHarness() { TheTestClock().PinWall(kStart); }
    ~DeliveryHarness() {
        // The cache goes while the clock is still pinned and while the request manager and owner
        // it was built on still exist.
        _cache.reset();
        TheTestClock().ReleaseWall();
    }

    DeliveryCache& Open(unsigned long limitMB = 256,
                        uint32_t receiveTimeoutMs = ClientContentCache::kDefaultZdpReceiveTimeoutMs) {
        // A second Open() replaces the cache but keeps the folder, so rows stored earlier are
        // still there. The old cache is destroyed by this assignment, before the new one is
        // initialized.
        _cache = std::make_unique<DeliveryCache>(_requests, _owner, VekFilePath(_folder.Path()), limitMB,
                                                 receiveTimeoutMs);
        EXPECT_TRUE(_cache->Initialize());
        _cache->ids = {{"alice", kAlice}, {"bob", kBob}};
        _cache->SetOnline(kAlice, true);
        _cache->SetOnline(kBob, true);
        return *_cache;
    }

    // Hands a play to the cache; the sink, or null when it was refused.
    std::shared_ptr<Sink> Play(const Peer& peer, uint32_t peerId, const XFile& file, bool transcode,
                               const XProfile& profile, uint32_t seconds = 0, uint32_t bytes = 0) {
        // The sink is shared because the stream is given away to the cache, while the test goes on
        // reading what was written.
        auto sink = std::make_shared<Sink>();
        std::unique_ptr<CacheOutputStream> stream = std::make_unique<MemoryOutputStream>(sink);
        // The stream is passed by reference and taken only if the play is accepted, so the pointer
        // itself shows who owns it afterwards.
        if (!_cache->AsyncWriteXFileToOutputStream(stream, peerId, peer, file, transcode, profile, seconds, bytes)) {
            EXPECT_NE(stream, nullptr);  // the caller keeps its stream
            return nullptr;
        }
        EXPECT_EQ(stream, nullptr);
        return sink;
    }
    void ServeAll() {
        while (_cache->processCacheReadRequests()) {
        }
    }
    void Drain() {
        while (_cache->processNextCacheWriteRequestInQueue()) {
        }
    }
    void Store(std::unique_ptr<CacheWriteRequest> request) {
        ASSERT_TRUE(_cache->queueOrDropWriteRequest(std::move(request)));
        Drain();
    }
    std::string Sql(const std::string& sql) {
        // The tool reads the database file from outside the cache, so writes still in the queue
        // are not seen; call Drain() first.
        return sqltest::QueryWithTool(_folder.File(ClientContentCache::kFileName), sql);
    }
    void SetNow(int32_t seconds) { TheTestClock().PinWall(seconds); }

    const Peer _alice{"alice", "Study"};
    const Peer _bob{"bob", "Den"};
    XMusicProfile _music;
    ScopedTestConfig _config;
    sqltest::TempFolder _folder;
    FileRequestManager _requests;
    ClientCache _owner{_requests, VekFilePath(_folder.Path())};
    std::unique_ptr<DeliveryCache> _cache;
};

inline std::unique_ptr<uint8_t[]> CopyOf(const std::string& bytes) {
    auto data = std::make_unique<uint8_t[]>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), data.get());
    return data;
}

// The run's length comes from the bytes and the file's size is given separately, so a run may hold
// only part of a file.
inline std::unique_ptr<CacheWriteRequest> RawRun(uint32_t peerId, uint32_t remoteId, const std::string& bytes,
                                                 uint32_t fileSize) {
    return std::make_unique<RawMusicCacheWriteRequest>(CACHE_WRITE_REQUEST_INSERT, 1, peerId, remoteId, fileSize, 0,
                                                       static_cast<uint32_t>(bytes.size()), CopyOf(bytes));
}

// A close request carries no data but still the length of the bytes. To store a confirmed
// conversion, a test passes the same string twice, first as an insert and then as a close; with
// the insert alone, a play still goes to the friend.
inline std::unique_ptr<CacheWriteRequest> TranscodedRun(uint32_t peerId, uint32_t remoteId, const std::string& bytes,
                                                        CacheWriteRequestAction action = CACHE_WRITE_REQUEST_INSERT) {
    const bool insert = action == CACHE_WRITE_REQUEST_INSERT;
    return std::make_unique<TranscodedMusicCacheWriteRequest>(action, 2, peerId, remoteId, 0, 0,
                                                              static_cast<uint32_t>(bytes.size()),
                                                              insert ? CopyOf(bytes) : nullptr);
}

}  // namespace deliverytest
