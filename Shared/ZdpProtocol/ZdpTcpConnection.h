#pragma once
// The TCP relay transport: when two peers cannot reach each other over UDP,
// each opens a TCP connection to the relay, which passes the bytes of one to
// the other unchanged. All streams travel over that one connection as frames
// of at most 4096 payload bytes; every stream has a 65536-byte receive ring
// and a credit window, so a well-behaved peer never fills a ring and the
// reader thread never stalls the other streams.
//
// One reader thread reads frames, fills the rings, applies credit and
// aborts, and returns credit in window updates at most every 200 ms. Callers
// send from their own threads; the send mutex keeps every frame whole on
// the socket.
//
// The protocol has no keep-alive frame, and the relay answers for the
// socket even when the peer behind it stopped, so a silent peer is noticed
// from what it owes: while a send is under way and nothing at all arrives
// for the silence limit, the peer is gone (a live one returns credit at
// least every 200 ms while it reads, and a notice of no credit every few
// seconds while its application leaves bytes unread). The socket's own keep-alive and user
// time-out notice a relay that vanished. Either way the connection becomes
// DEAD and the socket is shut down, so a send blocked in the kernel wakes.
//
// Locks: connection mutex, then thread mutex, then the base's state mutex;
// the stream list's mutex inside any of them; the send mutex only around
// one frame's bytes.

#include "PThreadUtils.h"
#include "ZdpConnection.h"
#include "ZdpTcpFrame.h"
#include "ZdpTcpStream.h"

class RendezVousPayload;

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <thread>
#include <vector>

class ZdpTcpConnection : public ZdpConnection {
public:
    // The reader's longest wait for a frame, and the shortest time between
    // two window updates.
    static constexpr uint32_t kReaderWaitMilliSeconds = 200;
    static constexpr uint32_t kWindowUpdateMilliSeconds = 200;
    static constexpr uint32_t kIdlePollMilliSeconds = 10;
    // While the application leaves received bytes unread, no credit goes
    // back and the peer's send waits: so that the peer does not take the
    // paused reader for a silent one, an update of no credit naming each
    // such stream goes out when nothing else went for this long.
    static constexpr uint32_t kHeldBytesNoticeMilliSeconds = 5000;
    // Silence while a send waits on the peer, after which the peer is gone;
    // the relay socket's keep-alive probes and unacknowledged data end it
    // within the same bound.
    static constexpr uint32_t kSilenceLimitMilliSeconds = 25000;
    static constexpr int kKeepAliveIdleSeconds = 10;
    static constexpr int kKeepAliveIntervalSeconds = 5;
    static constexpr int kKeepAliveProbes = 3;
    // The rendezvous' read wait bounds and its pause after an unusable message.
    static constexpr uint32_t kRendezVousShortestWait = 100;
    static constexpr uint32_t kRendezVousLongestWait = 500;
    static constexpr uint32_t kRendezVousRetryPause = 100;
    // The embedded datagram header of a rendezvous frame.
    static constexpr int kDatagramHeaderSize = 12;

    explicit ZdpTcpConnection(unsigned protocolVersion);
    // Closes the connection with its socket and waits for its streams.
    ~ZdpTcpConnection() override;

    static unsigned GetHighestProtocolVersion() { return 2; }

    // Version 2 exchanges PING and PING-ACK through the relay and takes only
    // messages naming this side's location, peer name and rendezvous id;
    // version 1 starts at once. The socket stays with the caller when the
    // rendezvous fails.
    int RendezVousWithPeer(int socket, sockaddr_in& peerAddress, TraversalBehavior behavior,
                           const char* location, const char* peerName,
                           unsigned long rendezVousId, unsigned int timeoutMilliSeconds) override;
    int CloseConnection(bool closeSocket) override;
    int Send(int streamId, const char* data, unsigned long size) override;
    int Recv(int streamId, char* buffer, unsigned long size, unsigned long& received,
             int timeoutMilliSeconds) override;
    int OpenStream(int& streamId) override;
    int CloseStream(int streamId, bool abort) override;
    int CloseSegment(int streamId) override;
    ZdpStream* GetStreamRef(int streamId) override;
    void ReleaseStreamRef(ZdpStream*& stream, int count) override;

    unsigned GetProtocolVersion() const { return _protocolVersion; }
    int GetSocket() const { return _socket.load(); }
    // The code of the failure that ended the reader thread (DEAD), else 0.
    int GetReaderFailure() const { return _readerFailure.load(); }
    // Tests shorten the silence limit; set it before the rendezvous.
    void SetSilenceLimit(uint32_t milliSeconds) { _silenceLimit = milliSeconds; }

protected:
    // The socket calls, the reader's thread and the rendezvous' pause after
    // an unusable message, which a driver replaces to run the connection in
    // its own thread (the fuzz entry point). The calls answer as recv and
    // send do; createThread is false when the thread cannot be made.
    virtual ssize_t receiveBytes(int socket, void* data, size_t size);
    virtual ssize_t sendBytes(int socket, const void* data, size_t size);
    virtual bool createThread(std::thread& thread, std::function<void()> body);
    virtual void pause(uint32_t milliSeconds);
    // Waits at most `milliSeconds` for the socket to have bytes, an end or a
    // failure to read; answers as poll() does, with the events in `events`.
    virtual int waitReadable(int socket, uint32_t milliSeconds, short& events);
    // The reader thread's body: frames until the connection ends.
    void performReaderProcessing();

private:
    // The stream with one reference taken when it exists and is open, else null.
    ZdpTcpStream* getOpenStreamRef(int streamId);
    int sendBlocking(const void* data, size_t size);
    int sendFrame(const tagVekFrameHeader& header, const void* payload);
    int sendEmptyFrame(uint8_t type, uint8_t flags, int streamId);
    int readFrame(tagVekFrameHeader& header, uint8_t* payload, uint32_t timeoutMilliSeconds);
    // Reads exactly `size` bytes; 33 when the relay closed the socket.
    int readBytes(uint8_t* data, size_t size);
    // Whether a send has waited on a silent peer for the silence limit;
    // `heard` is when the last frame arrived.
    bool peerFellSilent(uint32_t heard);
    void applySocketTimeouts();
    int sendAbortStreamFrame(int streamId);
    // Returns the credit read since the last update; with `noticeHeldBytes`
    // also names, with no credit, the streams whose bytes wait unread. True
    // when a frame went out (a failed send shows again as a failed read).
    bool sendWindowUpdateFrame(bool noticeHeldBytes);
    // This side's PING or PING-ACK frame: the header and the datagram it
    // carries. False when the names make it larger than a frame.
    bool makeRendezVousFrame(int datagramType, tagVekFrameHeader& header, std::vector<uint8_t>& datagram) const;
    int processDataFrame(const tagVekFrameHeader& header, const uint8_t* payload);
    int processAbortStreamFrame(const tagVekFrameHeader& header);
    int processWindowUpdateFrame(const tagVekFrameHeader& header, const uint8_t* payload);
    void endReader(int failure);
    int startThreads();
    int stopThreads();
    // Whether a rendezvous message is meant for this side; traces why not.
    bool acceptRendezVousMessage(const tagVekFrameHeader& header, const uint8_t* payload,
                                 const RendezVousPayload& own, int& datagramType);
    std::string peerText() const;

    const unsigned _protocolVersion;
    // Read by every thread of the connection (and its traces); closed and
    // reset only under _sendMutex, so that no send uses a descriptor that
    // was closed and perhaps given to another socket.
    std::atomic<int> _socket{-1};
    sockaddr_in _peerAddress{};
    std::string _location;
    std::string _peerName;
    uint32_t _rendezVousId = 0;

    PThreadMutex _connectionMutex;
    PThreadMutex _sendMutex;
    PThreadMutex _threadMutex;
    std::thread _readerThread;
    std::atomic<int> _readerFailure{0};
    std::atomic<uint32_t> _silenceLimit{kSilenceLimitMilliSeconds};
    // Sends under way, and when the reader first saw one (0: none).
    std::atomic<int> _sendsUnderWay{0};
    uint32_t _waitingSince = 0;  // reader thread only
    std::unique_ptr<TcpStreamList> _streams;
};
