// Sized buffers and masked file ranges on real connections: UDP through the
// loss relay (passing everything) and TCP through the pairing relay, both on
// 127.0.0.1. The keystream is pinned with the openssl command line.

#include "OpensslCommand.h"
#include "ServiceProcess.h"
#include "ThreadSyncHelpers.h"
#include "TraceCapture.h"
#include "VekCrypto.h"
#include "ZdpInputStream.h"
#include "ZdpLinkPairFixture.h"
#include "ZdpUtils.h"

#include <fcntl.h>
#include <set>

namespace {

// The test feeds these 64 hex digits to both VekCrypto::Key and the openssl command, so the two
// sides derive from the same 32 bytes.
constexpr char kSessionKey[] = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
// The request id and the file id have eight different bytes between them, so a swapped field or
// byte order would show in the nonce that KeystreamMatchesOpenssl compares.
constexpr uint32_t kRequestId = 0x01020304;
constexpr uint32_t kFileId = 0xA0B0C0D0;
constexpr int kWait = 20000;

// The key is built on first use and lives until the process ends. Masks hold only its address, so
// it has to outlive every mask made from it.
const VekCrypto::Key& SessionKey() {
    static const VekCrypto::Key key(kSessionKey);
    return key;
}

// The key goes in as a pointer, so WithoutAKeyNothingIsSent can pass null or an empty key. Two
// masks with the same request id and file id give the same keystream, which the offset test relies
// on.
ZdpTransferMask Mask(uint32_t requestId = kRequestId, const VekCrypto::Key* key = &SessionKey()) {
    ZdpTransferMask mask;
    mask.sessionKey = key;
    mask.requestId = requestId;
    mask.fileId = kFileId;
    return mask;
}

// The payload bytes of the data frames of `streamId` in raw relayed bytes.
std::string DataBytes(const std::string& raw, int streamId) {
    std::string data;
    // Walks the stream frame by frame. A header takes 6 bytes and _length is the step to the next
    // header, so it counts the header as well as the payload. Fewer than 6 bytes left at the end
    // cannot hold a header and are ignored.
    for (size_t at = 0; at + 6 <= raw.size();) {
        tagVekFrameHeader header;
        header.Read(reinterpret_cast<const uint8_t*>(raw.data() + at));
        if (header._frameType == FRAME_TYPE_DATA && header._streamId == streamId)
            data += raw.substr(at + 6, static_cast<size_t>(header.PayloadSize()));
        at += header._length;
    }
    return data;
}

class ZdpTransferUnits : public ZdpLinkPairFixture {
protected:
    // Both kinds of link, named for the messages.
    template <class Body>
    void OnBothTransports(const std::string& token, Body body) {
        {
            // Each transport has its own block, so its trace label and link are gone before the
            // next one begins. A failed ASSERT inside the body returns from the body only, so the
            // TCP round still runs after a failed UDP round.
            SCOPED_TRACE("UDP");
            Link link;
            LinkUdp(link);
            if (link.a)
                body(link);
        }
        {
            SCOPED_TRACE("TCP");
            Link link;
            // The token is also the name under which a test can later ask the TCP relay for the
            // raw bytes of this link, as in _tcpRelay.Bytes("offsets", 0).
            LinkTcp(link, token);
            if (link.a)
                body(link);
        }
    }
};

// A opens a stream, sends the file from `offset` as one range and closes the
// stream; the result of the range write.
int SendRange(ZdpConnection& a, const std::string& path, uint32_t offset, uint32_t size,
              const ZdpTransferMask& mask, int& id) {
    // The id is handed back to the caller because DataBytes needs it to pick this stream's frames
    // out of the relayed bytes.
    if (a.OpenStream(id) != Zdp::E_OK)
        return -1;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // The result is kept rather than returned at once, so the stream is ended even when the write
    // reports a failure. The receiver then reaches the end of the stream instead of waiting for
    // more; HeaderOnlyAndGrowingFiles depends on this.
    const int result = ZdpUtils::WriteSizedBufferFromFileDescriptor(&a, id, fd, mask, offset, size);
    close(fd);
    a.CloseStream(id, false);
    return result;
}

int ReceiveRange(ZdpConnection& b, const ZdpTransferMask& mask, std::string& bytes) {
    return ReceiveRange(b, mask, bytes, kWait);
}

// Derives the mask key with openssl's HKDF, then encrypts 1 MiB of zeros with AES-256-CTR.
// Encrypting zeros yields the bare keystream, so applying our mask to a zero byte must give the
// byte openssl has at that position.
TEST(ZdpTransferMaskTest, KeystreamMatchesOpenssl) {
    const std::string maskKey = [] {
        const auto out = opensslcommand::Run({"kdf", "-keylen", "32", "-kdfopt", "digest:SHA256",
                                              "-kdfopt", std::string("hexkey:") + kSessionKey,
                                              "-kdfopt", "info:file", "HKDF"});
        // The kdf command prints hex pairs with separators and a line end. Keeping only the hex
        // digits, in lower case, leaves the form -K takes: 64 digits for 32 bytes.
        std::string hex;
        for (unsigned char c : out)
            if (isxdigit(c))
                hex += static_cast<char>(tolower(c));
        return hex;
    }();
    ASSERT_EQ(maskKey.size(), 64u);
    // The request id, then the file id, both big-endian, then 8 zero bytes. CTR mode counts blocks
    // upwards from this value, so file bytes 16 to 31 use the nonce with its last byte at 01.
    const std::string nonce = "01020304a0b0c0d00000000000000000";
    const opensslcommand::Bytes stream = opensslcommand::Run(
        {"enc", "-aes-256-ctr", "-K", maskKey, "-iv", nonce}, opensslcommand::Bytes(1048576, 0));
    ASSERT_EQ(stream.size(), 1048576u);
    unsigned char nonceBytes[16];
    Mask().GetNonce(nonceBytes);
    EXPECT_EQ(opensslcommand::Hex(nonceBytes, 16), nonce);
    const auto mask = Mask().CreateMask();
    ASSERT_TRUE(mask);
    // One mask is asked for scattered positions: the start of a block, the middle of one (5), the
    // first byte of the second block (16), and the last byte of block 65535 (65535 * 16 + 15 =
    // 1048575). Apply must therefore work from the absolute position and not from earlier calls.
    for (uint64_t position : {0ull, 5ull, 16ull, 1048575ull}) {
        unsigned char bytes[1] = {0};
        ASSERT_TRUE(mask->Apply(position, bytes, 1));
        EXPECT_EQ(bytes[0], stream[position]) << position;
    }
}

TEST(ZdpTransferMaskTest, TwoRequestsShareNoKeystream) {
    std::set<std::string> blocks;
    for (uint32_t requestId : {1u, 2u}) {
        std::string zeros(65536, '\0');
        ASSERT_TRUE(Mask(requestId).CreateMask()->Apply(
            0, reinterpret_cast<unsigned char*>(&zeros[0]), zeros.size()));
        for (size_t at = 0; at < zeros.size(); at += 16)
            blocks.insert(zeros.substr(at, 16));
    }
    // Each request gives 65536 / 16 = 4096 blocks. The set drops duplicates, so a single block
    // repeated within or between the requests would bring the count below 8192.
    EXPECT_EQ(blocks.size(), 2u * 65536 / 16);
}

TEST_F(ZdpTransferUnits, MaskedRangesRestoreAndAgreeAcrossOffsets) {
    TempFolder folder;
    const std::string content = PatternBytes(70000);
    ASSERT_TRUE(WriteTextFile(folder.File("f"), content));
    Link link;
    LinkTcp(link, "offsets");
    ASSERT_TRUE(link.a);
    std::string whole, tail;
    int id0 = -1, id5 = -1, sent0 = -1, sent5 = -1;
    // One thread sends both ranges in turn, so the first stream to arrive is the whole file and
    // the second is the tail. The ids and results it writes are read only after the join.
    std::thread sender([&] {
        sent0 = SendRange(*link.a, folder.File("f"), 0, 70000, Mask(), id0);
        sent5 = SendRange(*link.a, folder.File("f"), 5, 69995, Mask(), id5);
    });
    EXPECT_EQ(ReceiveRange(*link.b, Mask(), whole), Zdp::E_END_OF_STREAM);
    EXPECT_EQ(ReceiveRange(*link.b, Mask(), tail), Zdp::E_END_OF_STREAM);
    sender.join();
    EXPECT_EQ(sent0, Zdp::E_OK);
    EXPECT_EQ(sent5, Zdp::E_OK);
    EXPECT_TRUE(whole == content);
    EXPECT_TRUE(tail == content.substr(5));
    const std::string raw = _tcpRelay.Bytes("offsets", 0);
    const std::string wire0 = DataBytes(raw, id0), wire5 = DataBytes(raw, id5);
    // The 8 bytes ahead of the data are the range's size and offset.
    ASSERT_EQ(wire0.size(), 8u + 70000);
    ASSERT_EQ(wire5.size(), 8u + 69995);
    // The keystream follows the position in the file, not in the range. The first data byte of the
    // second stream is file byte 5, so it must equal the masked byte at 8 + 5 = 13 of the first
    // stream.
    EXPECT_TRUE(wire5.substr(8) == wire0.substr(8 + 5));
    // Without this check, a sender and a receiver that both left out the mask would pass
    // everything above.
    EXPECT_TRUE(wire0.substr(8) != content);
}

TEST_F(ZdpTransferUnits, WithoutAKeyNothingIsSent) {
    TempFolder folder;
    ASSERT_TRUE(WriteTextFile(folder.File("f"), "secret media bytes"));
    Link link;
    LinkTcp(link, "no-key");
    ASSERT_TRUE(link.a);
    const VekCrypto::Key empty(0u);
    // The cast gives both list elements one type; a bare nullptr next to &empty would leave the
    // list's type undeducible.
    for (const VekCrypto::Key* key : {static_cast<const VekCrypto::Key*>(nullptr), &empty}) {
        int id = -1;
        EXPECT_EQ(SendRange(*link.a, folder.File("f"), 0, 18, Mask(kRequestId, key), id),
                  Zdp::E_SOCKET_ERROR);
    }
    // The reading side refuses too.
    ZdpInputStream in(link.b.get(), 0, Mask(kRequestId, nullptr), 100);
    char buffer[4];
    // Starts at 0 so that finding kFailedCount afterwards proves the failed read wrote it.
    uint32_t count = 0;
    EXPECT_EQ(in.RawRead(buffer, 4, count), Zdp::E_SOCKET_ERROR);
    EXPECT_EQ(count, InputStreamInterface::kFailedCount);
    // A stream that never carried a byte, closed: nothing of it on the wire.
    EXPECT_EQ(DataBytes(_tcpRelay.Bytes("no-key", 0), 0), "");
    EXPECT_EQ(DataBytes(_tcpRelay.Bytes("no-key", 0), 1), "");
}

TEST_F(ZdpTransferUnits, SizedBufferLimits) {
    Link link;
    LinkTcp(link, "sized");
    ASSERT_TRUE(link.a);
    ZdpConnection& a = *link.a;
    ZdpConnection& b = *link.b;
    int id = -1;
    ASSERT_EQ(a.OpenStream(id), Zdp::E_OK);
    // 1048576 bytes is the largest size the reader accepts; the next message announces one byte
    // more and is refused.
    const std::string largest = PatternBytes(1048576, 3);
    std::thread writer([&] {
        EXPECT_EQ(ZdpUtils::WriteSizedBuffer(&a, id, largest.data(), 1048576), Zdp::E_OK);
        // A size one above the limit, then a payload that stays unread.
        EXPECT_EQ(ZdpUtils::WriteSize(&a, id, 1048577), Zdp::E_OK);
        EXPECT_EQ(a.Send(id, "PAYLOAD", 7), Zdp::E_OK);
        EXPECT_EQ(ZdpUtils::WriteSizedBuffer(&a, id, nullptr, 0), Zdp::E_OK);
        EXPECT_EQ(ZdpUtils::WriteSizedBuffer(&a, id, nullptr, 0), Zdp::E_OK);
        EXPECT_EQ(ZdpUtils::WriteSizedBuffer(&a, id, "eleven byte", 11), Zdp::E_OK);
    });
    int peerId = -1;
    ASSERT_EQ(b.WaitForNewStream(peerId, kWait), Zdp::E_OK);
    std::unique_ptr<char[]> buffer;
    uint32_t size = 0;
    ASSERT_EQ(ZdpUtils::AllocAndReadSizedBuffer(&b, peerId, buffer, size, kWait), Zdp::E_OK);
    ASSERT_EQ(size, 1048576u);
    EXPECT_TRUE(std::string(buffer.get(), size) == largest);
    // The allocation has one byte beyond the reported size, set to zero, so the content can be
    // read as a terminated string.
    EXPECT_EQ(buffer[size], 0);
    {
        // The peer's size is refused with an error, never as a broken
        // expectation (an unexpected assertion would fail this test).
        TraceCapture capture;
        EXPECT_EQ(ZdpUtils::AllocAndReadSizedBuffer(&b, peerId, buffer, size, kWait),
                  Zdp::E_SOCKET_ERROR);
        EXPECT_TRUE(capture.Contains("blocked unexpectedly large buffer (1048577 bytes)"));
    }
    // The refusal also releases the buffer left from the previous read, so a caller cannot mistake
    // old content for the new message.
    EXPECT_FALSE(buffer);
    char payload[7];
    // The refused read took only the 4 size bytes. The stream stays usable, and the next 7 bytes
    // are the payload.
    ASSERT_EQ(ZdpUtils::ReadExactly(&b, peerId, payload, 7, kWait), Zdp::E_OK);
    EXPECT_EQ(std::string(payload, 7), "PAYLOAD");
    // The empty buffers: no allocation, then 0 bytes with a warning.
    ASSERT_EQ(ZdpUtils::AllocAndReadSizedBuffer(&b, peerId, buffer, size, kWait), Zdp::E_OK);
    EXPECT_EQ(size, 0u);
    EXPECT_FALSE(buffer);
    {
        TraceCapture capture;
        char small[10];
        // Starts at 5 so that the 0 expected below can only come from the call.
        uint32_t received = 5;
        ASSERT_EQ(ZdpUtils::ReadSizedBuffer(&b, peerId, small, 10, received, kWait), Zdp::E_OK);
        EXPECT_EQ(received, 0u);
        EXPECT_TRUE(capture.Contains("Reading empty buffer", 2));
        EXPECT_EQ(ZdpUtils::ReadSizedBuffer(&b, peerId, small, 10, received, kWait),
                  Zdp::E_SOCKET_ERROR);
        EXPECT_TRUE(capture.Contains("CANNOT FIT IN READ BUFFER (11 bytes, room for 10)"));
    }
    char rest[11];
    // The read that had no room for 11 bytes in 10 took the size and left the content, which is
    // still here in full.
    ASSERT_EQ(ZdpUtils::ReadExactly(&b, peerId, rest, 11, kWait), Zdp::E_OK);
    EXPECT_EQ(std::string(rest, 11), "eleven byte");
    writer.join();
    // Each empty buffer is 4 zero bytes on the wire.
    const std::string wire = DataBytes(_tcpRelay.Bytes("sized", 0), id);
    // The 8 zeros are the sizes of the two empty buffers, and 0x0b is the big-endian size 11. The
    // lengths are given because the literals contain zeros. The last literal stands apart because
    // its first letter, e, is a hex digit and would be read as part of the \x escape.
    EXPECT_NE(wire.find(std::string(8, '\0') + std::string("\0\0\0\x0b", 4) + "eleven byte"),
              std::string::npos);
}

TEST_F(ZdpTransferUnits, FileRangesComeBackByteExact) {
    TempFolder folder;
    ASSERT_TRUE(folder.Valid());
    const size_t sizes[] = {0, 1, 32768, 32769, 5 * 1024 * 1024};
    // Counts across both transports, so each range has its own request id and thus its own
    // keystream.
    int round = 0;
    OnBothTransports("ranges", [&](Link& link) {
        for (size_t fileSize : sizes) {
            const std::string path = folder.File("file" + std::to_string(fileSize));
            const std::string content = PatternBytes(fileSize, static_cast<unsigned>(fileSize));
            ASSERT_TRUE(WriteTextFile(path, content));
            for (uint32_t offset : {0u, 1000u}) {
                // Keeps fileSize - offset above zero, as the unsigned subtraction would wrap
                // otherwise. The files of 0 and 1 bytes are sent from 0 only; the one of 32768
                // bytes also goes from 1000, as 31768 bytes.
                if (offset > 0 && fileSize <= offset)
                    continue;
                SCOPED_TRACE(std::to_string(fileSize) + " from " + std::to_string(offset));
                const ZdpTransferMask mask = Mask(static_cast<uint32_t>(++round));
                int id = -1, sent = -1;
                std::thread sender([&] {
                    sent = SendRange(*link.a, path, offset,
                                     static_cast<uint32_t>(fileSize - offset), mask, id);
                });
                std::string got;
                EXPECT_EQ(ReceiveRange(*link.b, mask, got), Zdp::E_END_OF_STREAM);
                sender.join();
                EXPECT_EQ(sent, Zdp::E_OK);
                const std::string gotPath = folder.File("got"), wantPath = folder.File("want");
                ASSERT_TRUE(WriteTextFile(gotPath, got));
                ASSERT_TRUE(WriteTextFile(wantPath, content.substr(offset)));
                EXPECT_EQ(RunProgram({"cmp", wantPath, gotPath}, ""), 0);
            }
        }
    });
}

TEST_F(ZdpTransferUnits, HeaderOnlyAndGrowingFiles) {
    TempFolder folder;
    ASSERT_TRUE(folder.Valid());
    OnBothTransports("edges", [&](Link& link) {
        // The header, then the end of the stream: 0 bytes, then 50.
        int id = -1;
        ASSERT_EQ(link.a->OpenStream(id), Zdp::E_OK);
        // Announces 100 bytes, but the stream is closed with none of them sent.
        ASSERT_EQ(ZdpUtils::WriteSizeAndOffset(link.a.get(), id, 100, 0), Zdp::E_OK);
        ASSERT_EQ(link.a->CloseStream(id, false), Zdp::E_OK);
        int peerId = -1;
        ASSERT_EQ(link.b->WaitForNewStream(peerId, kWait), Zdp::E_OK);
        {
            ZdpInputStream in(link.b.get(), peerId, Mask(), kWait);
            char buffer[16];
            uint32_t count = 7;
            // The first read takes in the header and succeeds with 0 bytes; only the next one
            // reports the end. A caller must not take a count of 0 with E_OK for the end of the
            // stream.
            EXPECT_EQ(in.RawRead(buffer, 16, count), Zdp::E_OK);
            EXPECT_EQ(count, 0u);
            EXPECT_EQ(in.RawRead(buffer, 16, count), Zdp::E_END_OF_STREAM);
            EXPECT_EQ(count, 0u);
            EXPECT_EQ(in.GetRangeSize(), 100u);
        }
        // Measured at 30000, grown to 40000: all 40000 go, and the result is 10.
        const std::string content = PatternBytes(40000, 9);
        ASSERT_TRUE(WriteTextFile(folder.File("grown"), content));
        int sent = -1;
        std::thread sender([&] {
            sent = SendRange(*link.a, folder.File("grown"), 0, 30000, Mask(), id);
        });
        std::string got;
        EXPECT_EQ(ReceiveRange(*link.b, Mask(), got), Zdp::E_END_OF_STREAM);
        sender.join();
        EXPECT_EQ(sent, Zdp::E_SOCKET_ERROR);
        // The announced 30000 does not cut off the reader: it delivers what arrives until the
        // stream ends. Only the sender's result tells that the file no longer matched its size.
        EXPECT_TRUE(got == content);
    });
}

}  // namespace

namespace {

// Links end the same way every time: the peer closes a stream after its
// answer, or the link closes under a loop. Neither is an error of this side.
TEST(ZdpLinkEnds, TheEndOfAStreamOrLinkIsTracedAtInfoAnyOtherFailureAsAnError) {
    // The five results that mean a stream, segment or connection has ended map to info. A timeout
    // is not an end, so it stays an error along with the socket, frame and packet failures.
    const struct {
        int result;
        unsigned level;
    } cases[] = {
        {Zdp::E_NOT_CONNECTED, VekTrace::kInfo},  {Zdp::E_NO_SUCH_STREAM, VekTrace::kInfo},
        {Zdp::E_RESET_BY_PEER, VekTrace::kInfo},  {Zdp::E_END_OF_STREAM, VekTrace::kInfo},
        {Zdp::E_END_OF_SEGMENT, VekTrace::kInfo}, {Zdp::E_SOCKET_ERROR, VekTrace::kError},
        {Zdp::E_TIMEOUT, VekTrace::kError},       {Zdp::E_BAD_FRAME, VekTrace::kError},
        {Zdp::E_NO_PACKET, VekTrace::kError},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ZdpUtils::FailureLevel(c.result), c.level) << c.result;
}

TEST_F(ZdpTransferUnits, AStreamThePeerClosedOrALinkThatEndedIsLeftWithoutAnError) {
    OnBothTransports("ends", [](Link& link) {
        // Captures from before the first stream is opened, so the count at the end of the body
        // covers every step in between.
        TraceCapture traces;
        int streamId = -1;
        ASSERT_EQ(link.a->OpenStream(streamId), Zdp::E_OK);
        ASSERT_EQ(ZdpUtils::WriteSizedBuffer(link.a.get(), streamId, "request", 7), Zdp::E_OK);
        int peerId = -1;
        ASSERT_EQ(link.b->WaitForNewStream(peerId, kWait), 0);
        char request[16];
        uint32_t size = 0;
        ASSERT_EQ(ZdpUtils::ReadSizedBuffer(link.b.get(), peerId, request, sizeof request, size, kWait),
                  Zdp::E_OK);
        // The peer is done with the stream after its answer and ends it.
        link.b->CloseStream(peerId, true);
        // The peer's abort has to cross the link before this side knows of it, so the read below
        // must wait until the stream is gone here.
        ASSERT_TRUE(WaitUntil([&] { return !link.a->IsStreamOpened(streamId); }, std::chrono::seconds(30)));
        // The exact code is left open; what matters is that the read fails with one of the results
        // FailureLevel ranks as info.
        const int read = ZdpUtils::ReadSizedBuffer(link.a.get(), streamId, request, sizeof request, size, kWait);
        EXPECT_NE(read, Zdp::E_OK);
        EXPECT_EQ(ZdpUtils::FailureLevel(read), VekTrace::kInfo) << read;
        EXPECT_EQ(ZdpUtils::CloseStreamIfOpen(*link.a, streamId, true), Zdp::E_NO_SUCH_STREAM);

        // A stream still open is closed as before.
        int second = -1;
        ASSERT_EQ(link.a->OpenStream(second), Zdp::E_OK);
        EXPECT_EQ(ZdpUtils::CloseStreamIfOpen(*link.a, second, true), Zdp::E_OK);
        EXPECT_FALSE(link.a->IsStreamOpened(second));

        // A link closed under a loop took its streams with it.
        int third = -1;
        ASSERT_EQ(link.a->OpenStream(third), Zdp::E_OK);
        // This time the connection is closed on A's own side while the third stream is open, so
        // the close below finds no stream and must report that without tracing an error.
        link.a->CloseConnection(true);
        EXPECT_EQ(ZdpUtils::CloseStreamIfOpen(*link.a, third, true), Zdp::E_NO_SUCH_STREAM);
        EXPECT_EQ(traces.Count("", VekTrace::kError), 0u) << traces.Dump();
    });
}

}  // namespace
