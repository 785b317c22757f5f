#pragma once
// A pair of scripted STUN servers for tests: one on 127.0.0.1 and one on
// 127.0.0.2, each answering on the same two UDP ports (four sockets, one
// thread). Requests and answers are built here byte by byte, apart from the
// code under test.
//
// The server tells the NAT tests apart by where a request arrives and which
// change flags it carries: test 1 at address 1, port 1; test 2 at address 1,
// port 2; test 3 at address 2, port 1; tests 4, 5 and 6 at address 2, port 2
// with the change-IP and change-port flags, the change-port flag, or none.
// An answer comes from the other address and port as the flags ask.

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

class ScriptedStunServer {
public:
    static constexpr uint32_t kAddress1H = 0x7F000001;  // 127.0.0.1
    static constexpr uint32_t kAddress2H = 0x7F000002;  // 127.0.0.2
    static constexpr int kTests = 6;

    struct Script {
        // No answer at all; every datagram is still counted.
        bool silent = false;
        // Whether each test (index 1 to 6) is answered; index 0 stands for
        // requests that fit no test.
        std::array<bool, kTests + 1> answerTest{{true, true, true, true, true, true, true}};
        // The MAPPED-ADDRESS port reported for each test; 0: the request's
        // real source port.
        std::array<uint16_t, kTests + 1> mappedPort{};
        // The MAPPED-ADDRESS reported (host order); 0: the real source.
        uint32_t mappedAddressH = 0;
        // n > 0: only the n-th request the pair receives is answered.
        int answerOnlyRequest = 0;
        // 0 to 255: every answer is preceded by a stale one, the answer to
        // an earlier request, whose transaction id starts with this byte.
        int staleAnswerId = -1;
    };

    ScriptedStunServer();
    ~ScriptedStunServer();
    ScriptedStunServer(const ScriptedStunServer&) = delete;
    ScriptedStunServer& operator=(const ScriptedStunServer&) = delete;

    // False, with Error(), when the four sockets cannot be bound.
    bool Valid() const { return _valid; }
    const std::string& Error() const { return _error; }
    uint16_t Port1() const { return _port[0]; }
    uint16_t Port2() const { return _port[1]; }

    void SetScript(const Script& script);

    // Every datagram received so far, after reading all that is already
    // queued (a datagram sent on loopback is queued when sendto returns).
    size_t Count();
    // The same, of the requests recognised as the given test (1 to 6).
    size_t CountForTest(int test);

private:
    struct Endpoint {
        int fd = -1;
        uint32_t addressH = 0;
        uint16_t portH = 0;
    };
    // Socket index: address index * 2 + port index.
    static int indexOf(int address, int port) { return address * 2 + port; }

    bool bindPair(int portIndex);
    void run();
    void drain(int index);
    void handle(int index, const std::string& datagram, uint32_t fromH, uint16_t fromPortH);
    void sync();

    bool _valid = false;
    std::string _error;
    uint16_t _port[2] = {0, 0};
    Endpoint _endpoints[4];
    int _wake = -1;  // eventfd: a count request or the stop

    std::mutex _mutex;
    std::condition_variable _synced;
    Script _script;
    size_t _count = 0;
    size_t _requests = 0;
    std::array<size_t, kTests + 1> _testCount{};
    uint64_t _syncAsked = 0;
    uint64_t _syncDone = 0;
    bool _stop = false;
    std::thread _thread;
};

// A UDP socket that nobody reads, on 127.0.0.1 and the port given (0: any
// free port): datagrams sent there lead nowhere, and while it lives no other
// socket takes the port. Port() is 0 when the port could not be had.
class UdpSink {
public:
    explicit UdpSink(uint16_t portH = 0);
    ~UdpSink();
    UdpSink(const UdpSink&) = delete;
    UdpSink& operator=(const UdpSink&) = delete;

    int Fd() const { return _fd; }
    uint16_t Port() const { return _port; }

private:
    int _fd = -1;
    uint16_t _port = 0;
};
