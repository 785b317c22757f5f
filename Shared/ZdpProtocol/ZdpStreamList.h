#pragma once
// A connection's streams by id (0 to ZDP_MAX_STREAM_ID), with their reference
// counts. The list holds one reference per open stream and drops it when the
// stream is closed; every caller working on a stream holds one more. A stream
// is deleted, under the list's mutex, when its last reference goes.
//
// Each transport derives its list and supplies CreateStreamObject.

#include "PThreadUtils.h"
#include "VekTrace.h"
#include "ZdpStream.h"
#include "ZdpTransportTypes.h"

#include <map>
#include <unistd.h>
#include <vector>

class ZdpConnection;

template <class T>
class ZdpStreamList {
public:
    explicit ZdpStreamList(ZdpConnection* connection) : _connection(connection) {}
    // Deletes the streams still listed; WaitForAllStreamsDeletion normally
    // emptied the list before.
    virtual ~ZdpStreamList() {
        PThreadMutexLocker lock(_mutex);
        for (auto& entry : _streams)
            delete entry.second;
        _streams.clear();
    }
    ZdpStreamList(const ZdpStreamList&) = delete;
    ZdpStreamList& operator=(const ZdpStreamList&) = delete;

    // A new stream with two references (the list's and the caller's), or
    // null. Streams of the local caller take the next free id in turn (the
    // argument is ignored; read the id from the stream); a stream the peer
    // opened takes its given id, and is refused when that id is in use.
    T* CreateStream(bool createByApiClient, int streamId) {
        PThreadMutexLocker lock(_mutex);
        if (createByApiClient) {
            int tried = 0;
            while (tried <= ZDP_MAX_STREAM_ID && _streams.count(_nextId) != 0) {
                _nextId = (_nextId + 1) % (ZDP_MAX_STREAM_ID + 1);
                ++tried;
            }
            if (tried > ZDP_MAX_STREAM_ID) {
                VEK_ERROR("StreamList::CreateStream(): all stream IDs are in use!");
                return nullptr;
            }
            streamId = _nextId;
            _nextId = (_nextId + 1) % (ZDP_MAX_STREAM_ID + 1);
        } else {
            VEK_ASSERT(createByApiClient || (streamId >= 0 && streamId <= ZDP_MAX_STREAM_ID));
            if (streamId < 0 || streamId > ZDP_MAX_STREAM_ID || _streams.count(streamId) != 0)
                return nullptr;
        }
        VEK_INFO("StreamList::CreateStream(): creating stream id %d with createByApiClient=%d",
                 streamId, createByApiClient ? 1 : 0);
        T* stream = CreateStreamObject(_connection, streamId, createByApiClient);
        if (!stream)
            return nullptr;
        stream->_refCount = 2;
        _streams[streamId] = stream;
        return stream;
    }

    // The stream with one more reference, or null.
    T* GetStreamRef(int streamId) {
        PThreadMutexLocker lock(_mutex);
        auto i = _streams.find(streamId);
        if (i == _streams.end())
            return nullptr;
        ++i->second->_refCount;
        return i->second;
    }

    // Drops up to `count` references, stopping when the stream is gone;
    // `stream` is null afterwards if it was deleted.
    void ReleaseStreamRef(T*& stream, int count) {
        VEK_ASSERT(count > 0);
        if (!stream)
            return;
        PThreadMutexLocker lock(_mutex);
        releaseLocked(stream, count);
    }

    // Every stream in id order, each with one more reference.
    void GetAllStreamRefs(std::vector<T*>& streams) {
        streams.clear();
        PThreadMutexLocker lock(_mutex);
        for (auto& entry : _streams) {
            ++entry.second->_refCount;
            streams.push_back(entry.second);
        }
    }

    // Drops one reference of each.
    void ReleaseAllStreamRefs(std::vector<T*>& streams) {
        PThreadMutexLocker lock(_mutex);
        for (auto i = streams.begin(); i != streams.end(); ++i) {
            VEK_ASSERT(*i);
            if (*i)
                releaseLocked(*i, 1);
        }
    }

    // Aborts every stream; a stream that closed now also loses the list's
    // reference.
    void CloseAllStreams() {
        std::vector<T*> streams;
        GetAllStreamRefs(streams);
        for (T* stream : streams) {
            const int references = stream->Close(true) == Zdp::E_OK ? 2 : 1;
            ReleaseStreamRef(stream, references);
        }
    }

    // Closes every stream, then waits about one second for the references
    // held elsewhere to go. The list is empty afterwards and hands out ids
    // from 0 again; streams still referenced are left to their holders.
    void WaitForAllStreamsDeletion() {
        CloseAllStreams();
        for (int round = 0; round < kDeletionPolls; ++round) {
            {
                PThreadMutexLocker lock(_mutex);
                if (_streams.empty())
                    break;
            }
            usleep(kDeletionPollMicroSeconds);
        }
        PThreadMutexLocker lock(_mutex);
        VEK_ASSERT(_streams.size() == 0);
        _streams.clear();
        _nextId = 0;
    }

protected:
    virtual T* CreateStreamObject(ZdpConnection* connection, int streamId,
                                  bool createByApiClient) = 0;

private:
    static constexpr int kDeletionPolls = 100;
    static constexpr useconds_t kDeletionPollMicroSeconds = 10000;

    void releaseLocked(T*& stream, int count) {
        for (; count > 0 && stream; --count) {
            if (!stream->HasRef()) {
                VEK_ASSERT(stream->HasRef());
                return;
            }
            if (--stream->_refCount > 0)
                continue;
            auto i = _streams.find(stream->GetStreamId());
            if (i != _streams.end() && i->second != stream)
                i = _streams.end();  // the id was handed out again after the list was emptied
            VEK_ASSERT(i != _streams.end());
            if (i != _streams.end())
                _streams.erase(i);
            delete stream;
            stream = nullptr;
        }
    }

    ZdpConnection* const _connection;  // not owned
    PThreadMutex _mutex;
    std::map<int, T*> _streams;  // owned through the reference counts
    int _nextId = 0;
};
