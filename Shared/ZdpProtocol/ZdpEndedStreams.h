#pragma once
// The ids of a connection's streams that ended lately, with the side that
// opened each. When the acknowledgement of a stream's last (or first) packet
// is lost, the sender retransmits it after the receiver let the stream go;
// the receiver recognises such a packet here and acknowledges it, instead of
// leaving the sender to retransmit until its limit ends the whole connection.
//
// At most one entry per id (the latest end), so the list is bounded by the
// 256 ids. Thread-safe.

#include "PThreadUtils.h"
#include "VekPortC.h"
#include "ZdpTransportTypes.h"

#include <cstdint>

class ZdpEndedStreams {
public:
    // How long an ended id is remembered.
    static constexpr uint32_t kRememberMilliSeconds = 30000;

    void Add(int streamId, bool openedByPeer) {
        if (!validId(streamId))
            return;
        PThreadMutexLocker lock(_mutex);
        _entries[streamId] = {true, openedByPeer, _Port_GetMilliSeconds()};
    }

    // A new stream took the id.
    void Remove(int streamId) {
        if (!validId(streamId))
            return;
        PThreadMutexLocker lock(_mutex);
        _entries[streamId].ended = false;
    }

    // Whether the id ended within the remembered time, and who opened it.
    bool Find(int streamId, bool& openedByPeer) {
        if (!validId(streamId))
            return false;
        PThreadMutexLocker lock(_mutex);
        Entry& entry = _entries[streamId];
        if (!entry.ended)
            return false;
        if (_Port_GetMilliSeconds() - entry.endedAt > kRememberMilliSeconds) {
            entry.ended = false;
            return false;
        }
        openedByPeer = entry.openedByPeer;
        return true;
    }

private:
    struct Entry {
        bool ended = false;
        bool openedByPeer = false;
        uint32_t endedAt = 0;
    };

    static bool validId(int streamId) { return streamId >= 0 && streamId <= ZDP_MAX_STREAM_ID; }

    PThreadMutex _mutex;
    Entry _entries[ZDP_MAX_STREAM_ID + 1];
};
