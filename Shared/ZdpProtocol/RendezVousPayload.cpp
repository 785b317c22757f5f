/*
 * Converts a location, peer name and id to probe bytes and back, and checks a received probe
 * against the local one. Parsing fills in the fields only after the whole form has been checked,
 * so a refused payload keeps empty texts and id 0, and IsMeantFor tests validity before it
 * compares them.
 */
#include "RendezVousPayload.h"

#include "VekTrace.h"
#include "ZdpTraceText.h"

#include <cstring>

RendezVousPayload::RendezVousPayload(const char* location, const char* peerName, uint32_t id)
    : _location(location ? location : ""), _peerName(peerName ? peerName : ""), _id(id) {
    // The 2 is for the zero bytes: "ab" and "c" take 2 + 1 + 4 + 2 = 9 bytes.
    _buffer.resize(_location.size() + _peerName.size() + kIdSize + 2);
    uint8_t* p = _buffer.data();
    for (int shift = 24; shift >= 0; shift -= 8)
        *p++ = static_cast<uint8_t>(id >> shift);
    for (const std::string* text : {&_location, &_peerName}) {
        memcpy(p, text->c_str(), text->size() + 1);
        p += text->size() + 1;
    }
    VEK_ASSERT(_buffer.data() + _buffer.size() == p);
    _valid = true;
}

RendezVousPayload::RendezVousPayload(const void* bytes, size_t size) {
    const uint8_t* data = static_cast<const uint8_t*>(bytes);
    if (!data || size < kIdSize)
        return;
    _buffer.assign(data, data + size);
    const uint8_t* const end = data + size;
    const uint8_t* p = data + kIdSize;
    // The search is bounded by the received size; with exactly four bytes it covers nothing and
    // the payload stays invalid.
    const uint8_t* locationEnd = static_cast<const uint8_t*>(memchr(p, 0, end - p));
    if (!locationEnd)
        return;
    const uint8_t* nameStart = locationEnd + 1;
    const uint8_t* nameEnd = static_cast<const uint8_t*>(memchr(nameStart, 0, end - nameStart));
    // The second zero byte must be the last byte, so trailing data is refused.
    if (!nameEnd || nameEnd + 1 != end)
        return;
    // Widening before the shift matters: a first byte of 128 or more would not fit a signed int
    // when shifted by 24.
    _id = (uint32_t{data[0]} << 24) | (uint32_t{data[1]} << 16) | (uint32_t{data[2]} << 8) |
          uint32_t{data[3]};
    _location.assign(reinterpret_cast<const char*>(p), locationEnd - p);
    _peerName.assign(reinterpret_cast<const char*>(nameStart), nameEnd - nameStart);
    _valid = true;
}

// Stops at the first mismatch, so a refusal traces one warning.
bool RendezVousPayload::IsMeantFor(const RendezVousPayload& own, int socket,
                                   int packetType) const {
    if (!_valid) {
        VEK_WARNING("RdVWithPeer(sock=%d): readPacket() returned invalid Rdv packet (type: %d)",
                    socket, packetType);
        return false;
    }
    if (_location != own._location) {
        VEK_WARNING("RdVWithPeer(sock=%d): unexpected Ping or Ack cmd with location mismatch: %s",
                    socket, printableText(_location).c_str());
        return false;
    }
    if (_peerName != own._peerName) {
        VEK_WARNING("RdVWithPeer(sock=%d): unexpected Ping or Ack cmd with Rdv.peerName mismatch "
                    "myName: %s != %s ",
                    socket, printableText(_peerName).c_str(),
                    printableText(own._peerName).c_str());
        return false;
    }
    if (_id != own._id) {
        VEK_WARNING("RdVWithPeer(sock=%d): unexpected Ping or Ack cmd with rendezvous id "
                    "mismatch: %u != %u",
                    socket, _id, own._id);
        return false;
    }
    return true;
}
