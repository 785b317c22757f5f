#pragma once
// The UDP transport connection: after a rendezvous it owns one UDP socket and
// one peer address and carries up to 256 reliable, ordered streams over them.
// A reader thread receives and dispatches datagrams and sends acknowledgements
// in batches; a writer thread sends new and overdue DATA packets, keep-alives
// and repeated stream aborts.
//
// Once connected, only datagrams from the peer's address and port are taken;
// anything else is dropped and counted, so a third party that reaches the
// port can neither inject data nor keep a dead link alive.
//
// Locks: close mutex, then thread mutex; the stream list, stream and pool
// locks as the streams define them. The abort mutex and the ended-stream
// mutex guard only their own lists.

#include "AllocationPool.h"
#include "PThreadUtils.h"
#include "RendezVousPayload.h"
#include "UdpPacketOut.h"
#include "UdpStreamConnection.h"
#include "ZdpEndedStreams.h"
#include "ZdpUdpConfig.h"
#include "ZdpUdpPacket.h"
#include "ZdpUdpStream.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <thread>
#include <vector>

class ZdpUdpConnection : public UdpStreamConnection {
public:
    // Acknowledgements one ACK datagram carries.
    static constexpr int kMaxAckQueue = ZdpUdpPacket::kMaxAckEntries;
    // Connection-reset errors tolerated on receive before 33 is reported.
    static constexpr int kResetBudget = 5;
    // Longest wait between two looks at the state while not connected, and
    // the writer's longest sleep when it has nothing to do (shorter when the
    // next retransmission scan is due sooner).
    static constexpr int kIdlePollMilliSeconds = 10;
    // Shortest time between two repetitions of the unacknowledged aborts.
    static constexpr uint32_t kAbortRepeatMilliSeconds = 1000;
    // Ports one probe of the sweep behaviour goes to, and the failed sends a
    // sweep tolerates before it skips that pass's read.
    static constexpr int kSweepPorts = 50;
    static constexpr int kSweepFailuresTolerated = 5;
    // The rendezvous' pacing: first and longest read wait, and the pause
    // after an unusable answer.
    static constexpr uint32_t kRendezVousFirstWait = 100;
    static constexpr uint32_t kRendezVousLongestWait = 500;
    static constexpr uint32_t kRendezVousRetryAfterError = 110;

    // The config and both pools come from the transport manager.
    explicit ZdpUdpConnection(int protocolVersion);
    // Closes the connection with its socket and waits for its streams. A
    // derived class that overrides the socket calls closes first.
    ~ZdpUdpConnection() override;

    static int GetHighestProtocolVersion() { return ZDP_PROTOCOL_VERSION_FULL_CRC; }
    // The port of the `index`-th probe of a sweep from `basePortH` (host order).
    static uint16_t SweepPort(uint16_t basePortH, int index) {
        return static_cast<uint16_t>(basePortH + index);
    }

    // A probe is taken only when its payload names our location, peer name
    // and rendezvous id; only then does its source become the peer address.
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

    int GetProtocolVersion() const override { return _protocolVersion; }
    void SignalNewPacketOut(int count) override;
    bool TakeNewPacketOut() override;

    // The socket and peer adopted at the rendezvous (-1 and zero before).
    int GetSocket() const { return _socket; }
    sockaddr_in GetPeerAddress() const { return _peerAddress; }
    // Valid datagrams dropped because they came from elsewhere than the peer.
    uint64_t GetForeignDatagramCount() const { return _foreignDatagrams.load(); }
    // Ids whose abort the peer has not acknowledged yet.
    size_t GetUnacknowledgedAbortCount();

protected:
    // The socket calls, which tests replace to inject failures. Both answer
    // as sendto/recvfrom do (bytes, or -1 with errno).
    virtual ssize_t sendDatagram(int socket, const void* data, size_t size,
                                 const sockaddr_in& to);
    virtual ssize_t receiveDatagram(int socket, void* buffer, size_t size, sockaddr_in& from);
    // Starts `body` on a new thread; false when the thread cannot be made.
    virtual bool createThread(std::thread& thread, std::function<void()> body);

    // One step of the reader thread each, for a driver that plays the reader
    // itself (the fuzz entry point, with createThread starting nothing):
    // reads the waiting datagrams (those from the peer and valid only),
    // dispatches one, sends the queued acknowledgements.
    int readPackets(std::vector<UdpPacketIn*>& packets, uint32_t waitMilliSeconds);
    void onPacketReceived(UdpPacketIn*& packet);
    void sendAcks();

private:
    struct AckRecord {
        int streamId;
        int packetNumber;
        int retransmitCounter;
    };
    enum class PeerEvidence { kNone, kConnected };

    // Datagrams.
    int sendVekPacket(ZdpUdpPacket& packet, const sockaddr_in* to = nullptr, int socket = -1);
    int readPacket(ZdpUdpPacket& packet, uint32_t waitMilliSeconds, sockaddr_in& from,
                   int socket = -1);
    int sendControl(int type, int streamId, const void* payload = nullptr, int payloadSize = 0,
                    const sockaddr_in* to = nullptr, int socket = -1);

    // Reader thread.
    void performReaderProcessing();
    void onReceivedData(UdpPacketIn*& packet);
    void onReceivedAckPacket(const UdpPacketIn& packet);
    void wakeWriter();
    // Writer thread: sleeps at most `milliSeconds`, less when woken.
    void writerIdleWait(unsigned milliSeconds);
    void onReceivedAbortStream(int streamId);
    void onReceivedProbe(const UdpPacketIn& packet);
    void queuePacketAckOut(int streamId, int packetNumber, int retransmitCounter);

    // Writer thread.
    void performWriterProcessing();
    // False when the connection ended on one of them.
    bool sendDataPackets(std::vector<std::pair<ZdpUdpStream*, UdpPacketOut*>>& packets,
                         uint32_t& lastSend);
    int sendKeepAlive();
    bool resentAbortForAbortedStreamIds();

    // Stream aborts this side asked for.
    int sendAbortStream(int streamId);
    void addAbortedStreamId(int streamId);
    void removeAbortedStreamId(int streamId);

    // Threads.
    int startThreads();
    int stopThreads();
    bool waitWhileNotConnected();
    void endConnection(State state);

    // The stream leaves the list (closed with abort) and is remembered as ended.
    void closeAndForget(ZdpUdpStream*& stream, bool abort, int& result);
    template <class Work>
    int withOpenStream(int streamId, const char* invalidTrace, Work work);

    // Rendezvous.
    bool isOurProbe(const ZdpUdpPacket& packet, int socket) const;

    const ZdpUdpConfig& _config;
    const int _protocolVersion;
    AllocationPool<UdpPacketIn>& _packetInPool;
    AllocationPool<UdpPacketOut>& _packetOutPool;

    PThreadMutex _closeMutex;
    std::atomic<int> _socket{-1};
    sockaddr_in _peerAddress{};
    // The texts and id of the rendezvous, for answering late probes.
    std::unique_ptr<RendezVousPayload> _rendezVous;
    // Set when the peer sent something only a connected side sends; late
    // probes are answered only before that.
    std::atomic<bool> _peerConnected{false};

    std::vector<AckRecord> _ackQueue;  // reader thread only
    uint32_t _lastAckBatch = 0;        // reader thread only

    PThreadMutex _threadMutex;
    std::thread _readerThread;
    std::thread _writerThread;
    std::atomic<bool> _threadsMustEnd{false};

    UdpStreamList _streams{this};
    // New packets of all streams not yet picked up. Each stream moves its
    // share together with its own count, under its own mutex, so the total
    // never lags what the writer finds in any one stream.
    std::atomic<int> _newPacketsOut{0};

    // The idle writer sleeps here, and wakes early when packets are queued
    // or acknowledgements arrive: a freed window slot is refilled at once
    // instead of at the next retransmission scan.
    PThreadMutex _writerWakeMutex;
    PThreadCondition _writerWakeCondition;
    bool _writerWoken = false;  // under the wake mutex
    std::atomic<bool> _acksArrived{false};
    // When the reader last took a valid datagram from the peer (millisecond
    // clock): a packet retransmitted to a peer heard since its previous
    // transmission is not counted towards giving the connection up.
    std::atomic<uint32_t> _lastHeardFromPeer{0};

    PThreadMutex _abortMutex;
    std::vector<int> _abortedStreamIds;

    ZdpEndedStreams _endedStreams;

    int _resetBudget = kResetBudget;
    std::atomic<uint64_t> _foreignDatagrams{0};
};
