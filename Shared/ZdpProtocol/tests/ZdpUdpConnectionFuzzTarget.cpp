// Fuzz entry point: a connected UDP transport connection fed sequences of
// datagrams that pass the checksum (anyone who can reach the port can forge
// them: there is only a CRC), interleaved with what the application and the
// writer do. The connection runs in this thread: its socket calls are
// replaced (nothing goes on the network), no reader or writer thread is
// started, and the reader's steps are called here.
//
// The input is a list of operations; the first byte picks the protocol
// version. Operations: a valid datagram from the peer (data, acknowledgement,
// abort, abort acknowledgement, keep-alive, probes, an unknown type), raw
// bytes from the peer, a valid datagram from another address, a reader pass,
// an acknowledgement batch, a local stream's send, a writer pass, and the
// application's receive, close, abort and segment end on a stream.
// Datagrams from elsewhere than the peer are never taken, and the connection
// stays connected whatever the peer sends.

#include "FuzzInvariant.h"
#include "RendezVousPayload.h"
#include "ZdpManager.h"
#include "ZdpUdpConnection.h"
#include "ZdpUdpPacket.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <deque>
#include <set>
#include <string>
#include <sys/eventfd.h>
#include <vector>

namespace {

const uint8_t* gData = nullptr;
size_t gSize = 0;

[[noreturn]] void fail(const char* what) { FuzzInvariantBroken("UDP connection", what, gData, gSize); }

constexpr char kLocation[] = "home";
constexpr char kPeerName[] = "friend";
constexpr uint32_t kRendezVousId = 4711;
constexpr int kMaxOperations = 512;
// Where the header holds the retransmission counter.
constexpr int kRetransmitCounterOffset = 7;

sockaddr_in address(const char* text, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, text, &a.sin_addr);
    return a;
}

// The connection with its socket calls answered here: what it sends is
// dropped, what it reads comes from the queue.
class InProcessUdpConnection : public ZdpUdpConnection {
public:
    explicit InProcessUdpConnection(int version) : ZdpUdpConnection(version) {}
    // The descriptor stays with the caller (it is shared by every input).
    ~InProcessUdpConnection() override { CloseConnection(false); }

    void Queue(const uint8_t* datagram, size_t size, const sockaddr_in& from) {
        _queue.push_back({std::string(reinterpret_cast<const char*>(datagram), size), from});
    }
    void Queue(const ZdpUdpPacket& packet, const sockaddr_in& from) {
        Queue(packet.GetDatagram(), static_cast<size_t>(packet.GetDatagramSize()), from);
    }
    // What the reader thread does in one pass.
    void ReaderPass() {
        std::vector<UdpPacketIn*> packets;
        readPackets(packets, 0);
        for (UdpPacketIn*& packet : packets)
            onPacketReceived(packet);
    }
    void AckBatch() { sendAcks(); }
    bool Pending() const { return !_queue.empty(); }

protected:
    ssize_t sendDatagram(int, const void*, size_t size, const sockaddr_in&) override {
        return static_cast<ssize_t>(size);
    }
    ssize_t receiveDatagram(int, void* buffer, size_t size, sockaddr_in& from) override {
        if (_queue.empty()) {
            errno = EAGAIN;
            return -1;
        }
        const Datagram datagram = std::move(_queue.front());
        _queue.pop_front();
        const size_t copied = std::min(size, datagram.bytes.size());
        std::memcpy(buffer, datagram.bytes.data(), copied);
        from = datagram.from;
        return static_cast<ssize_t>(copied);
    }
    bool createThread(std::thread&, std::function<void()>) override { return true; }

private:
    struct Datagram {
        std::string bytes;
        sockaddr_in from;
    };
    std::deque<Datagram> _queue;
};

// Reads the operations' arguments; zeros once the input is used up.
class Bytes {
public:
    Bytes(const uint8_t* data, size_t size) : _data(data), _size(size) {}
    bool Empty() const { return _at >= _size; }
    int Byte() { return _at < _size ? _data[_at++] : 0; }
    int Word() { return (Byte() << 8) | Byte(); }
    std::string Take(size_t count) {
        count = std::min(count, _size - std::min(_at, _size));
        std::string taken(reinterpret_cast<const char*>(_data + _at), count);
        _at += count;
        return taken;
    }

private:
    const uint8_t* _data;
    size_t _size;
    size_t _at = 0;
};

const int kTypes[] = {
    ZdpUdpPacket::PACKET_TYPE_DATA,         ZdpUdpPacket::PACKET_TYPE_DATA,
    ZdpUdpPacket::PACKET_TYPE_ACK,          ZdpUdpPacket::PACKET_TYPE_ABORT_STREAM,
    ZdpUdpPacket::PACKET_TYPE_ABORT_STREAM_ACK, ZdpUdpPacket::PACKET_TYPE_KEEP_ALIVE,
    ZdpUdpPacket::PACKET_TYPE_PING,         ZdpUdpPacket::PACKET_TYPE_PING_ACK,
    99,
};

// A datagram that passes the checksum, its fields from the input.
ZdpUdpPacket validDatagram(int version, Bytes& in) {
    const int type = kTypes[in.Byte() % (sizeof kTypes / sizeof kTypes[0])];
    const int streamId = in.Byte();
    const int number = in.Word() % (ZDP_MAX_PACKET_INDEX + 1);
    const int counter = in.Byte();
    const int flags = in.Byte() & 0x0f;
    ZdpUdpPacket packet;
    if (type == ZdpUdpPacket::PACKET_TYPE_ACK) {
        packet.Initialize(version, type, nullptr, 0);
        for (int entries = 1 + in.Byte() % 8; entries > 0; --entries) {
            const int ackedStream = in.Byte();
            const int ackedCounter = in.Byte();
            packet.AppendAckEntry(ackedStream, ackedCounter, in.Word() % (ZDP_MAX_PACKET_INDEX + 1));
        }
    } else if ((type == ZdpUdpPacket::PACKET_TYPE_PING || type == ZdpUdpPacket::PACKET_TYPE_PING_ACK) &&
               (flags & 1) != 0) {
        // A probe of this very rendezvous: a late one is answered.
        const RendezVousPayload probe(kLocation, kPeerName, kRendezVousId);
        packet.Initialize(version, type, probe.GetBuffer(), static_cast<int>(probe.GetBufferSize()));
    } else {
        const std::string payload = in.Take(static_cast<size_t>(in.Word() % (ZDP_MAX_PAYLOAD_SIZE + 1)));
        packet.Initialize(version, type, payload.data(), static_cast<int>(payload.size()));
    }
    packet.SetStreamId(streamId);
    packet.SetPacketNumber(number);
    packet.SetFlags(flags);
    // The counter byte as a peer may send it: the header check takes any
    // value, the setter only those this side sends.
    packet.GetDatagramBuffer()[kRetransmitCounterOffset] = static_cast<uint8_t>(counter);
    packet.SetChecksum();
    return packet;
}

int sharedReadableDescriptor() {
    // Always readable: the connection polls it before each read.
    static const int fd = eventfd(1, EFD_CLOEXEC);
    return fd;
}

void writerPass(InProcessUdpConnection& connection, const std::set<int>& streams, bool scan) {
    for (const int id : streams) {
        ZdpStream* base = connection.GetStreamRef(id);
        if (!base)
            continue;
        auto* stream = static_cast<ZdpUdpStream*>(base);
        stream->Out().ApplyReceivedAcks();
        UdpPacketOut* packet =
            scan ? stream->Out().GetNextTimedOutPacketToSend() : stream->Out().GetNextNewPacketToSend();
        stream->Out().TransmitIfStillHeld(packet, -1, [](UdpPacketOut& out) {
            out.SetTimeStamp();
            return 0;
        });
        connection.ReleaseStreamRef(base, 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    gData = data;
    gSize = size;
    // The manager's packet pools keep every packet the connection gives
    // back: one manager per input, gone with it, so that nothing an input
    // allocated stays reachable after it (libFuzzer checks for leaks only
    // while each input frees what it took).
    ZdpManager manager(false, 5);
    Bytes in(data, size);
    const int version = (in.Byte() & 1) != 0 ? ZDP_PROTOCOL_VERSION_FULL_CRC : ZDP_PROTOCOL_VERSION_HEADER_CRC;
    const sockaddr_in peer = address("127.0.0.2", 40000);
    const sockaddr_in stranger = address("127.0.0.3", 40000);

    InProcessUdpConnection connection(version);
    {
        // The peer's PING_ACK waits: one PING_ACK of ours ends the rendezvous.
        const RendezVousPayload probe(kLocation, kPeerName, kRendezVousId);
        ZdpUdpPacket answer;
        answer.Initialize(version, ZdpUdpPacket::PACKET_TYPE_PING_ACK, probe.GetBuffer(),
                          static_cast<int>(probe.GetBufferSize()));
        answer.SetChecksum();
        connection.Queue(answer, peer);
        sockaddr_in met = peer;
        if (connection.RendezVousWithPeer(sharedReadableDescriptor(), met, ZdpConnection::CONNECT_DIRECT,
                                          kLocation, kPeerName, kRendezVousId, 60000) != Zdp::E_OK)
            fail("the rendezvous with a matching PING_ACK failed");
    }

    // Whether the stream has room for `packets` more (with one to spare), so
    // that a local send or segment end never waits in this thread.
    auto roomFor = [&](int id, int packets) {
        ZdpStream* base = connection.GetStreamRef(id);
        const bool room = base && static_cast<ZdpUdpStream*>(base)->Out().GetRoom() > packets;
        if (base)
            connection.ReleaseStreamRef(base, 1);
        return room;
    };
    std::set<int> local, streams;
    uint64_t foreign = 0;
    char buffer[8192];
    for (int operation = 0; operation < kMaxOperations && !in.Empty(); ++operation) {
        switch (in.Byte() % 9) {
        case 0:
            connection.Queue(validDatagram(version, in), peer);
            break;
        case 1: {
            const std::string raw = in.Take(static_cast<size_t>(in.Word() % (ZDP_MAX_DATAGRAM_SIZE + 1)));
            connection.Queue(reinterpret_cast<const uint8_t*>(raw.data()), raw.size(), peer);
            break;
        }
        case 2:
            connection.Queue(validDatagram(version, in), stranger);
            ++foreign;
            break;
        case 3:
            connection.ReaderPass();
            break;
        case 4:
            connection.AckBatch();
            break;
        case 5: {
            int id = -1;
            if (local.size() < 4 && connection.OpenStream(id) == Zdp::E_OK) {
                local.insert(id);
                streams.insert(id);
            }
            if (local.empty())
                break;
            id = *std::next(local.begin(), in.Byte() % local.size());
            const std::string bytes = in.Take(static_cast<size_t>(in.Word() % 3000));
            // Send waits for room in the window: only with room for it.
            if (roomFor(id, 4) && !bytes.empty())
                connection.Send(id, bytes.data(), bytes.size());
            break;
        }
        case 6:
            writerPass(connection, streams, (in.Byte() & 1) != 0);
            break;
        case 7: {
            int id = -1;
            while (connection.WaitForNewStream(id, 0) == Zdp::E_OK && id >= 0)
                streams.insert(id);
            if (streams.empty())
                break;
            id = *std::next(streams.begin(), in.Byte() % streams.size());
            // (No close without abort: it waits for the peer's
            // acknowledgement of the end, which nothing here sends.)
            switch (in.Byte() % 3) {
            case 0: {
                unsigned long received = 0;
                connection.Recv(id, buffer, sizeof buffer, received, 0);
                if (received > sizeof buffer)
                    fail("a receive gave more than the buffer holds");
                break;
            }
            case 1:
                connection.CloseStream(id, true);
                break;
            default:
                // The segment's end takes a place in the window and waits
                // for one as a send does (nothing here would make room).
                if (roomFor(id, 1))
                    connection.CloseSegment(id);
                break;
            }
            break;
        }
        default:
            connection.ReaderPass();
            connection.AckBatch();
            break;
        }
    }
    while (connection.Pending())
        connection.ReaderPass();
    if (connection.GetForeignDatagramCount() != foreign)
        fail("a datagram from another address than the peer's was taken or lost");
    if (connection.GetState() != ZdpConnection::CONNECTED)
        fail("what the peer sent ended the connection");
    return 0;
}
