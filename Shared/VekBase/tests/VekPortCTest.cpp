#include "TraceCapture.h"
#include "VekPortC.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

class ClockShift : public ::testing::Test {
protected:
    ~ClockShift() override { _Port_ResetMilliSecondsForTest(); }
};

TEST_F(ClockShift, DifferenceAcrossTheWrapIsUnsigned) {
    _Port_SetMilliSecondsForTest(0xFFFFFFFFu - 20u);
    uint32_t before = _Port_GetMilliSeconds();
    EXPECT_GE(before, 0xFFFFFFFFu - 20u);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    uint32_t after = _Port_GetMilliSeconds();
    EXPECT_LT(after, before) << "the counter must have wrapped";
    uint32_t elapsed = after - before;
    EXPECT_GE(elapsed, 60u);
    EXPECT_LT(elapsed, 5000u);
}

TEST_F(ClockShift, DeadlineTestUsesTheSignedDifference) {
    const uint32_t nearWrap = 0xFFFFFFFFu - 49u;
    const uint32_t deadline = nearWrap + 100u;  // wraps to a small number
    EXPECT_FALSE(_Port_DeadlineReached(deadline, nearWrap));
    EXPECT_FALSE(_Port_DeadlineReached(deadline, nearWrap + 99u));
    EXPECT_TRUE(_Port_DeadlineReached(deadline, nearWrap + 100u));
    EXPECT_TRUE(_Port_DeadlineReached(deadline, nearWrap + 150u));
}

TEST(PortC, HtoaIsDottedDecimalAndOwned) {
    EXPECT_EQ(vek_htoa(0x7F000001u), "127.0.0.1");
    EXPECT_EQ(vek_htoa(0xC0A80A01u), "192.168.10.1");
    EXPECT_EQ(vek_htoa(0u), "0.0.0.0");
    // Several threads at once get their own text.
    std::vector<std::thread> threads;
    std::vector<int> bad(8, 0);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t, &bad] {
            uint32_t a = 0x0A000000u | static_cast<uint32_t>(t);
            for (int i = 0; i < 2000; ++i)
                if (vek_htoa(a) != "10.0.0." + std::to_string(t))
                    ++bad[t];
        });
    for (auto& th : threads)
        th.join();
    for (int t = 0; t < 8; ++t)
        EXPECT_EQ(bad[t], 0);
}

}  // namespace
