/*
 * Queues reports of ready streams, at most one per watched stream, and hands them out in the order
 * the streams entered the queue. One mutex guards the watch list and the queue. Reports are
 * checked against the watch list on arrival, so a stream must be watched before its listener is
 * registered, or a report made at registration is lost.
 */
#include "ZdpReadWriteStreamListener.h"

#include "VekTrace.h"
#include "ZdpWaitLimit.h"

#include <algorithm>

void ZdpReadWriteStreamListener::WatchStream(ZdpConnection* connection, unsigned streamId) {
    PThreadMutexLocker lock(_mutex);
    for (const WatchedStream& watched : _watchedStreams)
        if (same(watched, connection, streamId))
            return;
    _watchedStreams.push_back({connection, streamId});
}

void ZdpReadWriteStreamListener::UnwatchStream(ZdpConnection* connection, unsigned streamId) {
    PThreadMutexLocker lock(_mutex);
    auto matches = [&](const auto& entry) { return same(entry, connection, streamId); };
    _watchedStreams.erase(std::remove_if(_watchedStreams.begin(), _watchedStreams.end(), matches),
                          _watchedStreams.end());
    // Without this the waiter could still be handed the connection pointer after the caller gave
    // the stream up.
    _readyStreams.erase(std::remove_if(_readyStreams.begin(), _readyStreams.end(), matches),
                        _readyStreams.end());
}

void ZdpReadWriteStreamListener::SignalReadyStream(ZdpConnection* connection, unsigned streamId,
                                                   ZdpConnectionTypes::ReadyType readyType) {
    if (readyType == ZdpConnectionTypes::READY_ERROR)
        VEK_ERROR("ZdpReadWriteStreamListener::SignalReadyStream(): signal error for stream %d ",
                  static_cast<int>(streamId));
    PThreadMutexLocker lock(_mutex);
    const bool watched =
        std::any_of(_watchedStreams.begin(), _watchedStreams.end(),
                    [&](const WatchedStream& entry) { return same(entry, connection, streamId); });
    if (!watched)
        return;
    for (StreamEntry& entry : _readyStreams) {
        if (!same(entry, connection, streamId))
            continue;
        // A queued error is not overwritten, and a repeat of the same type wakes nobody; another
        // type replaces the old one without changing the stream's place in the queue.
        if (entry.readyType == ZdpConnectionTypes::READY_ERROR || entry.readyType == readyType)
            return;
        entry.readyType = readyType;
        _condition.Signal();
        return;
    }
    _readyStreams.push_back({connection, streamId, readyType});
    _condition.Signal();
}

int ZdpReadWriteStreamListener::WaitForReadyStream(StreamEntry& entry,
                                                   unsigned long timeoutMilliSeconds) {
    const ZdpWaitLimit limit(timeoutMilliSeconds);
    PThreadMutexLocker lock(_mutex);
    if (!limit.WaitWhile(_condition, _mutex, [this] { return _readyStreams.empty(); }))
        return Zdp::E_TIMEOUT;
    // Reached only with a report queued; on a time-out `entry` keeps its old contents.
    entry = _readyStreams.front();
    _readyStreams.pop_front();
    return Zdp::E_OK;
}
