#pragma once
// What the delivery tests share: a player's output stream kept in memory
// (with a switch to stop taking bytes, to stall, or to turn not writable),
// a friend's answer scripted block by block (optionally held after a block
// until released), a manager that records file requests, and a content
// cache whose friends are set by the test.

#include "CacheOutputStream.h"
#include "ClientContentCache.h"
#include "FriendLinkRequests.h"
#include "StreamInterface.h"
#include "XFile.h"
#include "XProfile.h"
#include "XRequests.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace deliverytest {

// What a player received; outlives the stream, which the cache deletes.
struct Sink {
    std::mutex mutex;
    std::condition_variable changed;
    std::string bytes;
    bool closed = false;
    bool writable = true;
    bool stalled = false;          // Write waits until released
    uint32_t notWritableAfter = 0;  // writes after which IsWritable turns false (0: never)
    uint32_t writes = 0;
    int readError = 0;
    uint32_t preferred = 0;  // 0: what the cache asks for
    bool blocked = false;    // a Write is waiting for the stall to end

    void Stall(bool on) {
        std::lock_guard<std::mutex> lock(mutex);
        stalled = on;
        changed.notify_all();
    }
    // Waits (without a time limit) until a Write is held by the stall.
    void WaitUntilBlocked() {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return blocked; });
    }
    // Waits (without a time limit) until at least `count` bytes arrived.
    void WaitForBytes(size_t count) {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return bytes.size() >= count; });
    }
    // Waits (without a time limit) until the cache has closed the stream.
    void WaitClosed() {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return closed; });
    }
    std::string Bytes() {
        std::lock_guard<std::mutex> lock(mutex);
        return bytes;
    }
    bool Closed() {
        std::lock_guard<std::mutex> lock(mutex);
        return closed;
    }
};

class MemoryOutputStream : public CacheOutputStream {
public:
    explicit MemoryOutputStream(std::shared_ptr<Sink> sink) : _sink(std::move(sink)) {}
    bool Write(const void* data, uint32_t size) override {
        std::unique_lock<std::mutex> lock(_sink->mutex);
        if (_sink->stalled) {
            _sink->blocked = true;
            _sink->changed.notify_all();
            _sink->changed.wait(lock, [&] { return !_sink->stalled; });
            _sink->blocked = false;
        }
        _sink->bytes.append(static_cast<const char*>(data), size);
        if (++_sink->writes == _sink->notWritableAfter)
            _sink->writable = false;
        _sink->changed.notify_all();
        return true;
    }
    void Close() override {
        std::lock_guard<std::mutex> lock(_sink->mutex);
        _sink->closed = true;
        _sink->changed.notify_all();
    }
    bool IsWritable() override {
        std::lock_guard<std::mutex> lock(_sink->mutex);
        return _sink->writable;
    }
    bool IsClosed() override { return _sink->Closed(); }
    void SetReadError(int errorCode) override {
        std::lock_guard<std::mutex> lock(_sink->mutex);
        _sink->readError = errorCode;
    }
    uint32_t PreferredWriteSize(uint32_t size) override {
        std::lock_guard<std::mutex> lock(_sink->mutex);
        return _sink->preferred ? std::min(_sink->preferred, size) : size;
    }

private:
    std::shared_ptr<Sink> _sink;
};

// A friend's answer: `data` in blocks of `block` bytes; after `holdAfter`
// bytes it waits until Release.
class ScriptedInput : public InputStreamInterface {
public:
    ScriptedInput(std::string data, uint32_t block, size_t holdAfter = std::string::npos)
        : _data(std::move(data)), _block(block), _holdAfter(holdAfter) {}
    int RawRead(void* buffer, uint32_t length, uint32_t& count) override {
        std::unique_lock<std::mutex> lock(_mutex);
        _gate.wait(lock, [&] { return _released || _position < _holdAfter; });
        size_t end = std::min(_data.size(), _position + std::min<size_t>(length, _block));
        if (!_released && _position < _holdAfter)
            end = std::min(end, _holdAfter);
        count = static_cast<uint32_t>(end - _position);
        std::copy(_data.begin() + _position, _data.begin() + end, static_cast<char*>(buffer));
        _position = end;
        return kSuccess;
    }
    void Release() {
        std::lock_guard<std::mutex> lock(_mutex);
        _released = true;
        _gate.notify_all();
    }

private:
    std::mutex _mutex;
    std::condition_variable _gate;
    const std::string _data;
    const uint32_t _block;
    const size_t _holdAfter;
    size_t _position = 0;
    bool _released = false;
};

struct SentRequest {
    std::string screenName;
    uint32_t requestId;
    uint32_t fileId;
    uint32_t offsetInSeconds;
    uint32_t offsetInBytes;
    // Where the friend's answer to this request goes.
    std::shared_ptr<FileAnswerSink> sink;
};

class FileRequestManager : public FriendLinkRequests {
public:
    bool RequestFileWithProfile(const Peer& peer, const XRequestFileWithProfile& request,
                                std::shared_ptr<FileAnswerSink> sink) override {
        std::lock_guard<std::mutex> lock(mutex);
        sent.push_back({peer.screenName, request.requestId, request.fileId, request.offsetInSeconds,
                        request.offsetInBytes, std::move(sink)});
        return accept;
    }
    SentRequest Last() {
        std::lock_guard<std::mutex> lock(mutex);
        return sent.empty() ? SentRequest{} : sent.back();
    }
    size_t Count() {
        std::lock_guard<std::mutex> lock(mutex);
        return sent.size();
    }
    std::mutex mutex;
    std::vector<SentRequest> sent;
    bool accept = true;
};

class DeliveryCache : public ClientContentCache {
public:
    using ClientContentCache::ClientContentCache;

    void SetOnline(uint32_t peerId, bool online) {
        std::lock_guard<std::mutex> lock(_friendsMutex);
        if (online)
            _online.insert(peerId);
        else
            _online.erase(peerId);
    }
    std::map<std::string, uint32_t> ids;  // screen name -> friend id
    uint32_t demoId = 0;
    std::string demoTrack;

protected:
    uint32_t peerIdOf(const Peer& peer) override {
        auto it = ids.find(peer.screenName);
        return it == ids.end() ? 0 : it->second;
    }
    bool isPeerOnline(uint32_t peerId) override {
        std::lock_guard<std::mutex> lock(_friendsMutex);
        return _online.count(peerId) != 0;
    }
    bool isPeerOnline(const Peer& peer) override { return isPeerOnline(peerIdOf(peer)); }
    FriendSource& sourceOf(uint32_t peerId) override {
        if (demoId != 0 && peerId == demoId)
            return _demo;
        return ClientContentCache::sourceOf(peerId);
    }

private:
    // A demo friend whose every track is `demoTrack`, downloaded without a store.
    class DemoTrack : public FriendSource {
    public:
        explicit DemoTrack(const std::string& track) : _track(track) {}
        bool IsOnline(uint32_t) override { return true; }
        bool IsOnline(const Peer&) override { return true; }
        bool RequestCatalogue(const PeerWithState&, unsigned, unsigned) override { return false; }
        std::unique_ptr<CacheReadRequest> MakeReadRequest(uint32_t peerId, const XFile& file, bool, const XProfile&,
                                                          uint32_t offsetInBytes) override {
            return std::make_unique<TestBuddyCacheReadRequest>(
                peerId, file.id, file.size, offsetInBytes, XREQUEST_TYPE_TEST_BUDDY_128K,
                [this](const TestBuddyCacheReadRequest& request, CacheOutputStream& stream) {
                    return request._offset < _track.size() &&
                           stream.Write(_track.data() + request._offset,
                                        static_cast<uint32_t>(_track.size() - request._offset));
                });
        }

    private:
        const std::string& _track;
    };

    DemoTrack _demo{demoTrack};
    std::mutex _friendsMutex;
    std::set<uint32_t> _online;
};

inline std::string Source(uint32_t size, uint32_t seed = 7) {
    std::string data(size, '\0');
    for (uint32_t i = 0; i < size; ++i)
        data[i] = static_cast<char>(i * 31 + seed);
    return data;
}

inline XFile MusicFile(uint32_t id, uint32_t size, uint32_t stoptime = 180000) {
    XFile file;
    file.id = id;
    file.size = size;
    file.SetMediaType(XMEDIA_TYPE_MUSIC);
    file.Music()->stoptime = stoptime;
    return file;
}

inline XResponseFile Answer(const SentRequest& sent, uint32_t length, bool transcoded = false) {
    XResponseFile header;
    header.error = XRESPONSE_FILE_ERROR_OK;
    header.requestId = sent.requestId;
    header.fileId = sent.fileId;
    header.transcoded = transcoded;
    header.fileSize = transcoded ? 0 : length + sent.offsetInBytes;
    header.offsetInSeconds = sent.offsetInSeconds;
    header.offsetInBytes = sent.offsetInBytes;
    header.length = length;
    header.isEof = true;
    return header;
}

}  // namespace deliverytest
