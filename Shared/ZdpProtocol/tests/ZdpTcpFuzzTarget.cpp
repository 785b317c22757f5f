// Fuzz entry point: bytes from the relay read by a TCP relay connection, in
// this thread. The connection's socket calls are replaced (what it sends is
// dropped, what it reads is the input, then the end of the stream, and no
// wait precedes a read), its rendezvous does not pause, and its reader's
// body runs here instead of on a thread of its own. An input whose first frame header names version 2
// meets the peer first with the PING/PING-ACK handshake (only a PING-ACK
// naming this side's location, peer name and rendezvous id lets it start);
// any other is a version-1 connection that starts at once. Between two reads
// the application side takes every announced stream and reads what arrived,
// so no stream's ring stays full. A connection that started must end DEAD
// (a bad frame, or the end of the input) and close cleanly.
//
// Built into the regression test that CI runs, and into a libFuzzer binary
// with HALVANE_LIBFUZZER (clang only).

#include "FuzzInvariant.h"
#include "ZdpTcpConnection.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <poll.h>
#include <set>
#include <sys/eventfd.h>
#include <vector>

namespace {

constexpr char kLocation[] = "fuzz";
constexpr char kPeerName[] = "fuzz";
constexpr unsigned long kRendezVousId = 1;

// Where the application's reads go, for every input: a buffer of a ring's
// size made (and cleared) per input was most of an input's time.
std::vector<char>& drained() {
    static std::vector<char> buffer(65536);
    return buffer;
}

class InProcessTcpConnection : public ZdpTcpConnection {
public:
    static constexpr size_t kDrainEveryBytes = 8192;
    // Each read takes bytes or a segment end, so a drain ends; this only bounds it.
    static constexpr int kReadsPerDrain = 1 << 16;

    InProcessTcpConnection(unsigned version, const uint8_t* data, size_t size)
        : ZdpTcpConnection(version), _data(data), _size(size) {}
    // The descriptor stays with the caller (it is shared by every input).
    ~InProcessTcpConnection() override { CloseConnection(false); }

    // The reader's body, when the connection started one.
    bool RunReader() {
        if (!_reader)
            return false;
        _reader();
        return true;
    }
    // What the application does: takes the announced streams and reads
    // each until nothing is stored (a read stops at every segment end); a
    // stream that is closed or ended is left.
    void Drain() {
        std::vector<ZdpConnection*> connections;
        std::vector<unsigned> ids;
        ConsumeNewStreams(connections, ids, -1);
        for (unsigned id : ids)
            if (static_cast<int>(id) >= 0)
                _streams.insert(id);
        for (auto it = _streams.begin(); it != _streams.end();) {
            int result = Zdp::E_OK;
            for (int reads = 0; reads < kReadsPerDrain; ++reads) {
                unsigned long received = 0;
                result = Recv(static_cast<int>(*it), drained().data(), drained().size(), received, 0);
                if ((result != Zdp::E_OK && result != Zdp::E_END_OF_SEGMENT) ||
                    (result == Zdp::E_OK && received == 0))
                    break;
            }
            const bool open = result == Zdp::E_OK || result == Zdp::E_END_OF_SEGMENT || result == Zdp::E_TIMEOUT;
            it = open ? std::next(it) : _streams.erase(it);
        }
    }

protected:
    ssize_t receiveBytes(int, void* data, size_t size) override {
        // Often enough that no ring (65536 bytes) fills between two drains.
        if (_at == 0 || _at - _drainedAt >= kDrainEveryBytes) {
            Drain();
            _drainedAt = _at;
        }
        const size_t count = std::min(size, _size - _at);
        if (count == 0)
            return 0;
        std::memcpy(data, _data + _at, count);
        _at += count;
        return static_cast<ssize_t>(count);  // 0: the relay closed the socket
    }
    ssize_t sendBytes(int, const void*, size_t size) override { return static_cast<ssize_t>(size); }
    // The input is always there to read (its end reads as the relay
    // closing): no poll() before each read.
    int waitReadable(int, uint32_t, short& events) override {
        events = POLLIN;
        return 1;
    }
    bool createThread(std::thread&, std::function<void()> body) override {
        _reader = std::move(body);
        return true;
    }
    void pause(uint32_t) override {}

private:
    const uint8_t* _data;
    size_t _size;
    size_t _at = 0;
    size_t _drainedAt = 0;
    std::function<void()> _reader;
    std::set<unsigned> _streams;
};

int sharedReadableDescriptor() {
    // Always readable: the connection polls it before each read.
    static const int fd = eventfd(1, EFD_CLOEXEC);
    return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const unsigned version = size > 2 && data[2] == 2 ? 2 : 1;
    InProcessTcpConnection connection(version, data, size);
    sockaddr_in nowhere{};
    const int met = connection.RendezVousWithPeer(sharedReadableDescriptor(), nowhere,
                                                  ZdpConnection::CONNECT_TO_TURNSERVER, kLocation,
                                                  kPeerName, kRendezVousId, 60000);
    if (met != Zdp::E_OK) {
        if (version == 1)
            FuzzInvariantBroken("relay frames", "a version-1 connection did not start", data, size);
        return 0;
    }
    if (!connection.RunReader())
        FuzzInvariantBroken("relay frames", "a started connection has no reader", data, size);
    if (connection.GetState() != ZdpConnection::DEAD)
        FuzzInvariantBroken("relay frames", "the reader ended on a connection that is not DEAD", data, size);
    connection.Drain();
    connection.CloseConnection(false);
    return 0;
}
