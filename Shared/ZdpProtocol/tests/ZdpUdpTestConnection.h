#pragma once
// A UDP stream connection without a socket, and a relay that plays the
// connection's writer and reader threads between two of its streams in user
// space, so tests decide which datagrams are lost, repeated or reordered.

#include "UdpStreamConnection.h"
#include "ZdpUdpStream.h"

#include <atomic>
#include <vector>

class TestUdpConnection : public UdpStreamConnection {
public:
    explicit TestUdpConnection(int protocolVersion = 2);
    // Closes the connection and waits for its streams.
    ~TestUdpConnection() override;

    int GetProtocolVersion() const override { return _protocolVersion; }
    void SignalNewPacketOut(int count) override { _signalledPackets += count; }
    bool TakeNewPacketOut() override { return ++_takenPackets <= _signalledPackets.load(); }
    // The sum of the counts SignalNewPacketOut was given.
    int SignalledPackets() const { return _signalledPackets.load(); }

    // Connects at once; the socket, if any, is not used.
    int RendezVousWithPeer(int socket, sockaddr_in& peerAddress, TraversalBehavior behavior,
                           const char* location, const char* peerName, unsigned long rendezVousId,
                           unsigned int timeoutMilliSeconds) override;
    int CloseConnection(bool closeSocket) override;
    int Send(int streamId, const char* data, unsigned long size) override;
    int Recv(int streamId, char* buffer, unsigned long size, unsigned long& received,
             int timeoutMilliSeconds) override;
    int OpenStream(int& streamId) override;
    int CloseStream(int streamId, bool abort) override;
    int CloseSegment(int streamId) override;
    ZdpStream* GetStreamRef(int streamId) override;
    void ReleaseStreamRef(ZdpStream*& stream, int count) override;

    // A stream opened by this side or by the peer, with the caller's
    // reference (release it with ReleaseStreamRef).
    ZdpUdpStream* CreateStream(bool createByApiClient, int streamId = 0);

private:
    template <class Work>
    int withStream(int streamId, Work work);

    const int _protocolVersion;
    std::atomic<int> _signalledPackets{0};
    std::atomic<int> _takenPackets{0};
    UdpStreamList _streams{this};
};

// Carries the DATA packets of one stream's send half to another stream's
// receive half, and the acknowledgements back. Transmit and Deliver may run
// on two threads; each on one only.
class UdpStreamRelay {
public:
    struct Transmission {
        int packetNumber;
        int flags;
        int payloadSize;
        int retransmitCounter;
    };

    UdpStreamRelay(ZdpUdpStream& from, ZdpUdpStream& to);

    // The writer: the packet the sender's scan chooses now, stamped as sent,
    // as the datagram the peer receives; null when nothing is due.
    UdpPacketIn* Transmit();
    // The reader: hands the datagram to the receiving half and, when it is
    // acknowledged, returns the acknowledgement at the current clock.
    bool Deliver(UdpPacketIn*& packet);
    // A datagram lost on the way.
    static void Drop(UdpPacketIn*& packet);
    // A second copy of a datagram, as the network may deliver it.
    static UdpPacketIn* Copy(const UdpPacketIn& packet);
    // Transmits and delivers until nothing is due; the number delivered.
    int Pump();

    // Every transmission so far (read it while no Transmit runs).
    const std::vector<Transmission>& Transmissions() const { return _transmissions; }

private:
    ZdpUdpStream& _from;
    ZdpUdpStream& _to;
    std::vector<Transmission> _transmissions;
};

// A DATA packet of the incoming pool as it comes off the wire.
UdpPacketIn* MakeDataPacketIn(int streamId, int packetNumber, int flags, const void* payload,
                              int payloadSize);
