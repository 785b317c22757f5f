#pragma once
// CRC-16/X-25 of the UDP datagrams: the reflected CCITT polynomial (0x8408
// least significant bit first), initial value 0xFFFF, final complement. The
// byte-wise table and the bit-wise loop give the same values; protocol
// version 2 uses the table, version 1 the loop.

#include <array>
#include <cstddef>
#include <cstdint>

namespace ZdpCrc16 {

constexpr uint16_t kReflectedPolynomial = 0x8408;
constexpr uint16_t kInitialValue = 0xFFFF;

// One bit of the division.
constexpr uint16_t ShiftBit(uint16_t crc) {
    return (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ kReflectedPolynomial)
                     : static_cast<uint16_t>(crc >> 1);
}

constexpr uint16_t TableEntry(uint8_t byte) {
    uint16_t crc = byte;
    for (int bit = 0; bit < 8; ++bit)
        crc = ShiftBit(crc);
    return crc;
}

constexpr std::array<uint16_t, 256> MakeTable() {
    std::array<uint16_t, 256> table{};
    for (int byte = 0; byte < 256; ++byte)
        table[byte] = TableEntry(static_cast<uint8_t>(byte));
    return table;
}

// The 256-entry table of the polynomial.
constexpr std::array<uint16_t, 256> crcCcittTable = MakeTable();

uint16_t ByTable(const uint8_t* data, size_t length);
uint16_t ByBits(const uint8_t* data, size_t length);

}  // namespace ZdpCrc16
