// The bodies of the reader and writer threads.

#include "ZdpUdpConnection.h"

#include "VekPortC.h"
#include "VekTrace.h"
#include "ZdpUdpCadence.h"


namespace {

// What a transmission answers when an abort took the packet back meanwhile,
// and when the packet is due for one transmission too many.
constexpr int kPacketGone = -1;
constexpr int kTooManyRetransmissions = -2;

}  // namespace

void ZdpUdpConnection::performReaderProcessing() {
    if (!waitWhileNotConnected())
        return;
    const uint32_t idleLimit = static_cast<uint32_t>(_config._connectionIdleTimeout);
    _lastAckBatch = _Port_GetMilliSeconds();
    uint32_t lastTraffic = _lastAckBatch;
    _lastHeardFromPeer = lastTraffic;
    std::vector<UdpPacketIn*> packets;
    for (;;) {
        if (GetState() != CONNECTED) {
            _streams.CloseAllStreams();
            return;
        }
        packets.clear();
        const int result = readPackets(
            packets, ZdpUdpCadence::ReaderWait(_Port_GetMilliSeconds(), _lastAckBatch,
                                               !_ackQueue.empty(), _config));
        if (result == Zdp::E_TIMEOUT) {
            const uint32_t silent = _Port_GetMilliSeconds() - lastTraffic;
            if (silent > idleLimit) {
                VEK_ERROR("ZdpUdpConnection::PerformReaderProcessing(sock=%d): nothing heard from "
                          "the peer for %u ms - the connection is dead",
                          _socket.load(), silent);
                endConnection(DEAD);
                return;
            }
        } else if (result != Zdp::E_OK) {
            _packetInPool.ReleaseVector(packets);
            VEK_ERROR("ZdpUdpConnection::PerformReaderProcessing(sock=%d): read error %d - the "
                      "connection is dead",
                      _socket.load(), result);
            endConnection(DEAD);
            return;
        } else {
            for (UdpPacketIn*& packet : packets)
                onPacketReceived(packet);
            lastTraffic = _Port_GetMilliSeconds();
            _lastHeardFromPeer = lastTraffic;
        }
        if (_Port_GetMilliSeconds() - _lastAckBatch >= static_cast<uint32_t>(_config._ackSendPeriod))
            sendAcks();
    }
}

int ZdpUdpConnection::sendKeepAlive() {
    const int result = sendControl(ZdpUdpPacket::PACKET_TYPE_KEEP_ALIVE, 0);
    if (result != Zdp::E_OK)
        VEK_WARNING("ZdpUdpConnection::sendKeepAlive(): got error %d", result);
    return result;
}

bool ZdpUdpConnection::sendDataPackets(
    std::vector<std::pair<ZdpUdpStream*, UdpPacketOut*>>& packets, uint32_t& lastSend) {
    for (auto& entry : packets) {
        if (GetState() != CONNECTED)
            return false;
        int streamId = 0, number = 0, size = 0;
        const int result = entry.first->Out().TransmitIfStillHeld(
            entry.second, kPacketGone, [&](UdpPacketOut& packet) {
                streamId = packet.GetStreamId();
                number = packet.GetPacketNumber();
                size = packet.GetPayloadSize();
                // Only a peer that stays silent uses up the packet's
                // transmissions. One that answers but does not take the
                // packet has a full window on the stream (its reader
                // paused): the retransmissions probe until it reads again,
                // and a truly dead peer still ends the link by silence.
                packet.NotePeerHeard(_lastHeardFromPeer.load());
                if (!packet.IsNeverSent() &&
                    packet.GetUnansweredRetransmissions() >= ZDP_MAX_RETRANSMIT_COUNTER)
                    return kTooManyRetransmissions;
                packet.SetTimeStamp();
                const int sent = sendVekPacket(packet);
                if (sent != Zdp::E_OK)
                    packet.RevertTimeStamp();
                return sent;
            });
        switch (result) {
            case kPacketGone:
                break;
            case Zdp::E_OK:
                lastSend = _Port_GetMilliSeconds();
                break;
            case kTooManyRetransmissions:
                VEK_ERROR("ZdpUdpConnection::PerformWriterProcessing(sock=%d): too many retransmit "
                          "on packet (sid=%d pn=%d sz=%d) - aborting the whole connection",
                          _socket.load(), streamId, number, size);
                endConnection(DEAD);
                return false;
            default:
                VEK_ERROR("ZdpUdpConnection::PerformWriterProcessing(sock=%d): sendPacket() "
                          "returned error %d",
                          _socket.load(), result);
                if (result == Zdp::E_SOCKET_ERROR) {
                    endConnection(DEAD);
                    return false;
                }
                break;
        }
    }
    return true;
}

void ZdpUdpConnection::performWriterProcessing() {
    if (!waitWhileNotConnected())
        return;
    const uint32_t keepAlivePeriod = static_cast<uint32_t>(_config._connectionIdleTimeout / 3);
    uint32_t now = _Port_GetMilliSeconds();
    uint32_t lastScan = now;
    uint32_t lastAbortRepetition = now;
    // The first idle pass sends a KEEP_ALIVE at once: it tells a peer that
    // still answers our late probes that we are connected.
    uint32_t lastSend = now - keepAlivePeriod - 1;
    std::vector<ZdpUdpStream*> streams;
    std::vector<std::pair<ZdpUdpStream*, UdpPacketOut*>> packets;
    for (;;) {
        if (GetState() != CONNECTED) {
            _streams.CloseAllStreams();
            return;
        }
        _streams.GetAllStreamRefs(streams);
        if (_acksArrived.exchange(false))
            for (ZdpUdpStream* stream : streams)
                stream->Out().ApplyReceivedAcks();
        now = _Port_GetMilliSeconds();
        if (now - lastScan > static_cast<uint32_t>(_config._retransmitScanPeriod)) {
            for (ZdpUdpStream* stream : streams) {
                if (GetState() != CONNECTED)
                    break;
                if (UdpPacketOut* packet = stream->Out().GetNextTimedOutPacketToSend())
                    packets.emplace_back(stream, packet);
            }
            lastScan = now;
        } else if (_newPacketsOut.load() > 0) {
            // Each stream hands back the connection's unit with its own: a
            // stream still announcing, or one opened after the list was
            // taken, keeps its units for the next pass instead of having
            // them spent on a pass that cannot see its packet.
            for (ZdpUdpStream* stream : streams)
                if (UdpPacketOut* packet = stream->Out().GetNextNewPacketToSend())
                    packets.emplace_back(stream, packet);
        }

        const bool collected = !packets.empty();
        const bool goOn = !collected || sendDataPackets(packets, lastSend);
        packets.clear();
        // Never sleeps holding references: a closed stream must leave the
        // list as soon as its owner lets it go.
        _streams.ReleaseAllStreamRefs(streams);
        if (!goOn) {
            _streams.CloseAllStreams();
            return;
        }
        if (collected)
            continue;
        if (now - lastSend > keepAlivePeriod) {
            sendKeepAlive();
            lastSend = now;
        } else if (now - lastAbortRepetition <= kAbortRepeatMilliSeconds) {
            const uint32_t wait = ZdpUdpCadence::WriterIdleWait(
                _Port_GetMilliSeconds(), lastScan, _config, kIdlePollMilliSeconds);
            if (wait > 0)
                writerIdleWait(wait);
        } else {
            if (resentAbortForAbortedStreamIds())
                lastSend = now;
            lastAbortRepetition = now;
        }
    }
}
