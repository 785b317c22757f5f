/*
 * Buffers arriving packets in an array indexed by packet number and hands their bytes out strictly
 * in order. AddPacketIn files or drops each packet and wakes readers only when the next one due
 * arrives. Recv takes consecutive packets out under the mutex, then copies their payloads and
 * returns them to the pool after releasing it. The mutex guards the array, its count, the delivery
 * position and the listener, while the open flag is shared from outside and read as an atomic.
 */
#include "UdpStreamIn.h"

#include "UdpStreamConnection.h"
#include "UdpStreamOut.h"
#include "VekPortC.h"
#include "VekTrace.h"
#include "ZdpManager.h"
#include "ZdpReadWriteStreamListener.h"

#include <algorithm>
#include <cstring>

namespace {
constexpr int kPacketNumbers = ZDP_MAX_PACKET_INDEX + 1;
// Farther ahead than this, a packet is one already delivered.
constexpr int kOldPacketDistance = kPacketNumbers / 2;
}  // namespace

UdpStreamIn::UdpStreamIn(UdpStreamConnection* connection, int streamId,
                         const std::atomic<bool>& isOpened)
    : _connection(connection),
      _config(ZdpManager::_theZdpManager->GetUdpConfig()),
      _streamId(streamId),
      _isOpened(isOpened),
      _pool(ZdpManager::_theZdpManager->GetPacketInPool()),
      _nextPacketInToBeDelivered(UdpStreamOut::kFirstPacketNumber) {
    // A null slot means that number is not held; the duplicate check, candidate and the reset all
    // rely on it.
    std::fill(std::begin(_packetInArray), std::end(_packetInArray), nullptr);
}

UdpStreamIn::~UdpStreamIn() {
    PThreadMutexLocker lock(_mutex);
    resetPacketsIn();
}

bool UdpStreamIn::AddPacketIn(UdpPacketIn*& packet) {
    if (!packet)
        return false;
    ZdpReadWriteStreamListener* listener = nullptr;
    bool acknowledge;
    {
        PThreadMutexLocker lock(_mutex);
        const int number = packet->GetPacketNumber();
        // Steps forward from the next packet due, across the wrap. With 5 due, packet 7 gives 2,
        // while packet 3 gives kPacketNumbers - 2, which is past half the range and so counts as
        // old.
        const int distance = (number - _nextPacketInToBeDelivered + kPacketNumbers) % kPacketNumbers;
        if (!_isOpened.load()) {
            acknowledge = false;
        } else if (distance > kOldPacketDistance) {
            acknowledge = true;  // its first acknowledgement may have been lost
        } else if (distance >= _config._maxPendingPacketsIn) {
            acknowledge = false;  // the sender retransmits it once the window moved
        } else if (_packetInArray[number]) {
            acknowledge = true;
        } else {
            _packetInArray[number] = packet;
            packet = nullptr;
            ++_packetInCount;
            // Only the packet that is due makes data readable; one further ahead stays behind the
            // gap, so waking a reader for it would be useless.
            if (distance == 0) {
                _condition.Broadcast();
                listener = _readListener;
            }
            acknowledge = true;
        }
        if (packet)
            _pool.Release(packet);
    }
    _connection->SignalReady(listener, _streamId, ZdpConnectionTypes::READY_TO_READ);
    return acknowledge;
}

// Call with the mutex held. Null while the due packet is missing, even if later ones are held.
UdpPacketIn* UdpStreamIn::candidate() const {
    return _packetInCount == 0 ? nullptr : _packetInArray[_nextPacketInToBeDelivered];
}

int UdpStreamIn::closedResult(const char* trace) const {
    if (trace)
        VEK_WARNING(trace, _streamId);
    return _connection->ClosedStreamResult();
}

int UdpStreamIn::Recv(char* buffer, unsigned long size, unsigned long& received,
                      int timeoutMilliSeconds) {
    static const char kClosedTrace[] = "UdpStreamIn::Recv(): stream %d is closed";
    received = 0;
    if (!buffer) {
        VEK_ASSERT(false);
        return Zdp::E_NO_BUFFER;
    }
    if (size == 0)
        return Zdp::E_OK;
    if (_eosReached.load())
        return Zdp::E_END_OF_STREAM;

    const bool hasTimeout = timeoutMilliSeconds >= 0;
    const uint32_t start = _Port_GetMilliSeconds();
    std::vector<DeferredMemCopy> copies;
    std::vector<UdpPacketIn*> consumed;
    bool endOfSegment = false;
    int result = -1;
    {
        PThreadMutexLocker lock(_mutex);
        if (!_isOpened.load())
            return closedResult(kClosedTrace);
        while (_isOpened.load()) {
            UdpPacketIn* packet = candidate();
            if (!packet && hasTimeout) {
                // A call with a time limit waits only for its first bytes and then returns what it
                // has. Without a limit it keeps waiting until the buffer is full or an end flag
                // arrives.
                if (received > 0)
                    break;
                // Waits again after a wake-up that brought nothing in order,
                // until the time is up.
                for (;;) {
                    // Unsigned subtraction stays right when the millisecond clock wraps. With a
                    // limit of 100 and 30 elapsed, the next wait is 70; a limit of 0 never waits.
                    const uint32_t elapsed = _Port_GetMilliSeconds() - start;
                    if (elapsed >= static_cast<uint32_t>(timeoutMilliSeconds) ||
                        !_isOpened.load() || _connection->IsConnectionStale())
                        break;
                    _condition.Wait(_mutex, timeoutMilliSeconds - elapsed);
                    packet = candidate();
                    if (packet)
                        break;
                }
                if (_connection->IsConnectionStale())
                    result = Zdp::E_NOT_CONNECTED;
                else if (!_isOpened.load())
                    result = Zdp::E_NO_SUCH_STREAM;
                else if (!packet)
                    result = Zdp::E_TIMEOUT;
                if (result >= 0)
                    break;
            }
            // Reached without a packet only when there is no time limit, since the branch above
            // has then set a result.
            while (!packet) {
                _condition.Wait(_mutex);
                if (!_isOpened.load())
                    break;
                packet = candidate();
            }
            if (!packet) {
                result = closedResult(kClosedTrace);
                break;
            }

            const unsigned long packetReadSize =
                static_cast<unsigned long>(packet->GetPayloadSize() -
                                           _offsetInNextPacketInToBeDelivered);
            const unsigned long space = size - received;
            if (packetReadSize > space) {
                // Copied under the mutex because the packet stays in the array, where Abort could
                // release it. With 1000 bytes left and room for 600, the offset advances by 600
                // and the next Recv starts at the remaining 400.
                memcpy(buffer + received, packet->GetPayload() + _offsetInNextPacketInToBeDelivered,
                       space);
                _offsetInNextPacketInToBeDelivered += static_cast<int>(space);
                received += space;
                break;
            }
            const int flags = packet->GetFlags();
            endOfSegment = (flags & ZdpUdpPacket::PACKET_FLAG_EOSEG) != 0;
            _eosReached.store((flags & ZdpUdpPacket::PACKET_FLAG_EOS) != 0);
            // An empty packet without an end flag is the peer's choice, not
            // a broken expectation: it carries nothing and is passed over.
            if (packetReadSize > 0)
                copies.push_back({buffer + received,
                                  packet->GetPayload() + _offsetInNextPacketInToBeDelivered,
                                  packetReadSize});
            received += packetReadSize;
            // Once out of the array the packet belongs to this call, so Abort cannot release it
            // before the postponed copy reads its payload.
            _packetInArray[_nextPacketInToBeDelivered] = nullptr;
            --_packetInCount;
            _nextPacketInToBeDelivered = (_nextPacketInToBeDelivered + 1) % kPacketNumbers;
            _offsetInNextPacketInToBeDelivered = 0;
            consumed.push_back(packet);
            if (endOfSegment || (flags & ZdpUdpPacket::PACKET_FLAG_EOM) || _eosReached.load() ||
                received == size)
                break;
        }
        // A close outranks the data gathered: the bytes are still copied and counted in received,
        // but the answer is the closed-stream result.
        if (result < 0 && !_isOpened.load())
            result = _connection->ClosedStreamResult();
    }
    for (const DeferredMemCopy& copy : copies)
        memcpy(copy.destination, copy.source, copy.count);
    // Must follow the copies, whose sources point into these packets.
    _pool.ReleaseVector(consumed);
    if (result >= 0)
        return result;
    // Bytes that arrive together with the end of the stream are reported as a normal read; the
    // following call then answers E_END_OF_STREAM.
    if (received > 0 || !_eosReached.load())
        return endOfSegment ? Zdp::E_END_OF_SEGMENT : Zdp::E_OK;
    return Zdp::E_END_OF_STREAM;
}

// The open flag must already be false: a woken Recv that finds it still set and no packet due goes
// back to waiting.
void UdpStreamIn::Abort() {
    ZdpReadWriteStreamListener* listener;
    {
        PThreadMutexLocker lock(_mutex);
        resetPacketsIn();
        _condition.Broadcast();
        listener = _readListener;
    }
    _connection->SignalReady(listener, _streamId, ZdpConnectionTypes::READY_ERROR);
}

// Call with the mutex held. The count must fall to zero with the slots, otherwise the two had
// diverged.
void UdpStreamIn::resetPacketsIn() {
    for (UdpPacketIn*& packet : _packetInArray)
        if (packet) {
            _pool.Release(packet);
            --_packetInCount;
        }
    VEK_ASSERT(0 == _packetInCount);
    _packetInCount = 0;
}

void UdpStreamIn::RegisterReadStreamListener(ZdpReadWriteStreamListener* listener) {
    if (!_isOpened.load()) {
        _connection->SignalReady(listener, _streamId, ZdpConnectionTypes::READY_ERROR);
        return;
    }
    bool ready;
    {
        // Storing the listener and checking for data under one lock leaves no gap: a packet filed
        // earlier is seen here, and a later one finds the listener in AddPacketIn.
        PThreadMutexLocker lock(_mutex);
        _readListener = listener;
        ready = candidate() != nullptr;
    }
    if (ready)
        _connection->SignalReady(listener, _streamId, ZdpConnectionTypes::READY_TO_READ);
}

void UdpStreamIn::UnregisterReadStreamListener(ZdpReadWriteStreamListener* listener) {
    PThreadMutexLocker lock(_mutex);
    // A listener that has since been replaced must not remove its successor.
    if (_readListener == listener)
        _readListener = nullptr;
}
