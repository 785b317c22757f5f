/*
 * Joins the receive and send halves of a stream into one object and makes such objects for the
 * connection's stream list. Both halves are built on the same open flag; closing clears it and
 * then aborts each half. A graceful close first flushes the send half, while an abort goes
 * straight to the shutdown. Listeners go to the half they asked for, or get an error signal if the
 * stream is already closed.
 */
#include "ZdpUdpStream.h"

#include "UdpStreamConnection.h"
#include "VekTrace.h"

ZdpUdpStream::ZdpUdpStream(UdpStreamConnection* connection, int streamId,
                           bool createByApiClient)
    : ZdpStream(connection, streamId),
      _udpConnection(connection),
      _openedLocally(createByApiClient),
      _in(connection, streamId, _isOpened),
      _out(connection, streamId, _isOpened, createByApiClient) {}

ZdpUdpStream::~ZdpUdpStream() = default;

int ZdpUdpStream::Close(bool abort) {
    VEK_INFO("Stream::Close(sid=%d, abort=%d): start ", GetStreamId(), abort ? 1 : 0);
    if (!IsOpened()) {
        VEK_DEBUG("Stream::Close(sid=%d, abort=%d): stream is invalid", GetStreamId(),
                  abort ? 1 : 0);
        return _udpConnection->ClosedStreamResult();
    }
    // Flushing happens outside the mutex, so an aborting Close from another thread is not held up
    // by it. A failed flush still closes the stream, and its error is returned.
    const int result = abort ? static_cast<int>(Zdp::E_OK) : _out.Flush();
    PThreadMutexLocker lock(_closeMutex);
    _isOpened.store(false);
    _out.Abort();
    _in.Abort();
    return result;
}

int ZdpUdpStream::CloseSegment() { return _out.CloseSegment(); }

void ZdpUdpStream::RegisterReadWriteStreamListener(ZdpReadWriteStreamListener* listener,
                                                   bool forRead) {
    if (!IsOpened())
        _udpConnection->SignalReady(listener, GetStreamId(), ZdpConnectionTypes::READY_ERROR);
    else if (forRead)
        _in.RegisterReadStreamListener(listener);
    else
        _out.RegisterWriteStreamListener(listener);
}

// The caller does not say which side it registered for, so both halves are asked to drop the
// listener.
void ZdpUdpStream::UnregisterReadWriteStreamListener(ZdpReadWriteStreamListener* listener) {
    _in.UnregisterReadStreamListener(listener);
    _out.UnregisterWriteStreamListener(listener);
}

UdpStreamList::UdpStreamList(UdpStreamConnection* connection)
    : ZdpStreamList<ZdpUdpStream>(connection), _udpConnection(connection) {}

// The base hands back the connection it was made with, which is this one.
ZdpUdpStream* UdpStreamList::CreateStreamObject(ZdpConnection* connection, int streamId,
                                                bool createByApiClient) {
    VEK_ASSERT(connection == _udpConnection);
    return new ZdpUdpStream(_udpConnection, streamId, createByApiClient);
}
