/*
 * Implements a transport held entirely in memory: sent bytes collect in a string on the stream,
 * and bytes to be received wait in a second string until a read takes them. Connection calls check
 * the connection state, borrow a counted stream reference from the stream list, act on the stream
 * and give the reference back. Each stream guards its buffers and listener pointers with its own
 * mutex, and calls listeners only after releasing it. Data calls need a rendezvous first, since
 * they are refused in any state but CONNECTED.
 */
#include "ZdpTestConnection.h"

#include "ZdpReadWriteStreamListener.h"

#include <algorithm>
#include <cstring>
#include <unistd.h>

std::atomic<int> TestZdpStream::_instances{0};

TestZdpStream::TestZdpStream(ZdpConnection* connection, int streamId, bool createByApiClient)
    : ZdpStream(connection, streamId), _createByApiClient(createByApiClient) {
    ++_instances;
}

TestZdpStream::~TestZdpStream() { --_instances; }

// Called without _mutex held, so a listener may call straight back into the stream, for instance
// to read, without deadlocking. A null listener means nobody is registered and is skipped.
void TestZdpStream::report(ZdpReadWriteStreamListener* listener,
                           ZdpConnectionTypes::ReadyType type) {
    if (listener)
        listener->SignalReadyStream(GetConnection(), static_cast<unsigned>(GetStreamId()), type);
}

int TestZdpStream::Close(bool abort) {
    ZdpReadWriteStreamListener* reader;
    ZdpReadWriteStreamListener* writer;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // The exchange lets one caller through; a second close gets E_NO_SUCH_STREAM and reports
        // nothing.
        if (!_isOpened.exchange(false))
            return Zdp::E_NO_SUCH_STREAM;
        _aborted = abort;
        reader = _readListener;
        writer = _writeListener;
    }
    report(reader, ZdpConnectionTypes::READY_ERROR);
    // A listener registered for both directions hears of the close once, not twice.
    if (writer != reader)
        report(writer, ZdpConnectionTypes::READY_ERROR);
    return Zdp::E_OK;
}

int TestZdpStream::CloseSegment() {
    std::lock_guard<std::mutex> lock(_mutex);
    if (!IsOpened())
        return Zdp::E_NO_SUCH_STREAM;
    ++_segmentsClosed;
    return Zdp::E_OK;
}

void TestZdpStream::RegisterReadWriteStreamListener(ZdpReadWriteStreamListener* listener,
                                                    bool forRead) {
    ZdpConnectionTypes::ReadyType ready;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // Tested under the mutex that Close holds while it clears the flag. A listener is
        // therefore either stored in time for Close to report to it, or finds the stream closed
        // and gets READY_ERROR here; it cannot miss the close.
        if (!IsOpened()) {
            ready = ZdpConnectionTypes::READY_ERROR;
        } else if (forRead) {
            _readListener = listener;
            // Nothing to read yet: the listener stays registered and Deliver reports to it later.
            if (_incoming.empty())
                return;
            ready = ZdpConnectionTypes::READY_TO_READ;
        } else {
            _writeListener = listener;  // an in-memory stream always has room
            ready = ZdpConnectionTypes::READY_TO_WRITE;
        }
    }
    report(listener, ready);
}

void TestZdpStream::UnregisterReadWriteStreamListener(ZdpReadWriteStreamListener* listener) {
    std::lock_guard<std::mutex> lock(_mutex);
    if (_readListener == listener)
        _readListener = nullptr;
    if (_writeListener == listener)
        _writeListener = nullptr;
}

void TestZdpStream::Deliver(const std::string& bytes) {
    ZdpReadWriteStreamListener* reader;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // Stored before the report, so a listener that reads from within its callback finds the
        // bytes.
        _incoming += bytes;
        reader = _readListener;
    }
    report(reader, ZdpConnectionTypes::READY_TO_READ);
}

// Takes from the front and keeps the rest in order: with 5 bytes stored and a size of 3, it
// returns 3 and leaves 2 for the next call.
unsigned long TestZdpStream::Take(char* buffer, unsigned long size) {
    std::lock_guard<std::mutex> lock(_mutex);
    const unsigned long count = std::min<unsigned long>(size, _incoming.size());
    memcpy(buffer, _incoming.data(), count);
    _incoming.erase(0, count);
    return count;
}

void TestZdpStream::AppendSent(const char* data, unsigned long size) {
    std::lock_guard<std::mutex> lock(_mutex);
    _sent.append(data, size);
}

std::string TestZdpStream::Sent() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _sent;
}

bool TestZdpStream::WasAborted() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _aborted;
}

int TestZdpStream::SegmentsClosed() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _segmentsClosed;
}

TestZdpStream* TestZdpStreamList::CreateStreamObject(ZdpConnection* connection, int streamId,
                                                     bool createByApiClient) {
    return new TestZdpStream(connection, streamId, createByApiClient);
}

TestZdpConnection::~TestZdpConnection() {
    CloseConnection(true);
    _streams.WaitForAllStreamsDeletion();
}

int TestZdpConnection::RendezVousWithPeer(int socket, sockaddr_in& /*peerAddress*/,
                                          TraversalBehavior /*behavior*/,
                                          const char* /*location*/, const char* /*peerName*/,
                                          unsigned long /*rendezVousId*/,
                                          unsigned int /*timeoutMilliSeconds*/) {
    if (GetState() != NOT_CONNECTED)
        return Zdp::E_ALREADY_CONNECTED;
    {
        // The socket is stored before the state becomes CONNECTED, so whoever sees that state and
        // closes the connection finds the descriptor.
        std::lock_guard<std::mutex> lock(_socketMutex);
        _socket = socket;
    }
    SetState(CONNECTED);
    return Zdp::E_OK;
}

int TestZdpConnection::CloseConnection(bool closeSocket) {
    if (GetState() == NOT_CONNECTED)
        return Zdp::E_NOT_CONNECTED;
    SetState(CLOSED);
    std::lock_guard<std::mutex> lock(_socketMutex);
    // After a close with closeSocket false the descriptor stays stored, and a later call with
    // true, such as the destructor's, still closes it. Setting it to -1 prevents a second close of
    // a number the system may have reused.
    if (closeSocket && _socket >= 0) {
        close(_socket);
        _socket = -1;
    }
    return Zdp::E_OK;
}

template <class Work>
int TestZdpConnection::withOpenStream(int streamId, Work work) {
    TestZdpStream* stream = _streams.GetStreamRef(streamId);
    if (!stream)
        return Zdp::E_NO_SUCH_STREAM;
    // The result is kept in a local because the stream may be deleted once the reference is
    // released.
    const int result = stream->IsOpened() ? work(*stream) : Zdp::E_NO_SUCH_STREAM;
    _streams.ReleaseStreamRef(stream, 1);
    return result;
}

int TestZdpConnection::Send(int streamId, const char* data, unsigned long size) {
    UpdateTimeOfLastApiActivity();
    if (GetState() != CONNECTED)
        return Zdp::E_NOT_CONNECTED;
    return withOpenStream(streamId, [&](TestZdpStream& stream) {
        stream.AppendSent(data, size);
        return Zdp::E_OK;
    });
}

int TestZdpConnection::Recv(int streamId, char* buffer, unsigned long size,
                            unsigned long& received, int /*timeoutMilliSeconds*/) {
    UpdateTimeOfLastApiActivity();
    // Cleared first, so every early return leaves the caller with a count of 0.
    received = 0;
    if (GetState() != CONNECTED)
        return Zdp::E_NOT_CONNECTED;
    if (!buffer)
        return Zdp::E_NO_BUFFER;
    return withOpenStream(streamId, [&](TestZdpStream& stream) {
        received = stream.Take(buffer, size);
        // A size of 0 also ends in E_TIMEOUT, even when bytes are waiting.
        return received > 0 ? Zdp::E_OK : Zdp::E_TIMEOUT;
    });
}

int TestZdpConnection::OpenStream(int& streamId) {
    UpdateTimeOfLastApiActivity();
    streamId = -1;
    if (GetState() != CONNECTED)
        return Zdp::E_NOT_CONNECTED;
    TestZdpStream* stream = _streams.CreateStream(true, 0);
    if (!stream)
        return Zdp::E_NO_FREE_STREAM_ID;
    // The id is read while the creator's reference is still held; the list's own reference keeps
    // the stream alive afterwards.
    streamId = stream->GetStreamId();
    _streams.ReleaseStreamRef(stream, 1);
    return Zdp::E_OK;
}

int TestZdpConnection::CloseStream(int streamId, bool abort) {
    UpdateTimeOfLastApiActivity();
    // Only NOT_CONNECTED is refused, so streams can still be closed after the connection itself
    // has closed.
    if (GetState() == NOT_CONNECTED)
        return Zdp::E_NOT_CONNECTED;
    TestZdpStream* stream = _streams.GetStreamRef(streamId);
    if (!stream)
        return Zdp::E_NO_SUCH_STREAM;
    // If two threads get here together, Close returns E_OK to just one of them, so the list's
    // reference is dropped once.
    const int result = stream->IsOpened() ? stream->Close(abort) : Zdp::E_NO_SUCH_STREAM;
    // On success the list's reference goes too.
    _streams.ReleaseStreamRef(stream, result == Zdp::E_OK ? 2 : 1);
    return result;
}

int TestZdpConnection::CloseSegment(int streamId) {
    if (GetState() != CONNECTED)
        return Zdp::E_NOT_CONNECTED;
    return withOpenStream(streamId, [](TestZdpStream& stream) { return stream.CloseSegment(); });
}

ZdpStream* TestZdpConnection::GetStreamRef(int streamId) { return _streams.GetStreamRef(streamId); }

void TestZdpConnection::ReleaseStreamRef(ZdpStream*& stream, int count) {
    // The list takes a reference to its own pointer type, which a ZdpStream pointer cannot bind
    // to. The typed copy is passed instead and written back, so the caller sees any change made to
    // it.
    TestZdpStream* own = static_cast<TestZdpStream*>(stream);
    _streams.ReleaseStreamRef(own, count);
    stream = own;
}

bool TestZdpConnection::PeerOpensStream(int streamId) {
    TestZdpStream* stream = _streams.CreateStream(false, streamId);
    if (!stream)
        return false;
    _streams.ReleaseStreamRef(stream, 1);
    // Announced only once the stream is in the list, so a consumer woken by the signal can look
    // the id up.
    SignalNewStream(streamId);
    return true;
}
