#pragma once
// One stream of a transport connection: the part both transports share. A
// stream lives from its creation by the connection's stream list until its
// last reference is released; closing it only clears its opened flag.

#include "ZdpTransportTypes.h"

#include <atomic>

class ZdpConnection;
class ZdpReadWriteStreamListener;

class ZdpStream {
public:
    ZdpStream(ZdpConnection* connection, int streamId);
    virtual ~ZdpStream();
    ZdpStream(const ZdpStream&) = delete;
    ZdpStream& operator=(const ZdpStream&) = delete;

    // A result code; abort closes the peer's side at once, otherwise the peer
    // reads what was sent and then the end of the stream.
    virtual int Close(bool abort) = 0;
    virtual int CloseSegment() = 0;
    // Registering on a closed stream reports READY_ERROR at once and does not
    // register; for reading while data waits, or for writing while there is
    // room, the matching ready type is reported at once.
    virtual void RegisterReadWriteStreamListener(ZdpReadWriteStreamListener* listener,
                                                 bool forRead) = 0;
    virtual void UnregisterReadWriteStreamListener(ZdpReadWriteStreamListener* listener) = 0;

    bool IsOpened() const { return _isOpened.load(); }
    ZdpConnection* GetConnection() const { return _connection; }
    int GetStreamId() const { return _streamId; }
    // Read under the stream list's mutex, which manages the count.
    bool HasRef() const { return _refCount > 0; }
    int GetRefCount() const { return _refCount; }

protected:
    // True from creation until the stream is closed; the transports' halves
    // may watch it by reference.
    std::atomic<bool> _isOpened{true};

private:
    template <class T>
    friend class ZdpStreamList;

    ZdpConnection* const _connection;  // not owned
    const int _streamId;
    int _refCount = 0;
};
