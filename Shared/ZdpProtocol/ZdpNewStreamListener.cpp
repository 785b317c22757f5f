/*
 * Lets a thread wait for peer-opened streams on several connections at once. A signal queues the
 * connection rather than a stream, and the waiter then fetches the ids from that connection
 * itself. One mutex guards the watched list and the pending queue. It is let go before every call
 * into a connection, because signals arrive with a connection's own mutex held and take this one
 * second; calling out with it held could lock the two in opposite order.
 */
#include "ZdpNewStreamListener.h"

#include "VekTrace.h"
#include "ZdpConnection.h"
#include "ZdpTransportTypes.h"
#include "ZdpWaitLimit.h"

#include <algorithm>

namespace {

template <class List>
void eraseValue(List& list, ZdpConnection* value) {
    list.erase(std::remove(list.begin(), list.end(), value), list.end());
}

}  // namespace

using std::find;

ZdpNewStreamListener::~ZdpNewStreamListener() {
    std::vector<ZdpConnection*> watched;
    {
        PThreadMutexLocker lock(_mutex);
        watched = _connections;
    }
    for (ZdpConnection* connection : watched)
        connection->UnregisterNewStreamListener(this);
    // Signals could still queue connections until the last one was unregistered, so the lists are
    // emptied only now.
    PThreadMutexLocker lock(_mutex);
    _connections.clear();
    _pendingConnections.clear();
}

void ZdpNewStreamListener::AddConnection(ZdpConnection* zdpConnection) {
    VEK_ASSERT(zdpConnection);
    if (!zdpConnection)
        return;
    {
        PThreadMutexLocker lock(_mutex);
        const bool found = std::find(_connections.begin(), _connections.end(), zdpConnection) !=
                           _connections.end();
        VEK_ASSERT(!found);
        if (found)
            return;
        // Listed before registering: a signal sent as soon as the registration takes effect would
        // be dropped if the connection were not found here.
        _connections.push_back(zdpConnection);
    }
    zdpConnection->RegisterNewStreamListener(this);
}

void ZdpNewStreamListener::RemoveConnection(ZdpConnection* zdpConnection) {
    if (!zdpConnection)
        return;
    // Unregistered first, so that a signal already on its way still finds the connection watched;
    // erasing afterwards also removes what that signal queued.
    zdpConnection->UnregisterNewStreamListener(this);
    PThreadMutexLocker lock(_mutex);
    eraseValue(_connections, zdpConnection);
    eraseValue(_pendingConnections, zdpConnection);
}

void ZdpNewStreamListener::SignalNewStream(ZdpConnection* zdpConnection) {
    PThreadMutexLocker lock(_mutex);
    if (find(_connections.begin(), _connections.end(), zdpConnection) == _connections.end()) {
        // Only watched connections are ever consumed from.
        VEK_ASSERT(find(_connections.begin(), _connections.end(), zdpConnection) != _connections.end());
        return;
    }
    // One entry per connection is enough, since the waiter takes as many of its ids as the limit
    // allows.
    if (std::find(_pendingConnections.begin(), _pendingConnections.end(), zdpConnection) ==
        _pendingConnections.end()) {
        _pendingConnections.push_back(zdpConnection);
        _condition.Signal();
    }
}

int ZdpNewStreamListener::WaitForNewStream(std::vector<ZdpConnection*>& connections,
                                           std::vector<unsigned>& streamIds,
                                           unsigned long timeoutMilliSeconds, int maxReturned) {
    VEK_ASSERT(maxReturned != 0);
    connections.clear();
    streamIds.clear();
    if (maxReturned == 0)
        return Zdp::E_OK;
    const ZdpWaitLimit limit(timeoutMilliSeconds);
    PThreadMutexLocker lock(_mutex);
    while (streamIds.empty()) {
        // Only an empty pending list is waited on: what is pending already is
        // taken at once.
        if (!limit.WaitWhile(_condition, _mutex, [this] { return _pendingConnections.empty(); }))
            return Zdp::E_TIMEOUT;
        while (!_pendingConnections.empty() &&
               (maxReturned < 0 || static_cast<int>(streamIds.size()) < maxReturned)) {
            ZdpConnection* nextNewStreamConnection = _pendingConnections.front();
            _pendingConnections.pop_front();
            VEK_ASSERT(nextNewStreamConnection);
            VEK_ASSERT(find(_connections.begin(), _connections.end(), nextNewStreamConnection) !=
                       _connections.end());
            if (!nextNewStreamConnection)
                continue;
            // With maxReturned 5 and 3 ids collected, the connection may add 2; -1 stands for no
            // limit.
            const int limitLeft =
                maxReturned < 0 ? -1 : maxReturned - static_cast<int>(streamIds.size());
            const size_t before = streamIds.size();
            // The connection is already off the queue, so a signal during the unlocked call can
            // queue it again, and RemoveConnection can drop it; both lists are therefore searched
            // again before it is put back.
            _mutex.Unlock();
            nextNewStreamConnection->ConsumeNewStreams(connections, streamIds, limitLeft);
            _mutex.Lock();
            // Stopped by the limit: the connection may hold more, so it stays
            // first in line for the next wait.
            if (limitLeft >= 0 && streamIds.size() - before == static_cast<size_t>(limitLeft) &&
                find(_connections.begin(), _connections.end(), nextNewStreamConnection) !=
                    _connections.end() &&
                find(_pendingConnections.begin(), _pendingConnections.end(),
                     nextNewStreamConnection) == _pendingConnections.end())
                _pendingConnections.push_front(nextNewStreamConnection);
        }
    }
    return Zdp::E_OK;
}
