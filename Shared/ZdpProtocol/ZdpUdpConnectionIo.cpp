// Datagrams on the socket, the dispatch of what the reader receives, the
// acknowledgement batches and the stream aborts.

#include "ZdpUdpConnection.h"

#include "VekPortC.h"
#include "VekTrace.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <sys/socket.h>

namespace {

// Datagrams one batch reads at most, so that a flood (the peer's or anyone
// else's) cannot keep the reader from dispatching and acknowledging.
constexpr int kMaxDatagramsPerBatch = 512;

// Both fields are compared in network byte order as the socket calls deliver them, so no
// conversion is needed. Comparing the whole structures instead would also take in the padding of
// sockaddr_in.
bool sameEndpoint(const sockaddr_in& a, const sockaddr_in& b) {
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

}  // namespace

// MSG_DONTWAIT makes a full send buffer come back as -1 with EAGAIN or EWOULDBLOCK instead of
// blocking the calling thread. sendVekPacket turns that case into E_TIMEOUT.
ssize_t ZdpUdpConnection::sendDatagram(int socket, const void* data, size_t size,
                                       const sockaddr_in& to) {
    return sendto(socket, data, size, MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&to),
                  sizeof(to));
}

ssize_t ZdpUdpConnection::receiveDatagram(int socket, void* buffer, size_t size,
                                          sockaddr_in& from) {
    // recvfrom reads this as the room available in the address and overwrites it with the size it
    // stored, so it must be set before every call.
    socklen_t length = sizeof(from);
    return recvfrom(socket, buffer, size, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from),
                    &length);
}

// Last step of every send that uses a ZdpUdpPacket: it computes the checksum and passes the
// datagram to the socket. The caller must have finished the header and payload, since a later
// change would no longer match the checksum. A null address means the peer, and a negative socket
// means the connection's own.
int ZdpUdpConnection::sendVekPacket(ZdpUdpPacket& packet, const sockaddr_in* to, int socket) {
    VEK_ASSERT(packet.GetSignature() == ZDP_PROTOCOL_SIGNATURE);
    VEK_ASSERT(packet.GetVersion() == _protocolVersion);
    if (socket < 0)
        socket = _socket.load();
    packet.SetChecksum();
    const size_t size = static_cast<size_t>(packet.GetDatagramSize());
    const ssize_t sent = sendDatagram(socket, packet.GetDatagram(), size, to ? *to : _peerAddress);
    if (sent < 0) {
        // Copied at once because the trace calls below may change errno.
        const int error = errno;
        if (error == EWOULDBLOCK || error == EAGAIN) {
            VEK_ERROR("ZdpUdpConnection::SendVekPacket(), sendto() failed with EWOULDBLOCK ");
            // Kept apart from E_SOCKET_ERROR because sendDataPackets ends the whole connection on
            // a socket error, but on this result only logs and goes on with the next packet.
            return Zdp::E_TIMEOUT;
        }
        VEK_WARNING("ZdpUdpConnection::SendVekPacket(), sendto() failed, with socket/WSA error %d",
                    error);
        return Zdp::E_SOCKET_ERROR;
    }
    // UDP sends a datagram whole or not at all, so there is no partial send to continue.
    VEK_ASSERT(static_cast<size_t>(sent) == size);
    return Zdp::E_OK;
}

int ZdpUdpConnection::sendControl(int type, int streamId, const void* payload, int payloadSize,
                                  const sockaddr_in* to, int socket) {
    ZdpUdpPacket packet;
    packet.Initialize(_protocolVersion, type, payload, payloadSize);
    // Has to follow Initialize, which clears the header and the stream id with it.
    packet.SetStreamId(streamId);
    return sendVekPacket(packet, to, socket);
}

// Waits up to waitMilliSeconds for one datagram and checks it from the outside in: first its
// length, then the length its header claims, then signature, version and checksum.
// E_INVALID_DATAGRAM concerns just that datagram, and readPackets reads on after it, whereas
// socket errors end the batch.
int ZdpUdpConnection::readPacket(ZdpUdpPacket& packet, uint32_t waitMilliSeconds,
                                 sockaddr_in& from, int socket) {
    if (socket < 0)
        socket = _socket.load();
    pollfd readable{socket, POLLIN, 0};
    const int ready = poll(&readable, 1, static_cast<int>(waitMilliSeconds));
    // A signal that interrupts the wait counts as an ordinary timeout, so the caller simply comes
    // round again.
    if (ready == 0 || (ready < 0 && errno == EINTR))
        return Zdp::E_TIMEOUT;
    if (ready < 0) {
        VEK_ERROR("ZdpUdpConnection::readPacket(sock=%d): select() FAILED", socket);
        return Zdp::E_SOCKET_ERROR;
    }
    from = sockaddr_in{};
    const ssize_t size =
        receiveDatagram(socket, packet.GetDatagramBuffer(), ZDP_MAX_DATAGRAM_SIZE, from);
    if (size < 0) {
        const int error = errno;
        // poll can report a socket readable and the read still find nothing, for instance when the
        // kernel discards a datagram with a bad UDP checksum. That is a timeout too, not an error.
        if (error == EWOULDBLOCK || error == EAGAIN)
            return Zdp::E_TIMEOUT;
        VEK_WARNING("ZdpUdpConnection::readPacket(sock=%d): got socket/WSA error %d", socket,
                    error);
        if (error != ECONNRESET && error != ECONNREFUSED)
            return Zdp::E_SOCKET_ERROR;
        // Resets and refusals draw on a budget. With 2 left, the next two return E_SOCKET_ERROR
        // and bring it to 0; the third returns E_RESET_BY_PEER and fills the budget up again.
        if (_resetBudget == 0) {
            _resetBudget = kResetBudget;
            return Zdp::E_RESET_BY_PEER;
        }
        --_resetBudget;
        return Zdp::E_SOCKET_ERROR;
    }
    if (size < ZDP_HEADER_SIZE) {
        VEK_WARNING("ZdpUdpConnection::readPacket(sock=%d): packet size is too small.", socket);
        return Zdp::E_INVALID_DATAGRAM;
    }
    // The payload size is the sender's claim. Requiring it to match the bytes read, before the
    // checksum is computed, keeps a full checksum from running over bytes that an earlier datagram
    // left in this buffer.
    if (size != ZDP_HEADER_SIZE + packet.GetPayloadSize()) {
        VEK_WARNING("ZdpUdpConnection::readPacket(sock=%d): payload size of %d is not matching "
                    "read size of %d",
                    socket, packet.GetPayloadSize(), static_cast<int>(size));
        return Zdp::E_INVALID_DATAGRAM;
    }
    if (!packet.IsValidPacket(_protocolVersion)) {
        VEK_WARNING("ZdpUdpConnection::readPacket(sock=%d): INVALID PACKET", socket);
        return Zdp::E_INVALID_DATAGRAM;
    }
    return Zdp::E_OK;
}

// Collects a batch of packets from the peer. The caller owns what is added to the vector and must
// dispatch it or give it back to the pool. An error met after some packets were read is not
// returned, so those packets still get dispatched; the result of the last read counts only when
// the batch is empty.
int ZdpUdpConnection::readPackets(std::vector<UdpPacketIn*>& packets, uint32_t waitMilliSeconds) {
    UdpPacketIn* packet = nullptr;
    int result = Zdp::E_TIMEOUT;
    bool arrived = false;
    for (int read = 0; read < kMaxDatagramsPerBatch && GetState() == CONNECTED; ++read) {
        // A buffer is fetched only after the previous one went into the batch. Invalid and foreign
        // datagrams are overwritten in place by the next read.
        if (!packet) {
            packet = _packetInPool.Get();
            if (!packet) {
                VEK_ASSERT(packet);
                result = Zdp::E_NO_PACKET;
                break;
            }
        }
        sockaddr_in from{};
        // Only the wait for the first datagram may block. Once something has arrived, the rest of
        // the batch takes just what is already queued on the socket.
        result = readPacket(*packet, arrived ? 0 : waitMilliSeconds, from);
        if (result == Zdp::E_TIMEOUT)
            break;
        if (result == Zdp::E_INVALID_DATAGRAM) {
            arrived = true;
            continue;
        }
        if (result != Zdp::E_OK) {
            VEK_ERROR("ZdpUdpConnection::readPackets(sock=%d): got an error %d", _socket.load(),
                      result);
            break;
        }
        arrived = true;
        if (!sameEndpoint(from, _peerAddress)) {
            // Only the peer met at the rendezvous may speak on this link.
            ++_foreignDatagrams;
            VEK_WARNING("ZdpUdpConnection::readPackets(sock=%d): dropped a datagram of type %d "
                        "from another address than the peer's",
                        _socket.load(), packet->GetType());
            // Should the loop end here with nothing collected, the reader sees a timeout. Its
            // silence clock therefore keeps running, and datagrams from strangers cannot keep a
            // dead link alive.
            result = Zdp::E_TIMEOUT;
            continue;
        }
        packets.push_back(packet);
        packet = nullptr;
    }
    // Returns the buffer left over from the last read; the pointer is null if that buffer went
    // into the batch.
    _packetInPool.Release(packet);
    return packets.empty() ? result : static_cast<int>(Zdp::E_OK);
}

// ---- Dispatch (reader thread) ----

void ZdpUdpConnection::onPacketReceived(UdpPacketIn*& packet) {
    // Read before the dispatch because onReceivedData passes the pointer by reference into the
    // stream, and afterwards the packet may no longer be ours to look at.
    const int type = packet->GetType();
    switch (type) {
        case ZdpUdpPacket::PACKET_TYPE_DATA:
            onReceivedData(packet);
            break;
        case ZdpUdpPacket::PACKET_TYPE_ACK:
            onReceivedAckPacket(*packet);
            break;
        case ZdpUdpPacket::PACKET_TYPE_ABORT_STREAM:
            onReceivedAbortStream(packet->GetStreamId());
            break;
        case ZdpUdpPacket::PACKET_TYPE_ABORT_STREAM_ACK:
            removeAbortedStreamId(packet->GetStreamId());
            break;
        case ZdpUdpPacket::PACKET_TYPE_KEEP_ALIVE:
            // Nothing to do here: its arrival alone restarts the silence clock in
            // performReaderProcessing.
            break;
        case ZdpUdpPacket::PACKET_TYPE_PING:
        case ZdpUdpPacket::PACKET_TYPE_PING_ACK:
            onReceivedProbe(*packet);
            break;
        default:
            VEK_ERROR("ZdpUdpConnection::OnPacketReceived(), unknown packet type %d", type);
            break;
    }
    if (type != ZdpUdpPacket::PACKET_TYPE_PING && type != ZdpUdpPacket::PACKET_TYPE_PING_ACK)
        _peerConnected = true;  // only a connected peer sends these
    _packetInPool.Release(packet);
}

// Finds or creates the stream of a data packet and offers it the packet. A reference taken on the
// stream is released once on every path out, because a held reference would keep a closed stream
// listed.
void ZdpUdpConnection::onReceivedData(UdpPacketIn*& packet) {
    // These are copied now because the acknowledgement is queued after AddPacketIn, when the
    // packet may belong to the stream.
    const int streamId = packet->GetStreamId();
    const int number = packet->GetPacketNumber();
    const int counter = packet->GetRetransmitCounter();
    const bool newStream = (packet->GetFlags() & ZdpUdpPacket::PACKET_FLAG_NEW_STREAM) != 0;

    ZdpUdpStream* stream = _streams.GetStreamRef(streamId);
    if (stream && !stream->IsOpened()) {
        // Closed, and only another thread's reference keeps it listed.
        _streams.ReleaseStreamRef(stream, 1);
        stream = nullptr;
    }
    bool created = false;
    if (newStream && stream && stream->IsOpenedLocally()) {
        // Both sides chose this id: not the peer's stream.
        _streams.ReleaseStreamRef(stream, 1);
        VEK_WARNING("ZdpUdpConnection::OnPacketReceived(sock=%d): new stream %d collides with a "
                    "local stream",
                    _socket.load(), streamId);
        return;
    }
    if (!stream) {
        bool openedByPeer = false;
        // For an ended id that the peer had opened, a first packet with counter 2 is a late copy,
        // while one with counter 0 opens a new stream. If this side had opened the ended stream, a
        // first packet opens a new one whatever its counter.
        const bool ended = _endedStreams.Find(streamId, openedByPeer);
        // A late copy of an ended stream's packet: acknowledged so that its
        // sender stops, and dropped. A first packet with counter 0 is a new
        // stream that reuses the id.
        if (ended && (!newStream || (openedByPeer && counter > 0))) {
            queuePacketAckOut(streamId, number, counter);
            return;
        }
        if (!newStream) {
            VEK_DEBUG("ZdpUdpConnection::OnPacketReceived(sock=%d): no stream %d for packet %d",
                      _socket.load(), streamId, number);
            return;
        }
        stream = _streams.CreateStream(false, streamId);
        if (!stream)
            return;
        created = true;
        _endedStreams.Remove(streamId);
    }
    // A copy of the first packet of a peer's stream that exists goes to it,
    // and its receive half acknowledges the duplicate.
    if (stream->In().AddPacketIn(packet)) {
        // A packet the stream does not take gets no acknowledgement, so its sender will transmit
        // it again. The new stream is signalled only after its first packet is in.
        queuePacketAckOut(streamId, number, counter);
        if (created)
            SignalNewStream(streamId);
    }
    _streams.ReleaseStreamRef(stream, 1);
}

// Only records the acknowledgements in the streams. The writer thread applies them through
// ApplyReceivedAcks once it sees _acksArrived.
void ZdpUdpConnection::onReceivedAckPacket(const UdpPacketIn& packet) {
    if (packet.GetPayloadSize() == 0) {
        VEK_WARNING("ZdpUdpConnection::OnReceivedAckPacket(sock=%d): datasize is zero",
                    _socket.load());
        return;
    }
    const uint32_t now = _Port_GetMilliSeconds();
    bool recorded = false;
    for (int i = 0; i < packet.GetAckEntryCount(); ++i) {
        int streamId = 0, counter = 0, number = 0;
        packet.GetAckEntry(i, streamId, counter, number);
        ZdpUdpStream* stream = _streams.GetStreamRef(streamId);
        if (!stream) {
            VEK_WARNING("ZdpUdpConnection::OnReceivedAckPacket(sock=%d): invalid stream %d",
                        _socket.load(), streamId);
            // An unknown stream voids its own entry only; the other entries of the datagram still
            // count.
            continue;
        }
        stream->Out().ReceiveAck(number, counter, now);
        _streams.ReleaseStreamRef(stream, 1);
        recorded = true;
    }
    if (recorded) {
        // Set before the wake-up, so that the woken writer finds the flag and does not go back to
        // sleep over it.
        _acksArrived = true;
        wakeWriter();
    }
}

void ZdpUdpConnection::onReceivedAbortStream(int streamId) {
    ZdpUdpStream* stream = _streams.GetStreamRef(streamId);
    if (stream) {
        int closed = Zdp::E_OK;
        closeAndForget(stream, true, closed);
    }
    // Sent even when the stream is unknown. The peer repeats its abort until this answer arrives,
    // and after a lost answer the repetition finds the stream already gone.
    const int result = sendControl(ZdpUdpPacket::PACKET_TYPE_ABORT_STREAM_ACK, streamId);
    if (result != Zdp::E_OK)
        VEK_WARNING("ZdpUdpConnection::sendAbortStreamAck(sock=%d): got error %d", _socket.load(),
                    result);
}

void ZdpUdpConnection::onReceivedProbe(const UdpPacketIn& packet) {
    // A peer still meeting us sends probes; when all our last PING_ACKs were
    // lost it would never finish. One PING_ACK answers each of its probes
    // until it shows it is connected too.
    if (_peerConnected.load() || !_rendezVous || !isOurProbe(packet, _socket.load()))
        return;
    const int result =
        sendControl(ZdpUdpPacket::PACKET_TYPE_PING_ACK, 0, _rendezVous->GetBuffer(),
                    static_cast<int>(_rendezVous->GetBufferSize()));
    VEK_INFO("ZdpUdpConnection::OnPacketReceived(sock=%d): answered a late probe (%d)",
             _socket.load(), result);
}

// ---- Acknowledgements (reader thread) ----

void ZdpUdpConnection::queuePacketAckOut(int streamId, int packetNumber, int retransmitCounter) {
    // Two copies of packet 7 of stream 3 between two batches give one entry, which keeps the
    // counter of the first copy. When the queue is full the entry is dropped, and the sender's
    // next retransmission brings another chance.
    for (const AckRecord& record : _ackQueue)
        if (record.streamId == streamId && record.packetNumber == packetNumber)
            return;
    if (static_cast<int>(_ackQueue.size()) < kMaxAckQueue)
        _ackQueue.push_back({streamId, packetNumber, retransmitCounter});
}

void ZdpUdpConnection::sendAcks() {
    // Restarted even when there is nothing to send, because the reader measures its next
    // acknowledgement period from here.
    _lastAckBatch = _Port_GetMilliSeconds();
    if (_ackQueue.empty())
        return;
    ZdpUdpPacket ack;
    ack.Initialize(_protocolVersion, ZdpUdpPacket::PACKET_TYPE_ACK, nullptr, 0);
    for (const AckRecord& record : _ackQueue)
        ack.AppendAckEntry(record.streamId, record.retransmitCounter, record.packetNumber);
    // Emptied whether or not the send succeeds. A packet whose acknowledgement is lost comes again
    // from its sender, and that copy queues a new entry.
    _ackQueue.clear();
    const int result = sendVekPacket(ack);
    if (result != Zdp::E_OK)
        VEK_WARNING("ZdpUdpConnection::sendAcks(sock=%d): got error %d", _socket.load(), result);
}

// ---- Stream aborts ----

int ZdpUdpConnection::sendAbortStream(int streamId) {
    const int result = sendControl(ZdpUdpPacket::PACKET_TYPE_ABORT_STREAM, streamId);
    if (result != Zdp::E_OK)
        VEK_WARNING("ZdpUdpConnection::sendAbortStream(): got error %d", result);
    return result;
}

// Ids stay in this list until the peer's ABORT_STREAM_ACK removes them, and the writer repeats the
// abort for each one meanwhile. Keeping an id only once avoids double sends and keeps the count
// below true.
void ZdpUdpConnection::addAbortedStreamId(int streamId) {
    PThreadMutexLocker lock(_abortMutex);
    if (std::find(_abortedStreamIds.begin(), _abortedStreamIds.end(), streamId) ==
        _abortedStreamIds.end())
        _abortedStreamIds.push_back(streamId);
}

void ZdpUdpConnection::removeAbortedStreamId(int streamId) {
    PThreadMutexLocker lock(_abortMutex);
    // An id that is not listed changes nothing, so a repeated ABORT_STREAM_ACK does no harm.
    _abortedStreamIds.erase(
        std::remove(_abortedStreamIds.begin(), _abortedStreamIds.end(), streamId),
        _abortedStreamIds.end());
}

size_t ZdpUdpConnection::GetUnacknowledgedAbortCount() {
    PThreadMutexLocker lock(_abortMutex);
    return _abortedStreamIds.size();
}

bool ZdpUdpConnection::resentAbortForAbortedStreamIds() {
    std::vector<int> ids;
    {
        PThreadMutexLocker lock(_abortMutex);
        // Sending from a copy keeps the mutex free during the socket calls. An id acknowledged in
        // the meantime may be aborted once more, which the peer just answers again.
        ids = _abortedStreamIds;
    }
    bool sent = false;
    // The send stands left of the || on purpose: the other way round, the first success would skip
    // the sends for all remaining ids. The result is true if at least one abort went out, and the
    // writer then postpones its KEEP_ALIVE.
    for (int id : ids)
        sent = sendAbortStream(id) == Zdp::E_OK || sent;
    return sent;
}
