#include "HttpResults.h"
#include "HttpServerCore.h"
#include "LoopbackSockets.h"
#include "PlatinumOutputStreamWrapper.h"
#include "ServiceProcess.h"
#include "TraceCapture.h"
#include "VekTrace.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <thread>

namespace {

// Keeps what it is given; the first `timeouts` writes report a time-out.
class ScriptedStream : public HttpOutputStream {
public:
    explicit ScriptedStream(int timeouts = 0) : _timeouts(timeouts) {}
    int WriteFully(const void* data, size_t size) override {
        ++writes;
        if (_timeouts > 0) {
            --_timeouts;
            return HttpResult::kTimeout;
        }
        bytes.append(static_cast<const char*>(data), size);
        return HttpResult::kSuccess;
    }
    int Close() override {
        ++closes;
        return HttpResult::kSuccess;
    }
    void Abort() override { ++aborts; }
    std::string bytes;
    int writes = 0;
    int closes = 0;
    int aborts = 0;

private:
    int _timeouts;
};

TEST(CacheOutputStream, DefaultsTakeNothing) {
    CacheOutputStream sink;
    EXPECT_FALSE(sink.Write("x", 1));
    EXPECT_FALSE(sink.IsWritable());
    EXPECT_TRUE(sink.IsClosed());
    EXPECT_EQ(sink.GetSentSize(), 0u);
    EXPECT_EQ(sink.PreferredWriteSize(777), 777u);
    sink.SetReadError(-1);
    sink.EndOfSegment();
    sink.Close();
}

TEST(PlatinumOutputStreamWrapper, BudgetClipsTheBody) {
    auto stream = std::make_shared<ScriptedStream>();
    TraceCapture traces;
    {
        PlatinumOutputStreamWrapper wrapper(stream, 1000);
        const std::string block(600, 'b');
        EXPECT_TRUE(wrapper.Write(block.data(), 600));
        EXPECT_TRUE(wrapper.Write(block.data(), 600));
        EXPECT_TRUE(wrapper.Write(block.data(), 600));  // nothing left: takes nothing, still true
        EXPECT_EQ(wrapper.GetSentSize(), 1000u);
        EXPECT_TRUE(wrapper.IsWritable());
    }
    EXPECT_EQ(stream->bytes, std::string(1000, 'b'));
    EXPECT_EQ(stream->closes, 1);
    EXPECT_TRUE(traces.Contains("Wrote 600 bytes - Bytes left to send 1000"));
    EXPECT_TRUE(traces.Contains("Wrote 400 bytes - Bytes left to send 400"));
    EXPECT_TRUE(traces.Contains("Wrote 0 bytes - Bytes left to send 0"));
    EXPECT_TRUE(traces.Contains("bytesSent=1000 (hex: 3e8)")) << traces.Dump();
}

// A body made on the fly ends at its budget whatever its maker made:
// what was short is filled up with zero bytes at a normal end, never after
// a failure (the body is broken then), nor without the switch.
TEST(PlatinumOutputStreamWrapper, FillToBudgetAtAWholeEnd) {
    struct Case {
        const char* what;
        bool fill;
        bool readError;
        std::string bytes;
        int closes, aborts;
    } cases[] = {
        {"filled", true, false, "abc" + std::string(9997, '\0'), 1, 0},
        {"not asked to fill", false, false, "abc", 1, 0},
        {"broken delivery", true, true, "abc", 0, 1},
    };
    for (const Case& c : cases) {
        auto stream = std::make_shared<ScriptedStream>();
        {
            PlatinumOutputStreamWrapper wrapper(stream, 10000);
            wrapper.SetFillToBudget(c.fill);
            EXPECT_TRUE(wrapper.Write("abc", 3)) << c.what;
            if (c.readError)
                wrapper.SetReadError(-1);
            wrapper.Close();
            EXPECT_EQ(wrapper.GetSentSize(), c.bytes.size()) << c.what;
        }
        EXPECT_TRUE(stream->bytes == c.bytes) << c.what << ": " << stream->bytes.size() << " bytes";
        EXPECT_EQ(stream->closes, c.closes) << c.what;
        EXPECT_EQ(stream->aborts, c.aborts) << c.what;
    }
    // A stream that stops taking bytes while filled: the body is broken.
    auto refusing = std::make_shared<ScriptedStream>(100);
    PlatinumOutputStreamWrapper wrapper(refusing, 10000);
    wrapper.SetFillToBudget(true);
    wrapper.Close();
    EXPECT_EQ(refusing->aborts, 1);
    EXPECT_EQ(refusing->closes, 0);
}

TEST(PlatinumOutputStreamWrapper, NoBudgetSendsEverything) {
    auto stream = std::make_shared<ScriptedStream>();
    TraceCapture traces;
    PlatinumOutputStreamWrapper wrapper(stream, -1);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(wrapper.Write("0123456789", 10));
    EXPECT_EQ(stream->bytes.size(), 30u);
    EXPECT_EQ(traces.Count("Bytes left to send -1"), 3u);
}

// A block is tried at most four times: three retries after time-outs.
TEST(PlatinumOutputStreamWrapper, TimedOutWritesRetriedThreeTimes) {
    struct Case {
        int timeouts;
        bool written;
        int writes;
    } cases[] = {{4, false, 4}, {3, true, 4}, {1, true, 2}};
    for (const Case& c : cases) {
        auto stream = std::make_shared<ScriptedStream>(c.timeouts);
        TraceCapture traces;
        PlatinumOutputStreamWrapper wrapper(stream, -1);
        EXPECT_EQ(wrapper.Write("0123456789", 10), c.written) << c.timeouts;
        EXPECT_EQ(stream->writes, c.writes);
        const int retries = std::min(c.timeouts, 3);
        for (int left = 3; left > 3 - retries; --left)
            EXPECT_TRUE(traces.Contains("write timed out retry " + std::to_string(left), 3)) << traces.Dump();
        EXPECT_EQ(traces.Count("write timed out retry"), static_cast<size_t>(retries));
        EXPECT_EQ(traces.Contains("fail to write 10 bytes result -20014", 3), !c.written);
    }
}

TEST(PlatinumOutputStreamWrapper, WritesAfterCloseFail) {
    auto stream = std::make_shared<ScriptedStream>();
    PlatinumOutputStreamWrapper wrapper(stream, -1);
    EXPECT_FALSE(wrapper.IsClosed());
    wrapper.Close();
    EXPECT_TRUE(wrapper.IsClosed());
    EXPECT_TRUE(wrapper.IsWritable());
    TraceCapture traces;
    EXPECT_FALSE(wrapper.Write("abc", 3));
    EXPECT_TRUE(traces.Contains("fail to write 3 bytes", 3));
    EXPECT_EQ(stream->closes, 1);
    EXPECT_EQ(wrapper.GetSentSize(), 0u);
}

// A player that closes its connection in the middle of a song (a skip, a
// seek) ends its body as a matter of course: the failed write and the
// delivery's end that follows are information. A delivery that breaks while
// the player still listens is a fault.
TEST(PlatinumOutputStreamWrapper, AClientLeavingIsRoutineABrokenDeliveryAFault) {
    struct Case {
        const char* what;
        bool clientLeaves;
        unsigned level;
    } cases[] = {{"the player left", true, VekTrace::kInfo}, {"the source broke", false, VekTrace::kError}};
    for (const Case& c : cases) {
        auto ring = std::make_shared<HttpRingBuffer>(64);
        PlatinumOutputStreamWrapper wrapper(ring, -1);
        TraceCapture traces;
        const std::string block(16, 's');
        EXPECT_TRUE(wrapper.Write(block.data(), 16)) << c.what;
        if (c.clientLeaves) {
            ring->Abort();  // what the connection does when its client goes
            EXPECT_FALSE(wrapper.Write(block.data(), 16)) << c.what;
            EXPECT_TRUE(traces.Contains("fail to write 16 bytes result -20003", VekTrace::kInfo)) << traces.Dump();
        }
        wrapper.SetReadError(-1);
        EXPECT_TRUE(traces.Contains("the delivery failed (-1), the body will be aborted", c.level))
            << c.what << "\n" << traces.Dump();
        EXPECT_EQ(traces.Count("", VekTrace::kError), c.clientLeaves ? 0u : 1u) << c.what << "\n" << traces.Dump();
        EXPECT_FALSE(wrapper.IsWritable()) << c.what;
    }
}

// A real server on 127.0.0.1 whose answer at `path` is a chunked body that
// `produce` writes through a wrapper, on a thread of its own per request;
// the threads are joined when the object goes, while the server still runs.
class ChunkedBodyServer : HttpPathHandler {
public:
    ChunkedBodyServer(const char* path, bool keepAlive, std::function<void(PlatinumOutputStreamWrapper&)> produce)
        : server(0, false, keepAlive, false, 0, false, false), _produce(std::move(produce)) {
        server.AddRequestHandler(this, path);
    }
    ~ChunkedBodyServer() {
        std::lock_guard<std::mutex> lock(_mutex);
        for (std::thread& producer : _producers)
            producer.join();
    }

    HttpServerCore server;

private:
    int SetupResponse(HttpRequest&, const HttpRequestContext&, HttpResponse& response) override {
        auto ring = std::make_shared<HttpRingBuffer>();
        response.SetBody(std::make_unique<HttpRingBufferBody>(ring));
        response.Headers().Set("Transfer-Encoding", "chunked");
        std::lock_guard<std::mutex> lock(_mutex);
        _producers.emplace_back([ring, this] {
            PlatinumOutputStreamWrapper wrapper(ring, -1);
            wrapper.SetChunked(true);
            _produce(wrapper);
        });
        return 0;
    }

    std::function<void(PlatinumOutputStreamWrapper&)> _produce;
    std::mutex _mutex;
    std::vector<std::thread> _producers;
};

// Chunked mode as a client sees it: the chunk line, the bytes and a line
// end per write, and the last chunk at close.
TEST(PlatinumOutputStreamWrapper, ChunkedBodySeenByCurl) {
    ChunkedBodyServer served("/photo", false, [](PlatinumOutputStreamWrapper& wrapper) {
        const std::string block(4096, 'c');
        wrapper.Write(block.data(), 4096);
        wrapper.Write(block.data(), 0);  // an empty write must not end the body
        wrapper.Close();
    });
    ASSERT_EQ(served.server.Start(), 0);
    std::string raw;
    ASSERT_EQ(RunProgram({"curl", "-s", "--raw", "--max-time", "60",
                          "http://127.0.0.1:" + std::to_string(served.server.GetPort()) + "/photo"},
                         "", &raw, ProgramErrors::Passed),
              0);
    EXPECT_EQ(raw, "1000\r\n" + std::string(4096, 'c') + "\r\n0\r\n\r\n");
}

// Once a block could not be written, the body has a hole: no later write
// succeeds, even when the stream would take it again, and closing aborts
// the body instead of ending it.
TEST(PlatinumOutputStreamWrapper, AFailedWriteFailsEveryLaterOne) {
    auto stream = std::make_shared<ScriptedStream>(4);
    {
        PlatinumOutputStreamWrapper wrapper(stream, -1);
        wrapper.SetChunked(true);
        EXPECT_FALSE(wrapper.Write("0123456789", 10));
        EXPECT_FALSE(wrapper.IsWritable());
        EXPECT_FALSE(wrapper.Write("abcdefghij", 10));
        EXPECT_EQ(wrapper.GetSentSize(), 0u);
        wrapper.Close();
    }
    EXPECT_EQ(stream->bytes.find("abcdefghij"), std::string::npos) << stream->bytes;
    EXPECT_EQ(stream->bytes.find("0\r\n\r\n"), std::string::npos) << stream->bytes;
    EXPECT_EQ(stream->aborts, 1);
    EXPECT_EQ(stream->closes, 0);
}

// A delivery whose friend stopped sending (a read error reported to the
// sink) reaches the client as a broken chunked body: bytes so far, no last
// chunk, and the connection ends. Served by a real server on 127.0.0.1.
TEST(PlatinumOutputStreamWrapper, ReadErrorAbortsTheChunkedBody) {
    ChunkedBodyServer served("/song", true, [](PlatinumOutputStreamWrapper& wrapper) {
        const std::string block(4096, 'c');
        wrapper.Write(block.data(), 4096);
        wrapper.SetReadError(-1);
        wrapper.Close();
    });
    ASSERT_EQ(served.server.Start(), 0);
    const int fd = ConnectLoopback(served.server.GetPort());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(SendAllBytes(fd, "GET /song HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    const std::string answer = ReadUntilClosed(fd, 60000);
    close(fd);
    const size_t body = answer.find("\r\n\r\n");
    ASSERT_NE(body, std::string::npos) << answer;
    EXPECT_EQ(answer.substr(body + 4), "1000\r\n" + std::string(4096, 'c') + "\r\n");
}

}  // namespace
