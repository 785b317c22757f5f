/*
 * Computes the datagram checksum either with one table lookup per byte or with eight shifts per
 * byte; empty input gives 0, the complement of the initial 0xFFFF.
 */
#include "ZdpCrc16.h"

namespace ZdpCrc16 {

uint16_t ByTable(const uint8_t* data, size_t length) {
    uint16_t crc = kInitialValue;
    for (size_t i = 0; i < length; ++i)
        crc = static_cast<uint16_t>((crc >> 8) ^ crcCcittTable[(crc ^ data[i]) & 0xFF]);
    return static_cast<uint16_t>(~crc);
}

uint16_t ByBits(const uint8_t* data, size_t length) {
    uint16_t crc = kInitialValue;
    for (size_t i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = ShiftBit(crc);
    }
    return static_cast<uint16_t>(~crc);
}

}  // namespace ZdpCrc16
