#include "UdpStreamOut.h"

#include "UdpStreamConnection.h"
#include "VekPortC.h"
#include "VekTrace.h"
#include "ZdpManager.h"
#include "ZdpReadWriteStreamListener.h"

#include <algorithm>

UdpStreamOut::UdpStreamOut(UdpStreamConnection* connection, int streamId,
                           const std::atomic<bool>& isOpened, bool createByApiClient)
    : _connection(connection),
      _config(ZdpManager::_theZdpManager->GetUdpConfig()),
      _streamId(streamId),
      _isOpened(isOpened),
      _pool(ZdpManager::_theZdpManager->GetPacketOutPool()),
      _estimator(_config),
      _markNewStream(createByApiClient) {
    initializePacketsOut();
}

UdpStreamOut::~UdpStreamOut() {
    PThreadMutexLocker lock(_mutex);
    resetPacketsOut();
}

int UdpStreamOut::Send(const char* buffer, unsigned long bufferSize) {
    if (!buffer && bufferSize == 0)
        return Zdp::E_OK;
    if (!buffer || bufferSize == 0) {
        VEK_ASSERT((buffer && bufferSize) || (!buffer && !bufferSize));
        return Zdp::E_OK;
    }
    const unsigned long count = (bufferSize - 1) / ZDP_MAX_PAYLOAD_SIZE + 1;
    std::vector<UdpPacketOut*> packets;
    packets.reserve(count);
    _pool.GetVector(packets, static_cast<int>(count));
    while (packets.size() < count) {
        UdpPacketOut* packet = _pool.Get();
        if (!packet) {
            VEK_ASSERT(packet);
            _pool.ReleaseVector(packets);
            return Zdp::E_NO_PACKET;
        }
        packets.push_back(packet);
    }

    const int version = _connection->GetProtocolVersion();
    unsigned long offset = 0;
    size_t filled = 0;
    for (; filled < packets.size() && _isOpened.load(); ++filled) {
        const unsigned long chunk = std::min<unsigned long>(bufferSize - offset, ZDP_MAX_PAYLOAD_SIZE);
        UdpPacketOut* packet = packets[filled];
        packet->InitializePacketOut(version, _streamId, 0, buffer + offset,
                                    static_cast<int>(chunk));
        offset += chunk;
        if (offset == bufferSize)
            packet->SetFlags(packet->GetFlags() | ZdpUdpPacket::PACKET_FLAG_EOM);
    }
    if (filled < packets.size()) {
        _pool.ReleaseVector(packets);
        return _connection->ClosedStreamResult();
    }

    PThreadMutexLocker lock(_mutex);
    queuePacketsOut(packets, true);
    return _isOpened.load() ? Zdp::E_OK : _connection->ClosedStreamResult();
}

UdpPacketOut* UdpStreamOut::emptyPacket(int flags) {
    UdpPacketOut* packet = _pool.Get();
    if (!packet) {
        VEK_ASSERT(packet);
        return nullptr;
    }
    packet->InitializePacketOut(_connection->GetProtocolVersion(), _streamId, 0, nullptr, 0);
    packet->SetFlags(flags);
    return packet;
}

int UdpStreamOut::Flush() {
    std::vector<UdpPacketOut*> packets;
    UdpPacketOut* packet =
        emptyPacket(ZdpUdpPacket::PACKET_FLAG_EOM | ZdpUdpPacket::PACKET_FLAG_EOS);
    if (!packet)
        return Zdp::E_NO_PACKET;
    PThreadMutexLocker lock(_mutex);
    if (_markNewStream) {
        _pool.Release(packet);
        return _isOpened.load() ? Zdp::E_OK : _connection->ClosedStreamResult();
    }
    packets.push_back(packet);
    queuePacketsOut(packets, false);
    while (_isOpened.load() && !_packetOutList.empty())
        _condition.Wait(_mutex);
    return _isOpened.load() ? Zdp::E_OK : _connection->ClosedStreamResult();
}

int UdpStreamOut::CloseSegment() {
    VEK_INFO("UdpStreamOut::CloseSegment(sid=%d): start ", _streamId);
    std::vector<UdpPacketOut*> packets;
    UdpPacketOut* packet = emptyPacket(ZdpUdpPacket::PACKET_FLAG_EOSEG);
    if (!packet)
        return Zdp::E_NO_PACKET;
    packets.push_back(packet);
    PThreadMutexLocker lock(_mutex);
    queuePacketsOut(packets, false);
    if (!_isOpened.load())
        return _connection->ClosedStreamResult();
    VEK_INFO("UdpStreamOut::CloseSegment(sid=%d): completed ", _streamId);
    return Zdp::E_OK;
}

int UdpStreamOut::room() const {
    const int unacked = static_cast<int>(_packetOutList.size());
    const int window = std::max(0, _config._maxUnackedPacketsOut - unacked);
    // The peer keeps a packet only within its receive window, counted from
    // the next packet it has not received. A packet numbered beyond would be
    // dropped unacknowledged and wait a whole retransmission timeout, one such
    // packet per scan, so it is not numbered until that packet arrives.
    //
    // That packet is taken to be the oldest unacknowledged one whose
    // neighbours were both acknowledged: a lone gap is a lost data packet. A
    // run of unacknowledged packets is most often one lost acknowledgement
    // datagram (its packets did arrive) or packets still on their way, and
    // holding back for it would stop the stream for as long as the run takes
    // to be sent again, one packet per scan. Guessing wrong costs no more
    // than sending without the limit.
    constexpr int kNumbers = ZDP_MAX_PACKET_INDEX + 1;
    for (const UdpPacketOut* packet : _packetOutList) {
        const int number = packet->GetPacketNumber();
        const int following = (number + 1) % kNumbers;
        const int preceding = (number + kNumbers - 1) % kNumbers;
        if (following == _nextPacketOut || _packetOutArray[following] ||
            _packetOutArray[preceding])
            continue;
        const int ahead = (_nextPacketOut - number + kNumbers) % kNumbers;
        return std::min(window, std::max(0, _config._maxPendingPacketsIn - ahead));
    }
    return window;
}

bool UdpStreamOut::hasRoom() const { return room() > 0; }

void UdpStreamOut::announceNewPackets(int count) {
    if (count <= 0)
        return;
    // The connection's count first, and both under the stream mutex, as
    // they are taken back: the connection's never lags this stream's.
    _connection->SignalNewPacketOut(count);
    _newPacketSemaphore.PostMultiple(count);
}

void UdpStreamOut::takeBackNewPacket() {
    const bool decremented = _connection->TakeNewPacketOut();
    VEK_ASSERT(decremented);
}

void UdpStreamOut::queuePacketsOut(std::vector<UdpPacketOut*>& packets, bool fromSend) {
    size_t queued = 0;
    size_t announced = 0;
    for (; queued < packets.size() && _isOpened.load(); ++queued) {
        if (!hasRoom()) {
            // What is queued goes out while this call waits for room;
            // otherwise the writer would find it only at its next scan.
            announceNewPackets(static_cast<int>(queued - announced));
            announced = queued;
        }
        while (!hasRoom() && _isOpened.load())
            _condition.Wait(_mutex);
        if (!_isOpened.load())
            break;
        UdpPacketOut* packet = packets[queued];
        // Marked here, under the mutex, so that the flag rides on the first
        // packet the peer will see even when several threads send at once.
        if (fromSend && _markNewStream) {
            packet->SetFlags(packet->GetFlags() | ZdpUdpPacket::PACKET_FLAG_NEW_STREAM);
            _markNewStream = false;
        }
        packet->SetPacketNumber(_nextPacketOut);
        _packetOutArray[_nextPacketOut] = packet;
        _packetOutList.push_back(packet);
        _nextPacketOut = (_nextPacketOut + 1) % (ZDP_MAX_PACKET_INDEX + 1);
    }
    if (queued == packets.size() && _isOpened.load()) {
        announceNewPackets(static_cast<int>(queued - announced));
        packets.clear();
        return;
    }
    // The packets queued before the close were discarded by the abort.
    packets.erase(packets.begin(), packets.begin() + static_cast<long>(queued));
    _pool.ReleaseVector(packets);
}

void UdpStreamOut::ReceiveAck(int packetNumber, int retransmitCounter,
                              uint32_t arrivalMilliSeconds) {
    if (packetNumber < 0 || packetNumber > ZDP_MAX_PACKET_INDEX) {
        VEK_WARNING("UdpStreamOut::ReceiveAckRecord(): invalid packet number %d in ack",
                    packetNumber);
        return;
    }
    // This side never sends a counter above the limit, so an echo of one is
    // bogus (the entry's byte holds up to 255): refused here, before the
    // round trip would look up a transmission time it does not have.
    if (retransmitCounter < 0 || retransmitCounter > ZDP_MAX_RETRANSMIT_COUNTER) {
        VEK_WARNING("UdpStreamOut::ReceiveAckRecord(): invalid retransmit counter %d in ack",
                    retransmitCounter);
        return;
    }
    PThreadMutexLocker lock(_ackMutex);
    _receivedAcks.push_back({packetNumber, retransmitCounter, arrivalMilliSeconds});
}

bool UdpStreamOut::processReceivedAcks() {
    std::vector<ReceivedAck> acks;
    {
        PThreadMutexLocker lock(_ackMutex);
        acks.swap(_receivedAcks);
    }
    bool freed = false;
    for (const ReceivedAck& ack : acks) {
        UdpPacketOut* packetOut = _packetOutArray[ack.packetNumber];
        if (!packetOut)
            continue;  // acknowledged before, or discarded
        if (packetOut->IsNeverSent()) {
            // The peer cannot have seen it: the record is bogus (anyone can
            // forge one, so it is traced, not a broken expectation) and the
            // packet stays in the window.
            VEK_WARNING("UdpStreamOut::processReceivedAcks(): acknowledgement of packet %d, never "
                        "sent, ignored",
                        ack.packetNumber);
            continue;
        }
        _estimator.UpdateRTT(ack.arrivalMilliSeconds - packetOut->GetTimeStamp(ack.retransmitCounter));
        removePacketOutFromOutgoingQueue(packetOut);
        freed = true;
    }
    return freed;
}

void UdpStreamOut::removePacketOutFromOutgoingQueue(UdpPacketOut* packet) {
    _packetOutArray[packet->GetPacketNumber()] = nullptr;
    _packetOutList.erase(std::find(_packetOutList.begin(), _packetOutList.end(), packet));
    _pool.Release(packet);
}

void UdpStreamOut::ApplyReceivedAcks() {
    ZdpReadWriteStreamListener* listener = nullptr;
    {
        PThreadMutexLocker lock(_mutex);
        if (!processReceivedAcks())
            return;
        _condition.Broadcast();
        listener = _writeListener;
    }
    _connection->SignalReady(listener, _streamId, ZdpConnectionTypes::READY_TO_WRITE);
}

UdpPacketOut* UdpStreamOut::GetNextTimedOutPacketToSend() {
    UdpPacketOut* found = nullptr;
    ZdpReadWriteStreamListener* listener = nullptr;
    {
        PThreadMutexLocker lock(_mutex);
        if (processReceivedAcks()) {
            _condition.Broadcast();
            listener = _writeListener;
        }
        if (_isOpened.load()) {
            const uint32_t now = _Port_GetMilliSeconds();
            for (UdpPacketOut* packet : _packetOutList) {
                if (packet->IsNeverSent()) {
                    found = packet;
                    break;
                }
                const uint32_t age = now - packet->GetPacketTimeStamp();
                if (age > static_cast<uint32_t>(_estimator.GetRetransmissionTimeout())) {
                    _estimator.TimedOut();
                    found = packet;
                    break;
                }
            }
        }
    }
    _connection->SignalReady(listener, _streamId, ZdpConnectionTypes::READY_TO_WRITE);
    return found;
}

UdpPacketOut* UdpStreamOut::GetNextNewPacketToSend() {
    PThreadMutexLocker lock(_mutex);
    if (!_newPacketSemaphore.TryWait())
        return nullptr;
    takeBackNewPacket();
    if (!_isOpened.load())
        return nullptr;
    for (UdpPacketOut* packet : _packetOutList)
        if (packet->IsNeverSent())
            return packet;
    return nullptr;
}

void UdpStreamOut::Abort() {
    ZdpReadWriteStreamListener* listener;
    {
        PThreadMutexLocker lock(_mutex);
        resetPacketsOut();
        // The discarded packets' units go too, or the writer would look for
        // them at every pass.
        while (_newPacketSemaphore.TryWait())
            takeBackNewPacket();
        _condition.Broadcast();
        listener = _writeListener;
    }
    _connection->SignalReady(listener, _streamId, ZdpConnectionTypes::READY_ERROR);
}

void UdpStreamOut::resetPacketsOut() {
    for (UdpPacketOut*& packet : _packetOutArray)
        if (packet)
            _pool.Release(packet);
    _packetOutList.clear();
    _nextPacketOut = kFirstPacketNumber;
}

void UdpStreamOut::initializePacketsOut() {
    std::fill(std::begin(_packetOutArray), std::end(_packetOutArray), nullptr);
    _packetOutList.clear();
    _nextPacketOut = kFirstPacketNumber;
}

void UdpStreamOut::RegisterWriteStreamListener(ZdpReadWriteStreamListener* listener) {
    if (!_isOpened.load()) {
        _connection->SignalReady(listener, _streamId, ZdpConnectionTypes::READY_ERROR);
        return;
    }
    bool room;
    {
        PThreadMutexLocker lock(_mutex);
        _writeListener = listener;
        room = hasRoom();
    }
    if (room)
        _connection->SignalReady(listener, _streamId, ZdpConnectionTypes::READY_TO_WRITE);
}

void UdpStreamOut::UnregisterWriteStreamListener(ZdpReadWriteStreamListener* listener) {
    PThreadMutexLocker lock(_mutex);
    if (_writeListener == listener)
        _writeListener = nullptr;
}

int UdpStreamOut::GetRetransmissionTimeout() {
    PThreadMutexLocker lock(_mutex);
    return _estimator.GetRetransmissionTimeout();
}

int UdpStreamOut::GetRoom() {
    PThreadMutexLocker lock(_mutex);
    return room();
}

int UdpStreamOut::GetUnackedPacketCount() {
    PThreadMutexLocker lock(_mutex);
    return static_cast<int>(_packetOutList.size());
}
