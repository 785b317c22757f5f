#pragma once
// Two process-wide activity counters from which the serving side computes
// the load it announces: file requests being served to friends, and files
// being received from friends. Updated from every serving and receiving
// thread; each read and update is atomic under the counters' mutex.

#include <mutex>
#include <vector>

class PeerCounters {
public:
    enum CounterId : int {
        kServedFileRequests = 0,  // +1 and -1 around each request served
        kReceivedFiles = 1,       // +1 and -1 around each file received
    };

    PeerCounters();
    PeerCounters(const PeerCounters&) = delete;
    PeerCounters& operator=(const PeerCounters&) = delete;

    // An unknown id traces an assertion; it reads 0 and changes nothing.
    int GetCounter(int counterId);
    void UpdateCounter(int counterId, int delta);

    static PeerCounters _gInstance;

private:
    bool isKnown(int counterId) const;

    std::mutex _mutex;
    std::vector<int> _counters;
};
