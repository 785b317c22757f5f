#pragma once
// Collects the ready reports of watched streams: data to read, room to write,
// or an error (the stream closed), which sticks until it is taken. The
// caller watches a stream here, registers the listener with the stream, and
// takes the reports with WaitForReadyStream.

#include "PThreadUtils.h"
#include "ZdpTransportTypes.h"

#include <deque>
#include <vector>

class ZdpConnection;

class ZdpReadWriteStreamListener {
public:
    struct StreamEntry {
        ZdpConnection* connection;
        unsigned streamId;
        ZdpConnectionTypes::ReadyType readyType;
    };

    ZdpReadWriteStreamListener() = default;
    ZdpReadWriteStreamListener(const ZdpReadWriteStreamListener&) = delete;
    ZdpReadWriteStreamListener& operator=(const ZdpReadWriteStreamListener&) = delete;

    // Reports of streams that are not watched are ignored.
    void WatchStream(ZdpConnection* connection, unsigned streamId);
    // Forgets the stream and any report of it not yet taken.
    void UnwatchStream(ZdpConnection* connection, unsigned streamId);

    // Called by the streams.
    void SignalReadyStream(ZdpConnection* connection, unsigned streamId,
                           ZdpConnectionTypes::ReadyType readyType);

    // Takes the oldest report: 0, or 21 when none comes within the time-out
    // (every bit set: no limit).
    int WaitForReadyStream(StreamEntry& entry, unsigned long timeoutMilliSeconds);

private:
    struct WatchedStream {
        ZdpConnection* connection;
        unsigned streamId;
    };

    template <class Entry>
    static bool same(const Entry& entry, ZdpConnection* connection, unsigned streamId) {
        return entry.connection == connection && entry.streamId == streamId;
    }

    PThreadMutex _mutex;
    std::vector<WatchedStream> _watchedStreams;
    PThreadCondition _condition;
    std::deque<StreamEntry> _readyStreams;
};
