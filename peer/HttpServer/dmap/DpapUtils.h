#pragma once
// Gathering the images of one DPAP photo data request in memory: a
// PhotoRequest per photo, a MemoryCacheOutputStream per transfer that hands
// the content cache's bytes to its request, and a PhotoRetriever that runs
// the requests at most 30 at a time until all are done or its time-out
// passes.
//
// Ownership: the retriever owns the requests in its list. After a started
// transfer the content cache owns the stream. A request still running at the
// time-out is handed over to its stream, which deletes it when the content
// cache closes the stream. A request never started stays with the retriever.

#include "CacheOutputStream.h"
#include "Peer.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class ClientCache;
class ClientContentCache;
class XFile;
class XPhotoProfile;

// How an output stream reports to the request it fills.
class RequestCallback {
public:
    virtual bool Write(const char* data, int length) = 0;
    virtual void Close(bool failed) = 0;
    virtual bool IsOwnershipTransfered() = 0;
    virtual ~RequestCallback() = default;
};

class PhotoRequest : public RequestCallback {
public:
    enum Status : int { kNotStarted = 0, kStarted = 1, kDone = 2 };

    // `peer` must outlive the request (and so the transfer it starts).
    PhotoRequest(const Peer& peer, uint32_t peerServerId, int fileId, bool transcode, bool thumbnail);
    ~PhotoRequest() override;
    PhotoRequest(const PhotoRequest&) = delete;
    PhotoRequest& operator=(const PhotoRequest&) = delete;

    // Reads the photo record from the catalogue cache and asks the content
    // cache for the image; false (and done) when either fails.
    bool Start(ClientCache& cache, ClientContentCache& content, const XPhotoProfile& profile);

    bool Write(const char* data, int length) override;
    void Close(bool failed) override;
    bool IsOwnershipTransfered() override;
    // At the time-out: a request whose transfer is under way now belongs to
    // its stream (true); a finished one, or one never started, stays.
    bool TransferOwnership();

    bool IsThumbnail();
    // Valid while the request lives.
    const std::string& GetData();
    const XFile* GetXFile();
    bool IsSuccessful();
    int GetStatus();

private:
    const Peer& _peer;
    const uint32_t _peerServerId;
    const int _fileId;
    std::unique_ptr<XFile> _photo;
    const bool _transcode;
    bool _failed = true;
    const bool _thumbnail;
    int _status = kNotStarted;
    bool _ownershipTransferred = false;
    std::string _data;
    std::mutex _mutex;
};

class MemoryCacheOutputStream : public CacheOutputStream {
public:
    MemoryCacheOutputStream(RequestCallback* callback, int fileId);
    ~MemoryCacheOutputStream() override;

    bool Write(const void* data, uint32_t size) override;
    // Reports the end to the request once (deleting it when it was handed
    // over); the stream then no longer refers to it.
    void Close() override;
    bool IsWritable() override { return true; }
    bool IsClosed() override;
    uint64_t GetSentSize() override;
    // A transfer that reported a read error fails, whatever arrived before
    // it: a truncated image is no photo.
    void SetReadError(int errorCode) override;

private:
    uint32_t _receivedSize = 0;
    bool _closed = false;
    bool _readError = false;
    RequestCallback* _callback;  // owned only once the request handed itself over
    const int _fileId;
    std::mutex _mutex;
};

class PhotoRetriever {
public:
    static constexpr size_t kMaxInFlight = 30;
    static constexpr uint32_t kPollMilliSeconds = 500;

    // Time-outs in seconds (0: none); the batch's first request chooses
    // which one applies. `profile` and both caches must outlive the retriever.
    PhotoRetriever(ClientCache& cache, ClientContentCache& content, const XPhotoProfile& profile,
                   long fullSizeTimeout, long thumbnailTimeout);
    virtual ~PhotoRetriever();
    PhotoRetriever(const PhotoRetriever&) = delete;
    PhotoRetriever& operator=(const PhotoRetriever&) = delete;

    void AddRequest(std::unique_ptr<PhotoRequest> request);
    // Runs the requests; false only for an empty batch. After a time-out the
    // list keeps the finished requests and those never started.
    bool RetrievePhotos();
    // Valid until the next call that changes the list.
    const std::vector<std::unique_ptr<PhotoRequest>>& GetRequests();

protected:
    // The wait between two looks at the transfers.
    virtual void Pause();

private:
    size_t countWithStatus(int status) const;

    ClientCache& _cache;
    ClientContentCache& _content;
    const XPhotoProfile& _profile;
    std::vector<std::unique_ptr<PhotoRequest>> _requests;
    std::mutex _mutex;
    const long _fullSizeTimeout;
    const long _thumbnailTimeout;
};
