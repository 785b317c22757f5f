// The UDP datagram format: the checksum of both protocol versions against an
// independent implementation, the validity test with its order of checks and
// traces, the header builders and the acknowledgement payload.

#include "ExpectAssertion.h"
#include "ServiceProcess.h"
#include "TraceCapture.h"
#include "ZdpCrc16.h"
#include "ZdpUdpPacket.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Each byte becomes two lowercase digits, so 0x0A gives "0a"; the third char of the pair holds the
// terminating zero. A size of 0 gives an empty string and never reads the pointer.
std::string hexOf(const uint8_t* data, size_t size) {
    std::string hex;
    char pair[3];
    for (size_t i = 0; i < size; ++i) {
        snprintf(pair, sizeof(pair), "%02x", data[i]);
        hex += pair;
    }
    return hex;
}

// CRC-16/X-25 of each hexadecimal input line, by python3-crcmod's predefined
// "x-25", one four-digit hexadecimal value per line.
std::vector<unsigned> crcmodX25(const std::vector<std::string>& hexLines) {
    // An empty buffer still adds its own blank line, which Python turns into zero bytes and
    // answers with a value. Input and output lines therefore stay paired by position.
    std::string input;
    for (const std::string& line : hexLines)
        input += line + "\n";
    std::string output;
    const int status = RunProgram(
        {"/usr/bin/python3", "-c",
         "import sys, crcmod.predefined\n"
         "crc = crcmod.predefined.mkCrcFun('x-25')\n"
         "for line in sys.stdin:\n"
         "    print('%04x' % crc(bytes.fromhex(line.strip())))\n"},
        input, &output, ProgramErrors::Passed);
    std::vector<unsigned> values;
    // A failed run gives an empty list instead of a test failure here; the caller notices it by
    // comparing the counts.
    if (status != 0)
        return values;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);)
        values.push_back(static_cast<unsigned>(std::stoul(line, nullptr, 16)));
    return values;
}

std::vector<uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

TEST(ZdpCrc16, CheckValueFromTableAndBitLoop) {
    const std::vector<uint8_t> check = bytesOf("123456789");
    EXPECT_EQ(ZdpCrc16::ByTable(check.data(), check.size()), 0x906E);
    EXPECT_EQ(ZdpCrc16::ByBits(check.data(), check.size()), 0x906E);
    // The well-known first entries of the reflected CCITT table.
    EXPECT_EQ(ZdpCrc16::crcCcittTable[0], 0x0000);
    EXPECT_EQ(ZdpCrc16::crcCcittTable[1], 0x1189);
    // Entry 128 is the reflected polynomial itself: 0x80 has one bit set, which reaches the lowest
    // place after seven shifts, so only the eighth step applies the XOR with 0x8408.
    EXPECT_EQ(ZdpCrc16::crcCcittTable[128], 0x8408);
    EXPECT_EQ(ZdpCrc16::crcCcittTable[255], 0x0F78);
}

// Random datagrams of every size up to the largest, as whole buffers and as
// packets of both versions: the table, the bit loop and the packet's stored
// checksum all agree with python3-crcmod.
TEST(ZdpCrc16, RandomDatagramsAgreeWithCrcmod) {
    // The fixed seed makes every run draw the same bytes, so the index printed by a failed check
    // points at a case that can be repeated.
    std::mt19937 random(0x2D9A);
    std::vector<std::vector<uint8_t>> buffers;
    std::vector<ZdpUdpPacket> packets(60);
    std::vector<std::string> lines;
    for (size_t i = 0; i < 60; ++i) {
        // The first buffer is forced to be empty, because a random size would hardly ever hit that
        // edge. The + 1 lets the remainder reach the largest datagram size itself.
        std::vector<uint8_t> buffer(i == 0 ? 0 : random() % (ZDP_MAX_DATAGRAM_SIZE + 1));
        for (uint8_t& byte : buffer)
            byte = static_cast<uint8_t>(random());
        buffers.push_back(buffer);
        lines.push_back(hexOf(buffer.data(), buffer.size()));
    }
    for (size_t i = 0; i < packets.size(); ++i) {
        ZdpUdpPacket& packet = packets[i];
        // Even indexes build version 1 and odd ones version 2, so the 60 packets split evenly
        // between the two ways of covering the datagram.
        const int version = i % 2 == 0 ? ZDP_PROTOCOL_VERSION_HEADER_CRC : ZDP_PROTOCOL_VERSION_FULL_CRC;
        const int payloadSize = static_cast<int>(random() % (ZDP_MAX_PAYLOAD_SIZE + 1));
        std::vector<uint8_t> payload(payloadSize);
        for (uint8_t& byte : payload)
            byte = static_cast<uint8_t>(random());
        packet.Initialize(version, ZdpUdpPacket::PACKET_TYPE_DATA, payload.data(), payloadSize);
        packet.SetFlags(static_cast<int>(random() % 16));
        packet.SetPacketNumber(static_cast<int>(random() % 1024));
        packet.SetStreamId(static_cast<int>(random() % 256));
        packet.SetRetransmitCounter(static_cast<int>(random() % 64));
        // Covered bytes: the header with a zero checksum, plus the payload in version 2.
        const size_t covered =
            version == ZDP_PROTOCOL_VERSION_HEADER_CRC ? ZDP_HEADER_SIZE : packet.GetDatagramSize();
        // The bytes must be copied before SetChecksum: the field is still zero at this point, as
        // the computation requires. Taken afterwards, the reference would run over the stored
        // checksum as well and disagree.
        lines.push_back(hexOf(packet.GetDatagram(), covered));
        packet.SetChecksum();
    }
    const std::vector<unsigned> expected = crcmodX25(lines);
    // This has to stop the test, since the loops below index the expected values without a bounds
    // check and would read past the end of a short list.
    ASSERT_EQ(expected.size(), lines.size()) << "/usr/bin/python3 with python3-crcmod must be installed";
    for (size_t i = 0; i < buffers.size(); ++i) {
        EXPECT_EQ(ZdpCrc16::ByTable(buffers[i].data(), buffers[i].size()), expected[i]) << i;
        EXPECT_EQ(ZdpCrc16::ByBits(buffers[i].data(), buffers[i].size()), expected[i]) << i;
    }
    for (size_t i = 0; i < packets.size(); ++i) {
        // The packets' lines were added after those of the buffers, so packet 0 is compared with
        // expected[60].
        EXPECT_EQ(static_cast<unsigned>(packets[i].GetChecksum()), expected[buffers.size() + i]) << i;
        EXPECT_TRUE(packets[i].IsValidPacket(packets[i].GetVersion())) << i;
    }
}

TEST(ZdpUdpPacket, NewPacketIsAnEmptyDataPacketOfVersionZero) {
    const ZdpUdpPacket packet;
    EXPECT_EQ(packet.GetType(), ZdpUdpPacket::PACKET_TYPE_DATA);
    for (int offset = 0; offset < ZDP_HEADER_SIZE; ++offset) {
        // The type byte is skipped because a data packet has the nonzero type 32 there; it was
        // checked through GetType above.
        if (offset == 2)
            continue;  // the type
        EXPECT_EQ(packet.GetDatagram()[offset], 0) << offset;
    }
    EXPECT_EQ(packet.GetDatagramSize(), ZDP_HEADER_SIZE);
}

TEST(ZdpUdpPacket, HeaderIsKeptInWireOrder) {
    ZdpUdpPacket packet;
    const uint8_t payload[] = {0xAA, 0xBB, 0xCC};
    packet.Initialize(ZDP_PROTOCOL_VERSION_FULL_CRC, ZdpUdpPacket::PACKET_TYPE_DATA, payload, 3);
    packet.SetFlags(ZdpUdpPacket::PACKET_FLAG_EOM | ZdpUdpPacket::PACKET_FLAG_NEW_STREAM);
    packet.SetPacketNumber(0x3FF);
    packet.SetStreamId(0x81);
    packet.SetRetransmitCounter(63);
    packet.SetChecksum();
    const uint8_t* d = packet.GetDatagram();
    const std::vector<uint8_t> header(d, d + ZDP_HEADER_SIZE);
    // By offset: signature, version, type, flags, packet number in bytes 4 and 5, stream id,
    // retransmit counter, payload size in bytes 8 and 9, checksum in 10 and 11. Two-byte fields
    // are big-endian, so 0x3FF is stored as 03 FF.
    const std::vector<uint8_t> expected = {0xCE, 2, 32, 0x05, 0x03, 0xFF, 0x81, 63, 0x00, 3,
                                           static_cast<uint8_t>(packet.GetChecksum() >> 8),
                                           static_cast<uint8_t>(packet.GetChecksum())};
    EXPECT_EQ(header, expected);
    EXPECT_EQ(packet.GetDatagramSize(), 15);
    EXPECT_EQ(std::vector<uint8_t>(d + 12, d + 15), std::vector<uint8_t>(payload, payload + 3));
    // The stored checksum is the version-2 computation over the datagram with
    // a zero checksum field.
    std::vector<uint8_t> zeroed(d, d + 15);
    zeroed[10] = zeroed[11] = 0;
    EXPECT_EQ(packet.GetChecksum(), ZdpCrc16::ByTable(zeroed.data(), zeroed.size()));
}

// A received datagram: header and payload bytes as they came off the wire.
struct DatagramCase {
    const char* name;
    int version;  // of the datagram as built
    std::function<void(ZdpUdpPacket&)> change;  // after the checksum was set
    // The version handed to IsValidPacket, as the receiving side would expect it; it differs from
    // the built one only in the mismatch rows.
    int expectedVersion;
    bool valid;
    const char* trace;  // the one level-2 record of a refusal
};

// Writes a big-endian field directly, past the setters and their assertions, so a row can hold a
// value no correct sender would store: 1024 becomes 04 00.
void setRaw16(ZdpUdpPacket& packet, int offset, int value) {
    packet.GetDatagramBuffer()[offset] = static_cast<uint8_t>(value >> 8);
    packet.GetDatagramBuffer()[offset + 1] = static_cast<uint8_t>(value);
}

TEST(ZdpUdpPacket, ValidityTestTable) {
    // Payload byte 17 lies outside the 12 header bytes that version 1 covers, so the same change
    // passes there and is refused in version 2.
    const auto flipPayloadByte = [](ZdpUdpPacket& p) { p.GetPayload()[17] ^= 0x40; };
    // The checksum is renewed after the change, so the packet number is the only thing left to
    // refuse.
    const auto number1024 = [](ZdpUdpPacket& p) {
        setRaw16(p, 4, 1024);
        p.SetChecksum();
    };
    const auto fullPayload = [](ZdpUdpPacket& p) {
        // Only 100 payload bytes were supplied, but the checksum is then recomputed over the grown
        // datagram of 12 + 1428 = 1440 bytes, so the largest size has to pass.
        p.SetPayloadSize(ZDP_MAX_PAYLOAD_SIZE);
        p.SetChecksum();
    };
    // The checksum field is left wrong too: the size must be refused first.
    const auto oversizedPayload = [](ZdpUdpPacket& p) {
        setRaw16(p, 8, ZDP_MAX_PAYLOAD_SIZE + 1);
        setRaw16(p, 10, p.GetChecksum() ^ 0xFFFF);
    };
    // Rows that change bytes without renewing the checksum also fix the order of checks: the
    // signature row has a stale checksum, yet must be refused for its signature. In the altered
    // header row, stream id 4 turns into 5, which version 1 does cover.
    const DatagramCase cases[] = {
        {"version 1 as built", 1, nullptr, 1, true, nullptr},
        {"version 2 as built", 2, nullptr, 2, true, nullptr},
        {"version 1, payload altered", 1, flipPayloadByte, 1, true, nullptr},
        {"version 2, payload altered", 2, flipPayloadByte, 2, false,
         "ZdpUdpPacket: invalid checksum.\n"},
        {"version 1, header altered", 1, [](ZdpUdpPacket& p) { p.GetDatagramBuffer()[6] ^= 1; }, 1,
         false, "ZdpUdpPacket: invalid checksum.\n"},
        {"packet number 1024", 2, number1024, 2, false,
         "ZdpUdpPacket: packet number 1024 is not valid"},
        {"payload size 1428", 2, fullPayload, 2, true, nullptr},
        {"payload size 1429", 2, oversizedPayload, 2, false,
         "ZdpUdpPacket: payload size of 1429 is larger than max"},
        {"version 2 at a version-1 connection", 2, nullptr, 1, false,
         "ZdpUdpPacket: protocol version mismatch (expected 1)\n"},
        {"version 1 at a version-2 connection", 1, nullptr, 2, false,
         "ZdpUdpPacket: protocol version mismatch (expected 2)\n"},
        {"unknown signature", 2, [](ZdpUdpPacket& p) { p.GetDatagramBuffer()[0] = 0xCD; }, 2, false,
         "ZdpUdpPacket: unknown packet signature - 'cd'.\n"},
    };
    std::vector<uint8_t> payload(100);
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<uint8_t>(i * 7);
    for (const DatagramCase& c : cases) {
        SCOPED_TRACE(c.name);
        ZdpUdpPacket packet;
        packet.Initialize(c.version, ZdpUdpPacket::PACKET_TYPE_DATA, payload.data(),
                          static_cast<int>(payload.size()));
        // 1023 is the highest number accepted, so the row with 1024 tests the very next value.
        packet.SetPacketNumber(1023);
        packet.SetStreamId(4);
        packet.SetChecksum();
        // A row with nullptr holds an empty function; calling it would throw, so it is tested
        // first.
        if (c.change)
            c.change(packet);
        // The whole buffer is compared, not just the bytes in use, so a stray write behind the
        // payload would show as well.
        const std::vector<uint8_t> before(packet.GetDatagram(),
                                          packet.GetDatagram() + ZDP_MAX_DATAGRAM_SIZE);
        TraceCapture capture;
        EXPECT_EQ(packet.IsValidPacket(c.expectedVersion), c.valid);
        const std::vector<TraceRecord> records = capture.Records();
        if (c.valid) {
            EXPECT_TRUE(records.empty()) << capture.Dump();
        } else {
            // records[0] is read next, so a wrong count must end the test here; the remaining rows
            // are then not run.
            ASSERT_EQ(records.size(), 1u) << capture.Dump();
            EXPECT_EQ(records[0].message, c.trace);
            EXPECT_EQ(records[0].level, 2u);
        }
        // The test leaves the datagram as it was, checksum field included.
        EXPECT_EQ(std::vector<uint8_t>(packet.GetDatagram(),
                                       packet.GetDatagram() + ZDP_MAX_DATAGRAM_SIZE),
                  before);
    }
}

TEST(ZdpUdpPacket, ChecksumOfAnUnknownVersionIsZero) {
    ZdpUdpPacket packet;
    packet.Initialize(3, ZdpUdpPacket::PACKET_TYPE_KEEP_ALIVE, nullptr, 0);
    // Initialize takes version 3 without complaint; the assertion is expected from SetChecksum,
    // which then stores 0.
    ExpectAssertion expected("false");
    packet.SetChecksum();
    EXPECT_EQ(packet.GetChecksum(), 0);
    EXPECT_EQ(expected.Seen(), 1u);
}

TEST(ZdpUdpPacket, ValidityTestNeedsVersionOneOrTwo) {
    ZdpUdpPacket packet;
    packet.Initialize(3, ZdpUdpPacket::PACKET_TYPE_KEEP_ALIVE, nullptr, 0);
    ExpectAssertion expected("expectedVersion == ZDP_PROTOCOL_VERSION_HEADER_CRC");
    // Packet and expected version agree on 3, so this refusal comes from the precondition and not
    // from a version mismatch.
    EXPECT_FALSE(packet.IsValidPacket(3));
    EXPECT_EQ(expected.Seen(), 1u);
}

// Broken expectations of the builders are traced and the value is stored cut
// to the field's width.
TEST(ZdpUdpPacket, BuilderAssertionsTable) {
    struct Case {
        const char* assertion;
        std::function<void(ZdpUdpPacket&)> call;
        std::function<void(const ZdpUdpPacket&)> check;
    };
    // One byte more than the limit, so the oversized Initialize call has 1429 real bytes behind
    // its pointer.
    std::vector<uint8_t> big(ZDP_MAX_PAYLOAD_SIZE + 1, 0x5A);
    // One-byte fields keep the low eight bits: type 0x120 becomes 0x20 and stream id 257 becomes
    // 1. The two-byte fields have room for 1024, 1429 and 1500, so these are stored unchanged
    // despite the assertion. A null payload with size 5 is stored as size 0.
    const Case cases[] = {
        {"payloadSize <= ZDP_MAX_PAYLOAD_SIZE",
         [&](ZdpUdpPacket& p) { p.Initialize(2, ZdpUdpPacket::PACKET_TYPE_DATA, big.data(), 1429); },
         [](const ZdpUdpPacket& p) {
             // The size field keeps the broken value, while the datagram size stops at 1440
             // instead of 12 + 1429 = 1441.
             EXPECT_EQ(p.GetPayloadSize(), 1429);
             EXPECT_EQ(p.GetDatagramSize(), ZDP_MAX_DATAGRAM_SIZE);  // never past the buffer
         }},
        {"payload || payloadSize == 0",
         [](ZdpUdpPacket& p) { p.Initialize(2, ZdpUdpPacket::PACKET_TYPE_DATA, nullptr, 5); },
         [](const ZdpUdpPacket& p) { EXPECT_EQ(p.GetPayloadSize(), 0); }},
        {"type >= 0 && type <= 0xFF",
         [](ZdpUdpPacket& p) { p.Initialize(2, 0x120, nullptr, 0); },
         [](const ZdpUdpPacket& p) { EXPECT_EQ(p.GetType(), 0x20); }},
        {"packetNumber >= 0 && packetNumber <= ZDP_MAX_PACKET_INDEX",
         [](ZdpUdpPacket& p) { p.SetPacketNumber(1024); },
         [](const ZdpUdpPacket& p) { EXPECT_EQ(p.GetPacketNumber(), 1024); }},
        {"streamId >= 0 && streamId <= ZDP_MAX_STREAM_ID",
         [](ZdpUdpPacket& p) { p.SetStreamId(257); },
         [](const ZdpUdpPacket& p) { EXPECT_EQ(p.GetStreamId(), 1); }},
        {"payloadSize >= 0 && payloadSize <= ZDP_MAX_PAYLOAD_SIZE",
         [](ZdpUdpPacket& p) { p.SetPayloadSize(1500); },
         [](const ZdpUdpPacket& p) { EXPECT_EQ(p.GetPayloadSize(), 1500); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.assertion);
        ZdpUdpPacket packet;
        // Packet and expectation are new for each row, so the count of one belongs to that row's
        // call alone.
        ExpectAssertion expected(c.assertion);
        c.call(packet);
        EXPECT_EQ(expected.Seen(), 1u);
        c.check(packet);
    }
}

TEST(ZdpUdpPacket, AckOf357EntriesFillsThePayload) {
    ZdpUdpPacket ack;
    ack.Initialize(ZDP_PROTOCOL_VERSION_FULL_CRC, ZdpUdpPacket::PACKET_TYPE_ACK, nullptr, 0);
    // Each entry takes four bytes, and 357 * 4 = 1428 fills the payload exactly. The remainders
    // keep every value within its field's range.
    for (int i = 0; i < 357; ++i)
        ASSERT_TRUE(ack.AppendAckEntry(i % 256, i % 64, (i * 3) % 1024)) << i;
    EXPECT_EQ(ack.GetPayloadSize(), 1428);
    EXPECT_EQ(ack.GetDatagramSize(), ZDP_MAX_DATAGRAM_SIZE);
    // A 358th entry would need 1432 bytes; it is refused by the return value and leaves the entry
    // count as it was.
    EXPECT_FALSE(ack.AppendAckEntry(0, 0, 0));
    EXPECT_EQ(ack.GetAckEntryCount(), 357);
    ack.SetChecksum();
    EXPECT_TRUE(ack.IsValidPacket(ZDP_PROTOCOL_VERSION_FULL_CRC));
    int streamId, counter, number;
    // The last entry shows that nothing was cut at the end of the buffer: stream id 100, counter
    // 36, number 1068 - 1024 = 44.
    ack.GetAckEntry(356, streamId, counter, number);
    EXPECT_EQ(streamId, 356 % 256);
    EXPECT_EQ(counter, 356 % 64);
    EXPECT_EQ(number, (356 * 3) % 1024);
    // Wire form of one entry: stream id, counter, big-endian number.
    ack.GetAckEntry(300, streamId, counter, number);
    // Entry 300 starts at payload byte 1200. Its number 900 is 0x0384, stored as 03 84.
    const uint8_t* entry = ack.GetPayload() + 300 * 4;
    EXPECT_EQ(entry[0], 300 % 256);
    EXPECT_EQ(entry[1], 300 % 64);
    EXPECT_EQ((entry[2] << 8) | entry[3], 900);
}

}  // namespace
