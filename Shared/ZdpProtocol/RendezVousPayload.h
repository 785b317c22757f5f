#pragma once
// The payload of the rendezvous probes both transports exchange: the
// rendezvous id (4 bytes, big-endian), the location and the peer name, each
// text ended by one zero byte, and nothing after the second zero byte.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class RendezVousPayload {
public:
    // Builds the bytes; always valid. A null text counts as empty.
    RendezVousPayload(const char* location, const char* peerName, uint32_t id);
    // Parses received bytes; IsValid tells whether they had the form above.
    RendezVousPayload(const void* bytes, size_t size);

    bool IsValid() const { return _valid; }
    // Whether these received bytes are valid and name the same location,
    // peer name and id as `own`; a refusal is traced as the rendezvous on
    // `socket` refusing a probe of `packetType`.
    bool IsMeantFor(const RendezVousPayload& own, int socket, int packetType) const;
    uint32_t GetId() const { return _id; }
    const std::string& GetLocation() const { return _location; }
    const std::string& GetPeerName() const { return _peerName; }
    const uint8_t* GetBuffer() const { return _buffer.data(); }
    size_t GetBufferSize() const { return _buffer.size(); }

private:
    static constexpr size_t kIdSize = 4;

    bool _valid = false;
    std::string _location;
    std::string _peerName;
    uint32_t _id = 0;
    std::vector<uint8_t> _buffer;
};
