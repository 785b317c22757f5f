#pragma once
// A TCP pairing relay on 127.0.0.1, standing in for the relay service that
// TCP relay connections meet through: a client connects and presents a
// token (its bytes followed by '\n'); two connections with the same token
// are paired and every byte of each goes to the other unchanged, in order.
// When either side closes, both are closed.
//
// Watching the bytes it passes, the relay logs the frames of each direction
// (their headers), and on request keeps the relayed bytes themselves.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class TcpPairingRelay {
public:
    // Direction 0: from the first connection of the pair to the second.
    struct Frame {
        std::string token;
        int direction;
        int length;
        int version;
        int type;
        int flags;
        int streamId;
    };

    explicit TcpPairingRelay(bool keepBytes = false);
    // Closes every connection and stops every thread.
    ~TcpPairingRelay();
    TcpPairingRelay(const TcpPairingRelay&) = delete;
    TcpPairingRelay& operator=(const TcpPairingRelay&) = delete;

    uint16_t Port() const { return _port; }
    // A new blocking socket connected to the relay that presented `token`; -1
    // on failure. Of two with one token, the one that connected first is
    // the pair's direction 0.
    int Connect(const std::string& token) const;

    std::vector<Frame> Frames(const std::string& token);
    // The bytes passed in one direction (kept only when asked at construction).
    std::string Bytes(const std::string& token, int direction);
    int PairCount();
    // Pairs whose copying ended (a side closed).
    int EndedPairCount();

private:
    struct Pair;
    struct Direction {
        std::string pending;  // header bytes of the frame in progress
        long remaining = 0;   // payload bytes of the current frame still to come
        std::string kept;
    };

    void acceptLoop();
    void serve(int fd, uint64_t order);
    void copyLoop(Pair& pair);
    void watch(Pair& pair, int direction, const char* data, size_t size);

    const bool _keepBytes;
    int _listener = -1;
    uint16_t _port = 0;
    int _stopFd = -1;  // an eventfd, readable once stopping

    std::mutex _mutex;
    struct Waiting {
        int fd;
        uint64_t order;  // of acceptance
    };
    std::map<std::string, Waiting> _waiting;  // token -> connection waiting for its partner
    std::vector<std::unique_ptr<Pair>> _pairs;
    std::vector<Frame> _frames;
    std::vector<std::thread> _threads;
    int _endedPairs = 0;
    std::thread _acceptThread;
};
