#pragma once
// The transport connection both transports implement: a reliable, ordered,
// multi-stream byte channel to one peer. This base holds what they share:
// the state machine (CLOSED is final), the time of last API activity and the
// announcements of streams the peer opened.
//
// Locks: the state mutex, the activity mutex and the new-stream mutex each
// guard only their own fields. The new-stream mutex is taken before a
// listener's mutex; a listener never holds its own while calling in here.

#include "PThreadUtils.h"
#include "ZdpTransportTypes.h"

#include <ctime>
#include <deque>
#include <netinet/in.h>
#include <vector>

class ZdpNewStreamListener;
class ZdpStream;

class ZdpConnection : public ZdpConnectionTypes {
public:
    ZdpConnection();
    // A transport's destructor closes the connection and waits for its streams.
    virtual ~ZdpConnection();
    ZdpConnection(const ZdpConnection&) = delete;
    ZdpConnection& operator=(const ZdpConnection&) = delete;

    // Meets the peer through `socket`, which the connection keeps; on 0 the
    // connection's threads run and the state is CONNECTED. `peerAddress` is
    // updated in place to where the peer was actually heard.
    virtual int RendezVousWithPeer(int socket, sockaddr_in& peerAddress,
                                   TraversalBehavior behavior, const char* location,
                                   const char* peerName, unsigned long rendezVousId,
                                   unsigned int timeoutMilliSeconds) = 0;
    virtual int CloseConnection(bool closeSocket) = 0;
    virtual int Send(int streamId, const char* data, unsigned long size) = 0;
    // A time-out of -1 waits without limit.
    virtual int Recv(int streamId, char* buffer, unsigned long size, unsigned long& received,
                     int timeoutMilliSeconds) = 0;
    // streamId is -1 on failure.
    virtual int OpenStream(int& streamId) = 0;
    virtual int CloseStream(int streamId, bool abort) = 0;
    virtual int CloseSegment(int streamId) = 0;
    // The stream with one reference taken, or null.
    virtual ZdpStream* GetStreamRef(int streamId) = 0;
    // Drops up to `count` references; `stream` becomes null once it is gone.
    virtual void ReleaseStreamRef(ZdpStream*& stream, int count) = 0;

    State GetState() const;
    // Any change but out of CLOSED; entering DEAD or CLOSED announces the
    // stream id -1, which wakes every waiter for new streams.
    void SetState(State state);
    bool IsConnectionStale() const;
    // CONNECTED, and the stream exists and is open.
    bool IsStreamOpened(int streamId);

    // Seconds since 1970 (wall clock), which the engine uses to retire idle links.
    void UpdateTimeOfLastApiActivity();
    time_t GetTimeOfLastApiActivity() const;

    // Announces a stream the peer opened, or -1 when the connection went stale.
    void SignalNewStream(int streamId);
    // A listener registered while the connection is stale, or while
    // announcements wait, is signalled at once.
    void RegisterNewStreamListener(ZdpNewStreamListener* listener);
    void UnregisterNewStreamListener(ZdpNewStreamListener* listener);
    // Moves waiting announcements, in order, as (this, id) pairs onto the two
    // vectors, at most `maxCount` of them (no limit when negative). A
    // connection that is not CONNECTED appends the one pair (this, -1) and
    // drops what waited.
    void ConsumeNewStreams(std::vector<ZdpConnection*>& connectionsAppendTo,
                           std::vector<unsigned>& streamIdsAppendTo, int maxCount);
    // Waits for a stream the peer opened: 0 with its id, 20 (id -1) when the
    // connection is or becomes stale, 21 when the time runs out. A time-out
    // with every bit set waits without limit.
    int WaitForNewStream(int& streamId, unsigned long timeoutMilliSeconds);

private:
    mutable PThreadMutex _stateMutex;
    State _state = NOT_CONNECTED;

    mutable PThreadMutex _activityMutex;
    time_t _timeOfLastApiActivity;

    PThreadMutex _newStreamMutex;
    std::deque<int> _newStreamIds;
    std::vector<ZdpNewStreamListener*> _newStreamListeners;  // not owned
};
