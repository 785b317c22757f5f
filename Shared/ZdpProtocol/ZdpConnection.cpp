/*
 * Keeps the connection's state and its queue of announced stream ids, and signals registered
 * listeners about both. SetState turns a stale state into the announcement -1, which travels
 * through the same queue as real stream ids, and ConsumeNewStreams empties that queue.
 * WaitForNewStream combines these steps with a listener that exists for one call. The state mutex
 * and the new-stream mutex are not held together here.
 */
#include "ZdpConnection.h"

#include "VekTrace.h"
#include "ZdpNewStreamListener.h"
#include "ZdpStream.h"

#include <algorithm>

namespace {

bool isStale(ZdpConnection::State state) {
    return state == ZdpConnection::DEAD || state == ZdpConnection::CLOSED;
}

}  // namespace

ZdpConnection::ZdpConnection() : _timeOfLastApiActivity(time(nullptr)) {}

ZdpConnection::~ZdpConnection() = default;

ZdpConnection::State ZdpConnection::GetState() const {
    PThreadMutexLocker lock(_stateMutex);
    return _state;
}

void ZdpConnection::SetState(State state) {
    State now;
    {
        PThreadMutexLocker lock(_stateMutex);
        if (_state != CLOSED)
            _state = state;
        // Holds the state that stands, not the one asked for: SetState(CONNECTED) on a CLOSED
        // connection leaves CLOSED and announces -1 once more. The announcement follows after the
        // state mutex is released.
        now = _state;
    }
    if (isStale(now))
        SignalNewStream(-1);
}

bool ZdpConnection::IsConnectionStale() const { return isStale(GetState()); }

bool ZdpConnection::IsStreamOpened(int streamId) {
    if (GetState() != CONNECTED)
        return false;
    ZdpStream* stream = GetStreamRef(streamId);
    if (!stream)
        return false;
    const bool opened = stream->IsOpened();
    // GetStreamRef took a reference, so this path has to give it back or the stream would stay
    // referenced.
    ReleaseStreamRef(stream, 1);
    return opened;
}

void ZdpConnection::UpdateTimeOfLastApiActivity() {
    PThreadMutexLocker lock(_activityMutex);
    _timeOfLastApiActivity = time(nullptr);
}

time_t ZdpConnection::GetTimeOfLastApiActivity() const {
    PThreadMutexLocker lock(_activityMutex);
    return _timeOfLastApiActivity;
}

void ZdpConnection::SignalNewStream(int streamId) {
    PThreadMutexLocker lock(_newStreamMutex);
    // Queued even when nobody listens, so that a listener registered later still learns of it.
    // Listeners are called under the mutex, so none is called from here once its
    // UnregisterNewStreamListener has returned.
    _newStreamIds.push_back(streamId);
    for (ZdpNewStreamListener* listener : _newStreamListeners)
        listener->SignalNewStream(this);
}

void ZdpConnection::RegisterNewStreamListener(ZdpNewStreamListener* listener) {
    const State state = GetState();
    PThreadMutexLocker lock(_newStreamMutex);
    _newStreamListeners.push_back(listener);
    if (isStale(state) || !_newStreamIds.empty())
        listener->SignalNewStream(this);
}

void ZdpConnection::UnregisterNewStreamListener(ZdpNewStreamListener* listener) {
    PThreadMutexLocker lock(_newStreamMutex);
    _newStreamListeners.erase(
        std::remove(_newStreamListeners.begin(), _newStreamListeners.end(), listener),
        _newStreamListeners.end());
}

void ZdpConnection::ConsumeNewStreams(std::vector<ZdpConnection*>& connectionsAppendTo,
                                      std::vector<unsigned>& streamIdsAppendTo, int maxCount) {
    VEK_ASSERT(connectionsAppendTo.size() == streamIdsAppendTo.size());
    if (maxCount == 0)
        return;
    const State state = GetState();
    {
        PThreadMutexLocker lock(_newStreamMutex);
        // With ids 3, 5 and 7 waiting and a maxCount of 2, this moves 3 and 5 and leaves 7 for the
        // next call.
        if (state == CONNECTED) {
            for (int moved = 0; !_newStreamIds.empty() && (maxCount < 0 || moved < maxCount);
                 ++moved) {
                connectionsAppendTo.push_back(this);
                streamIdsAppendTo.push_back(static_cast<unsigned>(_newStreamIds.front()));
                _newStreamIds.pop_front();
            }
        } else {
            connectionsAppendTo.push_back(this);
            streamIdsAppendTo.push_back(static_cast<unsigned>(-1));
            _newStreamIds.clear();
        }
    }
    VEK_ASSERT(connectionsAppendTo.size() == streamIdsAppendTo.size());
}

int ZdpConnection::WaitForNewStream(int& streamId, unsigned long timeoutMilliSeconds) {
    streamId = -1;
    if (GetState() != CONNECTED) {
        VEK_ERROR("ZdpConnection::WaitForNewStream(): not connected");
        return Zdp::E_NOT_CONNECTED;
    }
    // The listener lives on this stack frame, so it must be removed from the connection before the
    // return below. The final argument 1 of the wait asks for a single announcement, which the
    // assertions rely on.
    ZdpNewStreamListener listener;
    listener.AddConnection(this);
    std::vector<ZdpConnection*> newStreamConnections;
    std::vector<unsigned> newStreamIds;
    int result = listener.WaitForNewStream(newStreamConnections, newStreamIds,
                                           timeoutMilliSeconds, 1);
    if (result == Zdp::E_OK) {
        VEK_ASSERT(newStreamConnections.size() == 1);
        VEK_ASSERT(newStreamIds.size() == 1);
        if (!newStreamConnections.empty())
            VEK_ASSERT(newStreamConnections.front() == this);
        if (!newStreamIds.empty())
            streamId = static_cast<int>(newStreamIds.front());
        // The unsigned all-ones value that ConsumeNewStreams appends for a stale connection
        // becomes -1 again in the cast above.
        if (streamId == -1)
            result = Zdp::E_NOT_CONNECTED;
    }
    UpdateTimeOfLastApiActivity();
    listener.RemoveConnection(this);
    return result;
}
