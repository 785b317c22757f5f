#pragma once
// Waits for streams that peers opened, on one or several connections at once.
// A watched connection signals the listener when it has announcements; the
// waiter then takes them from the connection with ConsumeNewStreams.

#include "PThreadUtils.h"

#include <deque>
#include <vector>

class ZdpConnection;

class ZdpNewStreamListener {
public:
    ZdpNewStreamListener() = default;
    // Unregisters from every connection still watched.
    ~ZdpNewStreamListener();
    ZdpNewStreamListener(const ZdpNewStreamListener&) = delete;
    ZdpNewStreamListener& operator=(const ZdpNewStreamListener&) = delete;

    void AddConnection(ZdpConnection* zdpConnection);
    void RemoveConnection(ZdpConnection* zdpConnection);
    // Called by a watched connection, under its new-stream mutex.
    void SignalNewStream(ZdpConnection* zdpConnection);

    // Collects (connection, stream id) pairs, at most `maxReturned` (no limit
    // when negative; 0 is refused): 0 once there is at least one, 21 when the
    // time-out passes first. A time-out with every bit set waits without limit.
    // A stale connection shows as the pair (connection, -1).
    int WaitForNewStream(std::vector<ZdpConnection*>& connections, std::vector<unsigned>& streamIds,
                         unsigned long timeoutMilliSeconds, int maxReturned);

private:
    PThreadMutex _mutex;
    std::vector<ZdpConnection*> _connections;  // watched, not owned
    PThreadCondition _condition;
    std::deque<ZdpConnection*> _pendingConnections;  // each at most once
};
