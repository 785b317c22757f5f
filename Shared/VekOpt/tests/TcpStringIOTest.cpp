// Message framing over real loopback TCP connections.

#include "ExpectAssertion.h"
#include "LoopbackSockets.h"
#include "SocketUtils.h"
#include "TcpStringIO.h"
#include "TraceCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <poll.h>
#include <sys/socket.h>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

long msSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Gives up after 2 s and ignores the result of poll, so the caller's next check must show whether
// anything came.
void waitReadable(int fd) {
    pollfd entry{fd, POLLIN, 0};
    poll(&entry, 1, 2000);
}

// Bytes still waiting in the socket, taken without blocking.
std::string pendingBytes(int fd) {
    std::string bytes;
    char buffer[256];
    ssize_t n;
    // The loop ends when recv returns 0 (peer closed) or -1 (nothing more waiting), so a socket
    // with no data gives an empty string instead of blocking.
    while ((n = recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT)) > 0)
        bytes.append(buffer, static_cast<size_t>(n));
    return bytes;
}

// The test sets the flag from another thread while a blocking call asks for it, hence the atomic.
// The interval tells that call how often to ask.
class SteppedAbort : public AbortCallback {
public:
    explicit SteppedAbort(unsigned interval) : _interval(interval) {}
    unsigned GetCheckIntervalInMilliSeconds() override { return _interval; }
    bool MustAbort() override { return abort.load(); }
    std::atomic<bool> abort{false};

private:
    unsigned _interval;
};

TEST(TcpStringIOTest, WritesLengthPrefixThenBytes) {
    struct Case {
        std::string message;
        std::string wire;
    };
    // 300 is 0x012C, and its prefix is expected as 01 2C: the high byte goes first. The shorter
    // messages could not show a swapped order, because one of their prefix bytes is zero or both
    // are.
    const std::string threeHundred(300, 'x');
    // The wire strings are built with explicit lengths because they contain zero bytes; built from
    // the bare literal they would end at the first one.
    const Case cases[] = {
        {"hello", std::string("\x00\x05hello", 7)},
        {"", std::string("\x00\x00", 2)},
        {threeHundred, std::string("\x01\x2C", 2) + threeHundred},
    };
    for (const Case& c : cases) {
        LoopbackPair pair;
        ASSERT_TRUE(pair.Valid());
        TcpStringIO io(pair.client, 4096);
        EXPECT_EQ(TcpStringIO::kDone,
                  io.WriteStringBlocking(c.message.data(), c.message.size(), 2000, nullptr));
        std::string wire;
        EXPECT_TRUE(ReadExactly(pair.server, c.wire.size(), wire));
        // Compared as hex so that a failure shows the unprintable prefix bytes too.
        EXPECT_EQ(HexBytes(c.wire), HexBytes(wire)) << "message of " << c.message.size() << " bytes";
    }
}

TEST(TcpStringIOTest, BlockingReadOutcomes) {
    struct Case {
        const char* name;
        std::vector<std::string> pieces;  // written one after another, 20 ms apart
        bool closeAfter;
        int expected;
        std::string text;
    };
    const Case cases[] = {
        {"whole message", {std::string("\x00\x05hello", 7)}, false, TcpStringIO::kDone, "hello"},
        {"pieces", {std::string(1, '\0'), "\x05", "he", "llo"}, false, TcpStringIO::kDone, "hello"},
        {"empty message", {std::string(2, '\0')}, false, TcpStringIO::kDone, ""},
        {"closed inside prefix", {std::string(1, '\0')}, true, TcpStringIO::kPeerClosed, ""},
        {"closed inside body", {std::string("\x00\x05he", 4)}, true, TcpStringIO::kPeerClosed, ""},
        {"nothing arrives", {}, false, TcpStringIO::kTimeout, ""},
    };
    for (const Case& c : cases) {
        LoopbackPair pair;
        ASSERT_TRUE(pair.Valid());
        // The pieces come from a second thread so that the read below can already be waiting when
        // a later piece arrives and has to put the message together over several wake-ups.
        std::thread writer([&] {
            for (const std::string& piece : c.pieces) {
                SendAllBytes(pair.server, piece);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            // Closes the sending direction only. The reader then meets the end of the stream after
            // the bytes already sent, which must be told apart from a mere pause.
            if (c.closeAfter)
                shutdown(pair.server, SHUT_WR);
        });
        TcpStringIO io(pair.client, 4096);
        // Every outcome has to replace this value: the failing cases expect empty text, neither
        // the old content nor the part that did arrive, such as "he".
        std::string text = "stale";
        // Only the case about the time-out waits for it; the others must not
        // depend on how fast a busy machine delivers the pieces.
        const unsigned long timeout = c.expected == TcpStringIO::kTimeout ? 300 : 10000;
        EXPECT_EQ(c.expected, io.ReadStringBlocking(text, timeout, nullptr)) << c.name;
        EXPECT_EQ(c.text, text) << c.name;
        // The thread uses pair and c by reference, so it has to end before this round of the loop
        // does.
        writer.join();
    }
}

// Shows that the object keeps a half-read message between calls: each prefix byte arrives alone,
// and a blocking read finishes what non-blocking reads began.
TEST(TcpStringIOTest, PrefixInOneBytePiecesIsDecoded) {
    LoopbackPair pair;
    ASSERT_TRUE(pair.Valid());
    TcpStringIO io(pair.client, 4096);
    EXPECT_EQ(TcpStringIO::kWouldBlock, io.readStringNonBlocking());  // nothing there yet

    SendAllBytes(pair.server, std::string(1, '\x01'));
    waitReadable(pair.client);
    // One byte of the prefix is not a length yet. It has been taken from the socket, so the object
    // must remember it for the next call.
    EXPECT_EQ(TcpStringIO::kWouldBlock, io.readStringNonBlocking());
    SendAllBytes(pair.server, std::string(1, '\x02'));
    waitReadable(pair.client);
    EXPECT_EQ(TcpStringIO::kWouldBlock, io.readStringNonBlocking());  // 0x0102 = 258 announced

    const std::string body(258, 'b');
    SendAllBytes(pair.server, body);
    std::string text;
    // Continues with the body. Were the prefix expected anew here, the first two 'b' bytes would
    // be taken for a length.
    EXPECT_EQ(TcpStringIO::kDone, io.ReadStringBlocking(text, 2000, nullptr));
    EXPECT_EQ(body, text);
}

TEST(TcpStringIOTest, TooLongAnnouncementFailsBeforeAnyBodyByte) {
    LoopbackPair pair;
    ASSERT_TRUE(pair.Valid());
    TraceCapture capture;
    // 0x1001 = 4097 announced, one more than the maximum; the body follows at once.
    const std::string body = "body bytes stay in the socket";
    SendAllBytes(pair.server, std::string("\x10\x01", 2) + body);
    TcpStringIO io(pair.client, 4096);
    std::string text;
    // The length is judged as soon as the prefix is complete, so no memory or time is spent on a
    // body that would be refused anyway.
    EXPECT_EQ(TcpStringIO::kError, io.ReadStringBlocking(text, 2000, nullptr));
    EXPECT_TRUE(capture.Contains("ReadMessage(): incoming string is too long: 4097", 3))
        << capture.Dump();
    EXPECT_EQ(TcpStringIO::kError, io.readStringNonBlocking());  // the stream stays unframed
    waitReadable(pair.client);
    // Just the two prefix bytes were consumed; the whole body is still in the socket.
    EXPECT_EQ(body, pendingBytes(pair.client));
}

TEST(TcpStringIOTest, AbortEndsReadWithinOneCheckInterval) {
    LoopbackPair pair;
    ASSERT_TRUE(pair.Valid());
    TraceCapture capture;
    // The read may sleep at most 100 ms before it asks the callback again.
    SteppedAbort callback(100);
    // Taken before the aborter starts: the abort cannot come less than 250 ms after it.
    const auto start = Clock::now();
    std::thread aborter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        callback.abort = true;
    });
    // A partial message is pending, so the abort also has to drop it from the text.
    SendAllBytes(pair.server, std::string("\x00\x05he", 4));
    TcpStringIO io(pair.client, 4096);
    std::string text;
    // The time-out of 20 s lies far beyond the upper bound checked below, so ending by time-out
    // instead of by abort would fail the test.
    EXPECT_EQ(TcpStringIO::kAborted, io.ReadStringBlocking(text, 20000, &callback));
    const long elapsed = msSince(start);
    aborter.join();
    EXPECT_TRUE(text.empty());
    // The lower bound shows that the read really waited for the flag; it leaves 50 ms of slack
    // below the 250 ms.
    EXPECT_GE(elapsed, 200);
    EXPECT_LT(elapsed, 2000);  // 250 ms plus at most one 100 ms step, generously
    EXPECT_TRUE(capture.Contains("ReadStringBlocking(): MustAbort() true", 0)) << capture.Dump();

    // The write side polls the same callback.
    EXPECT_EQ(TcpStringIO::kAborted, io.WriteStringBlocking("x", 1, 2000, &callback));
}

TEST(TcpStringIOTest, ResetSeparatesMessages) {
    LoopbackPair pair;
    ASSERT_TRUE(pair.Valid());
    // Two framed messages in one send, 2 + 3 + 2 + 3 = 10 bytes. The first read must stop at its
    // own end and leave the second message for later.
    SendAllBytes(pair.server, std::string("\x00\x03one\x00\x03two", 10));
    TcpStringIO io(pair.client, 4096);
    std::string text;
    ASSERT_EQ(TcpStringIO::kDone, io.ReadStringBlocking(text, 2000, nullptr));
    EXPECT_EQ("one", text);
    // Without Reset the completed message is returned again, at once.
    ASSERT_EQ(TcpStringIO::kDone, io.ReadStringBlocking(text, 2000, nullptr));
    EXPECT_EQ("one", text);
    // Forgets the completed message, so that the next read starts with a new prefix.
    io.Reset();
    ASSERT_EQ(TcpStringIO::kDone, io.ReadStringBlocking(text, 2000, nullptr));
    EXPECT_EQ("two", text);
}

// The prefix has two bytes, so 65535 (0xFFFF) is the greatest length it can announce, whatever
// maximum the object was given.
TEST(TcpStringIOTest, LongestFramableMessageAndNoLonger) {
    LoopbackPair pair;
    ASSERT_TRUE(pair.Valid());
    TraceCapture capture;
    // The maximum of 100000 is deliberately above both messages: the refusal of 65536 bytes then
    // comes from the framing and not from this object's own limit.
    TcpStringIO writer(pair.client, 100000);
    TcpStringIO reader(pair.server, 65535);

    const std::string tooLong(65536, 'z');
    EXPECT_EQ(TcpStringIO::kError,
              writer.WriteStringBlocking(tooLong.data(), tooLong.size(), 2000, nullptr));
    EXPECT_TRUE(capture.Contains("cannot be framed", 3)) << capture.Dump();
    // With no message pending, a non-blocking write answers kError; here that proves the refused
    // text was not kept.
    EXPECT_EQ(TcpStringIO::kError, writer.writeBufferNonBlocking());  // nothing left pending

    const std::string longest(65535, 'y');
    std::string text;
    // The reader runs beside the writer because the 65537 bytes on the wire may not fit in the
    // socket buffers; with nobody reading, the write could wait until its time-out.
    std::thread readThread([&] { EXPECT_EQ(TcpStringIO::kDone, reader.ReadStringBlocking(text, 5000, nullptr)); });
    EXPECT_EQ(TcpStringIO::kDone,
              writer.WriteStringBlocking(longest.data(), longest.size(), 5000, nullptr));
    // The thread fills text, so it may be looked at only after the join.
    readThread.join();
    EXPECT_EQ(longest.size(), text.size());
    EXPECT_EQ(longest, text);  // no byte of the refused message went out before it
}

TEST(TcpStringIOTest, OversizedAndOverlappingWritesAreReported) {
    ExpectAssertion expected1("<stringLength <= _maxStringLength>");
    ExpectAssertion expected2("<NULL == _outboundBuffer && 0 == _outboundBufferSize>");
    LoopbackPair pair;
    ASSERT_TRUE(pair.Valid());
    TraceCapture capture;
    // A maximum of 4, so that "first" with its 5 characters exceeds it and "abc" does not.
    TcpStringIO io(pair.client, 4);
    EXPECT_EQ(TcpStringIO::kError, io.writeBufferNonBlocking());  // nothing pending

    io.SetWriteString("first", 5);  // above this object's maximum: reported, still sent
    EXPECT_TRUE(capture.Contains("Assertion failure <stringLength <= _maxStringLength>", 3));
    io.SetWriteString("abc", 3);  // replaces the unsent message
    EXPECT_TRUE(capture.Contains(
        "Assertion failure <NULL == _outboundBuffer && 0 == _outboundBufferSize>", 3));
    // Sends what is pending now, which is "abc" alone.
    EXPECT_EQ(TcpStringIO::kDone, io.writeBufferNonBlocking());
    std::string wire;
    EXPECT_TRUE(ReadExactly(pair.server, 5, wire));
    // The literal is split after \x03 because a, b and c are hex digits and would be read as part
    // of the escape. Had "first" gone out, the bytes would begin 00 05.
    EXPECT_EQ(std::string("\x00\x03" "abc", 5), wire);
}

// Counts the sends that carried bytes, to see a large message go out in
// pieces; can also be told that the socket never becomes writable.
class CountingStringIO : public TcpStringIO {
public:
    using TcpStringIO::TcpStringIO;
    std::atomic<int> sends{0};
    bool neverWritable = false;

protected:
    // Leaves the sending to the base class and counts a call only if it took at least one byte, so
    // a full socket or a failure does not look like progress.
    ssize_t Send(const void* data, size_t length) override {
        ssize_t sent = TcpStringIO::Send(data, length);
        if (sent > 0)
            ++sends;
        return sent;
    }
    // Waits for reading are passed on unchanged. Waits for writing are too, unless neverWritable
    // is set; then they report a time-out whatever the socket's state.
    int Select(bool read, unsigned long milliSeconds) override {
        if (read || !neverWritable)
            return TcpStringIO::Select(read, milliSeconds);
        // Waiting for input uses up the step's time. Returning at once would make a caller that
        // loops until its time-out spin.
        TcpStringIO::Select(true, milliSeconds);  // waits the step out: the peer sends nothing
        return kTimeout;
    }
};

// Aborts once the first piece of a message has gone out.
class AbortAfterFirstPiece : public AbortCallback {
public:
    // Keeps a reference, so the io object must outlive the callback.
    explicit AbortAfterFirstPiece(const CountingStringIO& io) : _io(io) {}
    unsigned GetCheckIntervalInMilliSeconds() override { return 50; }
    // False until the first successful send, so a write that asks before sending is not stopped
    // too early: the abort comes when part of the message is already out.
    bool MustAbort() override { return _io.sends > 0; }

private:
    const CountingStringIO& _io;
};

TEST(TcpStringIOTest, LargeMessageToSlowReaderGoesOutInPieces) {
    LoopbackPair pair;
    ASSERT_TRUE(pair.Valid());
    // A send buffer far smaller than the message keeps the socket from taking it in one go, so the
    // writer has to wait and carry on from where it stopped.
    int small = 2048;
    setsockopt(pair.client, SOL_SOCKET, SO_SNDBUF, &small, sizeof(small));
    std::string message(60000, '\0');
    for (size_t i = 0; i < message.size(); ++i)
        message[i] = static_cast<char>('a' + i % 26);

    std::string received;
    std::thread slowReader([&] {
        std::string piece;
        // The 2 is the length prefix: 60002 bytes are expected in all.
        while (received.size() < message.size() + 2) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            // The last request is cut to what is still due. After 14 pieces of 4096 bytes, 2658
            // remain; asking for 4096 would wait for bytes that never come.
            size_t want = std::min<size_t>(4096, message.size() + 2 - received.size());
            if (!ReadExactly(pair.server, want, piece, 5000))
                break;
            received += piece;
        }
    });
    CountingStringIO io(pair.client, 65535);
    EXPECT_EQ(TcpStringIO::kDone, io.WriteStringBlocking(message.data(), message.size(), 10000, nullptr));
    slowReader.join();
    EXPECT_GT(io.sends, 1);
    ASSERT_EQ(message.size() + 2, received.size());
    EXPECT_EQ(std::string("\xEA\x60", 2), received.substr(0, 2));  // 60000
    // The repeating alphabet shows a piece lost, repeated or sent from the wrong offset, which a
    // message of equal bytes would hide.
    EXPECT_EQ(message, received.substr(2));
}

// A write that stops with part of a message sent leaves the peer waiting for the rest, and it
// would take the next message for that rest. The object must then refuse further use, but only if
// bytes really went out.
TEST(TcpStringIOTest, WriteGivenUpPartWayFailsTheStream) {
    enum class Stop { kReaderStalls, kAbortAfterFirstPiece, kNeverWritable };
    struct Case {
        const char* name;
        Stop stop;
        int firstResult;
        bool partlySent;  // the peer can no longer find where the next message starts
    };
    const Case cases[] = {
        {"reader stops reading: time-out", Stop::kReaderStalls, TcpStringIO::kTimeout, true},
        {"abort after the first piece", Stop::kAbortAfterFirstPiece, TcpStringIO::kAborted, true},
        {"time-out before any byte went out", Stop::kNeverWritable, TcpStringIO::kTimeout, false},
    };
    std::string message(60000, '\0');
    for (size_t i = 0; i < message.size(); ++i)
        message[i] = static_cast<char>('a' + i % 26);
    const std::string firstFramed = std::string("\xEA\x60", 2) + message;
    const std::string next = "next message";
    // "next message" has 12 characters, hence the prefix 00 0C.
    const std::string nextFramed = std::string("\x00\x0C", 2) + next;

    for (const Case& c : cases) {
        // The reader never reads, and its small window fills after a few kilobytes.
        LoopbackPair pair(4096);
        ASSERT_TRUE(pair.Valid());
        int small = 4096;
        setsockopt(pair.client, SOL_SOCKET, SO_SNDBUF, &small, sizeof(small));
        // The maximum lies above the 60000 bytes, so no length check interferes with the cases.
        CountingStringIO io(pair.client, 65535);
        io.neverWritable = c.stop == Stop::kNeverWritable;
        AbortAfterFirstPiece abortAfterFirst(io);
        AbortCallback* callback = c.stop == Stop::kAbortAfterFirstPiece ? &abortAfterFirst : nullptr;

        TraceCapture capture;
        EXPECT_EQ(c.firstResult,
                  io.WriteStringBlocking(message.data(), message.size(), 300, callback))
            << c.name;
        EXPECT_EQ(c.partlySent, io.sends > 0) << c.name;
        // The trace must appear exactly in the cases that left a partial message behind.
        EXPECT_EQ(c.partlySent, capture.Contains("the stream can no longer be framed", 3))
            << c.name << "\n" << capture.Dump();
        // Makes the socket writable again, so that the next write depends only on the state the
        // first one left.
        io.neverWritable = false;
        std::string text;
        if (c.partlySent) {
            EXPECT_EQ(TcpStringIO::kError, io.WriteStringBlocking(next.data(), next.size(), 300, nullptr))
                << c.name;
            io.Reset();  // what a caller does before writing again after a failed write
            // Reset drops the message but cannot take back the bytes sent, so the failure must
            // survive it.
            EXPECT_EQ(TcpStringIO::kError, io.WriteStringBlocking(next.data(), next.size(), 300, nullptr))
                << c.name;
            EXPECT_EQ(TcpStringIO::kError, io.writeBufferNonBlocking()) << c.name;
            // Reading is refused as well: the failure belongs to the connection, not just to its
            // sending half.
            EXPECT_EQ(TcpStringIO::kError, io.readStringNonBlocking()) << c.name;
            EXPECT_EQ(TcpStringIO::kError, io.ReadStringBlocking(text, 300, nullptr)) << c.name;
            // A message still pending from a refused write would show here, as the next one would
            // then be reported as overlapping it.
            EXPECT_FALSE(capture.Contains("Assertion failure")) << c.name << "\n" << capture.Dump();
        } else {
            // No byte had left, so Reset is enough: the abandoned message is dropped and the next
            // one goes out whole.
            io.Reset();
            EXPECT_EQ(TcpStringIO::kDone, io.WriteStringBlocking(next.data(), next.size(), 2000, nullptr))
                << c.name;
        }

        // The peer sees the start of the given-up message and nothing after it,
        // or, when nothing of it went out, the next message alone.
        shutdown(pair.client, SHUT_WR);
        // Reads to the end of the stream, which the shutdown above brings about, so bytes sent too
        // much are caught as well.
        const std::string received = ReadUntilClosed(pair.server);
        if (c.partlySent) {
            EXPECT_GT(received.size(), 0u) << c.name;
            EXPECT_LT(received.size(), firstFramed.size()) << c.name;
            // At most the last 16 bytes are shown on failure, to keep the message short.
            const std::string tail = received.substr(received.size() - std::min<size_t>(16, received.size()));
            // Equal to 0 only if what arrived is an unbroken beginning of the framed message. A
            // byte of the next message among it would differ here.
            EXPECT_EQ(0, firstFramed.compare(0, received.size(), received))
                << c.name << ": the bytes received end with " << HexBytes(tail);
        } else {
            EXPECT_EQ(HexBytes(nextFramed), HexBytes(received)) << c.name;
        }
    }
}

}  // namespace
