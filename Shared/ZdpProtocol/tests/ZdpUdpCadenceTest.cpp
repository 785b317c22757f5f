#include "ZdpUdpCadence.h"

#include <gtest/gtest.h>

namespace {

// Scans run once more than 25 ms have passed since the last one; the idle
// writer polls every 10 ms at most.
TEST(ZdpUdpCadence, TheIdleWriterWakesWhenTheNextScanIsDue) {
    const ZdpUdpConfig config;
    constexpr uint32_t kIdlePoll = 10;
    struct Case {
        uint32_t lastScan;
        uint32_t now;
        uint32_t wait;
    };
    const Case cases[] = {
        {1000, 1000, 10},  // just scanned: a whole idle poll
        {1000, 1016, 10},
        {1000, 1020, 6},   // the next scan is due at 1026
        {1000, 1025, 1},
        {1000, 1026, 0},   // due now: no wait
        {1000, 5000, 0},
        {0xFFFFFFF0u, 4, 6},            // 20 ms since, across the clock's wrap
        {0xFFFFFFFFu, 0xFFFFFFFFu, 10},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ZdpUdpCadence::WriterIdleWait(c.now, c.lastScan, config, kIdlePoll), c.wait)
            << c.lastScan << " " << c.now;
}

// Batches of acknowledgements leave 25 ms apart; the reader waits 25 ms at
// most for a datagram.
TEST(ZdpUdpCadence, TheReaderWaitEndsWhenQueuedAcknowledgementsAreDue) {
    const ZdpUdpConfig config;
    struct Case {
        bool acksQueued;
        uint32_t lastBatch;
        uint32_t now;
        uint32_t wait;
    };
    const Case cases[] = {
        {false, 1000, 1010, 25},  // nothing to send: the whole receive wait
        {false, 1000, 9000, 25},
        {true, 1000, 1000, 25},   // just sent a batch: the next is 25 ms away
        {true, 1000, 1010, 15},
        {true, 1000, 1024, 1},
        {true, 1000, 1025, 0},    // due now
        {true, 1000, 9000, 0},
        {true, 0xFFFFFFF8u, 2, 15},  // 10 ms since, across the clock's wrap
    };
    for (const Case& c : cases)
        EXPECT_EQ(ZdpUdpCadence::ReaderWait(c.now, c.lastBatch, c.acksQueued, config), c.wait)
            << c.acksQueued << " " << c.lastBatch << " " << c.now;
}

}  // namespace
