/*
 * Stands in for a real connection and its link, so that streams can be tested without a network.
 * The connection looks up a stream by id, holds a reference for the length of the call and gives
 * it back. The relay takes a due packet from the sending half, copies it into an incoming packet,
 * passes that to the receiving half and reports the acknowledgement to the sender. Incoming
 * packets come from the pool of the global ZdpManager, which must therefore exist first.
 */
#include "ZdpUdpTestConnection.h"

#include "VekPortC.h"
#include "VekTrace.h"
#include "ZdpManager.h"

#include <cstring>

// The connection starts as CONNECTED, so streams can be used without a rendezvous.
TestUdpConnection::TestUdpConnection(int protocolVersion) : _protocolVersion(protocolVersion) {
    SetState(CONNECTED);
}

TestUdpConnection::~TestUdpConnection() {
    SetState(CLOSED);
    // Tests close streams directly too; the list's reference of those goes here.
    std::vector<ZdpUdpStream*> streams;
    _streams.GetAllStreamRefs(streams);
    // GetAllStreamRefs added one reference to each stream, which is returned here. A stream that
    // was closed directly is still in the list, so its second reference goes as well.
    for (ZdpUdpStream* stream : streams)
        _streams.ReleaseStreamRef(stream, stream->IsOpened() ? 1 : 2);
    _streams.WaitForAllStreamsDeletion();
}

int TestUdpConnection::RendezVousWithPeer(int, sockaddr_in&, TraversalBehavior,
                                          const char*, const char*, unsigned long, unsigned int) {
    // As the constructor already connects, this succeeds only after a test has set the state back
    // to NOT_CONNECTED.
    if (GetState() != NOT_CONNECTED)
        return Zdp::E_ALREADY_CONNECTED;
    SetState(CONNECTED);
    return Zdp::E_OK;
}

int TestUdpConnection::CloseConnection(bool) {
    // The state changes before the streams are closed, so a call made meanwhile already sees a
    // closed connection.
    SetState(CLOSED);
    _streams.CloseAllStreams();
    return Zdp::E_OK;
}

// The reference is held while work runs, so the stream cannot be deleted under it. An unknown id
// never reaches work and gives ClosedStreamResult.
template <class Work>
int TestUdpConnection::withStream(int streamId, Work work) {
    ZdpUdpStream* stream = _streams.GetStreamRef(streamId);
    if (!stream)
        return ClosedStreamResult();
    const int result = work(*stream);
    _streams.ReleaseStreamRef(stream, 1);
    return result;
}

int TestUdpConnection::Send(int streamId, const char* data, unsigned long size) {
    return withStream(streamId, [&](ZdpUdpStream& stream) { return stream.Send(data, size); });
}

int TestUdpConnection::Recv(int streamId, char* buffer, unsigned long size,
                            unsigned long& received, int timeoutMilliSeconds) {
    // Set here as well, so the caller reads 0 when no stream has this id.
    received = 0;
    return withStream(streamId, [&](ZdpUdpStream& stream) {
        return stream.Recv(buffer, size, received, timeoutMilliSeconds);
    });
}

int TestUdpConnection::OpenStream(int& streamId) {
    streamId = -1;
    ZdpUdpStream* stream = _streams.CreateStream(true, 0);
    if (!stream)
        return Zdp::E_NO_FREE_STREAM_ID;
    streamId = stream->GetStreamId();
    // Returns only the reference that CreateStream gave to this call; the stream lives on in the
    // list and is reached by its id.
    _streams.ReleaseStreamRef(stream, 1);
    return Zdp::E_OK;
}

int TestUdpConnection::CloseStream(int streamId, bool abort) {
    ZdpUdpStream* stream = _streams.GetStreamRef(streamId);
    if (!stream)
        return ClosedStreamResult();
    const int result = stream->Close(abort);
    // On success the list's reference goes too.
    _streams.ReleaseStreamRef(stream, result == Zdp::E_OK ? 2 : 1);
    return result;
}

int TestUdpConnection::CloseSegment(int streamId) {
    return withStream(streamId, [&](ZdpUdpStream& stream) { return stream.CloseSegment(); });
}

ZdpStream* TestUdpConnection::GetStreamRef(int streamId) { return _streams.GetStreamRef(streamId); }

void TestUdpConnection::ReleaseStreamRef(ZdpStream*& stream, int count) {
    // The list takes its pointer by reference and with the derived type, so a local variable is
    // passed and its value afterwards copied back to the caller. The cast holds because the list
    // makes only ZdpUdpStream objects.
    ZdpUdpStream* udpStream = static_cast<ZdpUdpStream*>(stream);
    _streams.ReleaseStreamRef(udpStream, count);
    stream = udpStream;
}

ZdpUdpStream* TestUdpConnection::CreateStream(bool createByApiClient, int streamId) {
    return _streams.CreateStream(createByApiClient, streamId);
}

UdpStreamRelay::UdpStreamRelay(ZdpUdpStream& from, ZdpUdpStream& to) : _from(from), _to(to) {}

UdpPacketIn* UdpStreamRelay::Transmit() {
    UdpPacketOut* out = _from.Out().GetNextTimedOutPacketToSend();
    if (!out)
        return nullptr;
    // Stamp and checksum are set before the copy, the checksum last, so the datagram is complete
    // when the peer's packet is filled from it.
    out->SetTimeStamp();
    out->SetChecksum();
    _transmissions.push_back({out->GetPacketNumber(), out->GetFlags(), out->GetPayloadSize(),
                              out->GetRetransmitCounter()});
    UdpPacketIn* in = ZdpManager::_theZdpManager->GetPacketInPool().Get();
    memcpy(in->GetDatagramBuffer(), out->GetDatagram(), out->GetDatagramSize());
    VEK_ASSERT(in->IsValidPacket(out->GetVersion()));
    return in;
}

bool UdpStreamRelay::Deliver(UdpPacketIn*& packet) {
    // Number and counter are read first, because AddPacketIn receives the pointer by reference and
    // the packet may no longer be available after it.
    const int number = packet->GetPacketNumber();
    const int counter = packet->GetRetransmitCounter();
    const bool acknowledged = _to.In().AddPacketIn(packet);
    if (acknowledged)
        _from.Out().ReceiveAck(number, counter, _Port_GetMilliSeconds());
    return acknowledged;
}

void UdpStreamRelay::Drop(UdpPacketIn*& packet) {
    ZdpManager::_theZdpManager->GetPacketInPool().Release(packet);
}

UdpPacketIn* UdpStreamRelay::Copy(const UdpPacketIn& packet) {
    UdpPacketIn* copy = ZdpManager::_theZdpManager->GetPacketInPool().Get();
    memcpy(copy->GetDatagramBuffer(), packet.GetDatagram(), packet.GetDatagramSize());
    return copy;
}

int UdpStreamRelay::Pump() {
    int delivered = 0;
    // Transmit looks at the sender afresh each time, so packets that an acknowledgement has just
    // made due are carried in the same call.
    while (UdpPacketIn* packet = Transmit()) {
        Deliver(packet);
        ++delivered;
    }
    return delivered;
}

UdpPacketIn* MakeDataPacketIn(int streamId, int packetNumber, int flags, const void* payload,
                              int payloadSize) {
    UdpPacketIn* packet = ZdpManager::_theZdpManager->GetPacketInPool().Get();
    // The fields are set after Initialize, so its initial values cannot replace them. The caller
    // then owns the packet and has to deliver it or return it to the pool.
    packet->Initialize(ZDP_PROTOCOL_VERSION_FULL_CRC, ZdpUdpPacket::PACKET_TYPE_DATA, payload,
                       payloadSize);
    packet->SetFlags(flags);
    packet->SetStreamId(streamId);
    packet->SetPacketNumber(packetNumber);
    return packet;
}
