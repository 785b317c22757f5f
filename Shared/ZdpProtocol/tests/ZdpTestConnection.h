#pragma once
// A minimal in-memory transport for tests of what every transport shares:
// the state machine, the stream list, the new-stream announcements and the
// ready reports. Nothing goes on a network: the test plays the peer (opens
// streams with PeerOpensStream, hands data in with TestZdpStream::Deliver)
// and reads what the local side sent from the stream.

#include "ZdpConnection.h"
#include "ZdpStream.h"
#include "ZdpStreamList.h"

#include <atomic>
#include <mutex>
#include <string>

class TestZdpStream : public ZdpStream {
public:
    TestZdpStream(ZdpConnection* connection, int streamId, bool createByApiClient);
    ~TestZdpStream() override;

    // Open: closes (abort or not) and reports READY_ERROR; closed: 30.
    int Close(bool abort) override;
    // Open: counts one segment end; closed: 30.
    int CloseSegment() override;
    void RegisterReadWriteStreamListener(ZdpReadWriteStreamListener* listener,
                                         bool forRead) override;
    void UnregisterReadWriteStreamListener(ZdpReadWriteStreamListener* listener) override;

    // The peer's bytes arrive; a registered reader is told.
    void Deliver(const std::string& bytes);
    // Moves up to `size` arrived bytes into `buffer`.
    unsigned long Take(char* buffer, unsigned long size);
    void AppendSent(const char* data, unsigned long size);
    std::string Sent() const;

    bool IsCreatedByApiClient() const { return _createByApiClient; }
    bool WasAborted() const;
    int SegmentsClosed() const;

    // Streams of this kind alive in the process.
    static int Instances() { return _instances.load(); }

private:
    void report(ZdpReadWriteStreamListener* listener, ZdpConnectionTypes::ReadyType type);

    const bool _createByApiClient;
    mutable std::mutex _mutex;
    std::string _incoming;
    std::string _sent;
    bool _aborted = false;
    int _segmentsClosed = 0;
    ZdpReadWriteStreamListener* _readListener = nullptr;
    ZdpReadWriteStreamListener* _writeListener = nullptr;
    static std::atomic<int> _instances;
};

class TestZdpStreamList : public ZdpStreamList<TestZdpStream> {
public:
    using ZdpStreamList<TestZdpStream>::ZdpStreamList;

protected:
    TestZdpStream* CreateStreamObject(ZdpConnection* connection, int streamId,
                                      bool createByApiClient) override;
};

class TestZdpConnection : public ZdpConnection {
public:
    TestZdpConnection() = default;
    // Closes the connection and waits for its streams, as every transport does.
    ~TestZdpConnection() override;

    // Connects at once (60 when already past NOT_CONNECTED); the socket, if
    // any, is kept and closed with the connection.
    int RendezVousWithPeer(int socket, sockaddr_in& peerAddress, TraversalBehavior behavior,
                           const char* location, const char* peerName, unsigned long rendezVousId,
                           unsigned int timeoutMilliSeconds) override;
    int CloseConnection(bool closeSocket) override;
    int Send(int streamId, const char* data, unsigned long size) override;
    // Never waits: 21 when nothing has arrived.
    int Recv(int streamId, char* buffer, unsigned long size, unsigned long& received,
             int timeoutMilliSeconds) override;
    int OpenStream(int& streamId) override;
    int CloseStream(int streamId, bool abort) override;
    int CloseSegment(int streamId) override;
    ZdpStream* GetStreamRef(int streamId) override;
    void ReleaseStreamRef(ZdpStream*& stream, int count) override;

    // The peer opens a stream: false (its data dropped) when the id is in use.
    bool PeerOpensStream(int streamId);
    TestZdpStreamList& Streams() { return _streams; }

private:
    // Runs `work` on the open stream with one reference held: 30 when there
    // is no such open stream.
    template <class Work>
    int withOpenStream(int streamId, Work work);

    TestZdpStreamList _streams{this};
    std::mutex _socketMutex;
    int _socket = -1;
};
