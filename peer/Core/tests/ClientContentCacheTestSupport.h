/*
 * Lets a test drive the cache step by step without its own thread. Raw, Transcoded and Photo build
 * requests, Store queues one and drains the queue, and Sql then reads what reached the file. The
 * fixture keeps one folder for the whole test, so Open can replace the cache while the stored rows
 * stay.
 */
#pragma once
// What the content cache's tests share: a temporary database folder, an
// owner that is never started, a pinned seconds clock, requests made in one
// line, and the sqlite3 tool to read the file without going through the cache.

#include "ClientCache.h"
#include "ClientContentCache.h"
#include "FriendLinkRequests.h"
#include "ExpectAssertion.h"
#include "TestConfig.h"
#include "../../../Shared/VekOpt/tests/SqliteUtilsTestTools.h"
#include "VekClock.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace contentcachetest {

constexpr uint32_t kPeer = 7;
constexpr uint32_t kMiB = 1024 * 1024;

// The pattern follows the position within the request, not within the file: byte 0 is 7 and byte
// 500 is 147. Trimming at the wrong place therefore shows in the stored data.
inline std::unique_ptr<uint8_t[]> Bytes(uint32_t size) {
    auto data = std::make_unique<uint8_t[]>(size);
    for (uint32_t i = 0; i < size; ++i)
        data[i] = static_cast<uint8_t>(i * 31 + 7);
    return data;
}

// Only an insert carries bytes; a close or an abort passes null data whatever its size says.
inline std::unique_ptr<CacheWriteRequest> Raw(uint32_t remoteId, uint32_t offset, uint32_t size,
                                              uint32_t fileSize = 100000,
                                              CacheWriteRequestAction action = CACHE_WRITE_REQUEST_INSERT) {
    return std::make_unique<RawMusicCacheWriteRequest>(action, 1, kPeer, remoteId, fileSize, offset, size,
                                                       action == CACHE_WRITE_REQUEST_INSERT ? Bytes(size) : nullptr);
}

// The file size is passed as 0 and the rows stay at -1 until a close, whose size argument becomes
// the FileSize.
inline std::unique_ptr<CacheWriteRequest> Transcoded(uint32_t remoteId, uint32_t offset, uint32_t size,
                                                     CacheWriteRequestAction action = CACHE_WRITE_REQUEST_INSERT) {
    return std::make_unique<TranscodedMusicCacheWriteRequest>(
        action, 2, kPeer, remoteId, 0, offset, size, action == CACHE_WRITE_REQUEST_INSERT ? Bytes(size) : nullptr);
}

// Pass -1 as fileSize for a transfer that needs a close; the default of 5000 stores rows with a
// known size.
inline std::unique_ptr<CacheWriteRequest> Photo(uint32_t remoteId, uint32_t offset, uint32_t size,
                                                CacheWriteRequestAction action = CACHE_WRITE_REQUEST_INSERT,
                                                uint32_t fileSize = 5000) {
    return std::make_unique<PhotoCacheWriteRequest>(action, 3, kPeer, remoteId, fileSize, offset, size,
                                                    action == CACHE_WRITE_REQUEST_INSERT ? Bytes(size) : nullptr,
                                                    640, 480);
}

class ContentCacheTest : public ::testing::Test {
protected:
    ContentCacheTest() {
        _now = 1700000000;
        TheTestClock().PinWall(_now);
    }
    ~ContentCacheTest() override {
        // The cache goes first, while the clock is still pinned and the owner and folder it was
        // given still exist.
        _cache.reset();
        TheTestClock().ReleaseWall();
    }

    ClientContentCache& Open(unsigned long limitMB = 256) {
        // The old cache has to be gone before a new one opens the same file.
        _cache.reset();
        _cache = std::make_unique<ClientContentCache>(_manager, _owner, VekFilePath(_folder.Path()), limitMB);
        EXPECT_TRUE(_cache->Initialize());
        return *_cache;
    }
    // Queues the request and stores everything queued.
    bool Store(std::unique_ptr<CacheWriteRequest> request) {
        const bool queued = _cache->queueOrDropWriteRequest(std::move(request));
        Drain();
        return queued;
    }
    void Drain() {
        while (_cache->processNextCacheWriteRequestInQueue()) {
        }
    }
    std::string File() const { return _folder.File(ClientContentCache::kFileName); }
    std::string Sql(const std::string& sql) { return sqltest::QueryWithTool(File(), sql); }

    // Declaration order matters: _owner is built from _manager and _folder and reads _config, so
    // it comes after all three.
    int32_t _now;
    ScopedTestConfig _config;  // the owner reads its settings
    sqltest::TempFolder _folder;
    FriendLinkRequests _manager;
    ClientCache _owner{_manager, VekFilePath(_folder.Path())};
    std::unique_ptr<ClientContentCache> _cache;
};

}  // namespace contentcachetest
