#include "UdpRtoEstimator.h"

#include <gtest/gtest.h>

namespace {

TEST(UdpRtoEstimator, OneSampleFromTheStart) {
    const ZdpUdpConfig config;
    struct Case {
        unsigned sample;
        int timeout;
    };
    // A short round trip cannot take the timeout below its floor; a long one
    // pulls it up by a fifth of the difference, a shorter one down by a tenth.
    for (const Case& c : {Case{100, 500}, Case{2000, 919}, Case{1000, 660}, Case{0, 500}}) {
        UdpRtoEstimator estimator(config);
        EXPECT_EQ(estimator.GetRetransmissionTimeout(), 500);
        estimator.UpdateRTT(c.sample);
        EXPECT_EQ(estimator.GetRetransmissionTimeout(), c.timeout) << "sample " << c.sample;
    }
}

TEST(UdpRtoEstimator, TimeOutsStretchToTheCeiling) {
    const ZdpUdpConfig config;
    UdpRtoEstimator estimator(config);
    std::vector<int> timeouts;
    for (int i = 0; i < 26; ++i) {
        estimator.TimedOut();
        timeouts.push_back(estimator.GetRetransmissionTimeout());
    }
    EXPECT_EQ(std::vector<int>(timeouts.begin(), timeouts.begin() + 3),
              (std::vector<int>{550, 605, 665}));
    EXPECT_LT(timeouts[23], 5000);
    EXPECT_EQ(timeouts[24], 5000);
    EXPECT_EQ(timeouts[25], 5000);

    estimator.Initialize();
    EXPECT_EQ(estimator.GetRetransmissionTimeout(), 500);
}

TEST(UdpRtoEstimator, SmoothedTimeStaysWithinTheBounds) {
    const ZdpUdpConfig config;
    UdpRtoEstimator estimator(config);
    for (int i = 0; i < 50; ++i)
        estimator.UpdateRTT(60000);
    EXPECT_EQ(estimator.GetRetransmissionTimeout(), 5000);
    // Had the smoothed time followed the 60 s samples, one fast answer would
    // leave the timeout at the ceiling; held at 5 s / 1.3 it falls at once.
    estimator.UpdateRTT(0);
    EXPECT_EQ(estimator.GetRetransmissionTimeout(), 4500);
}

TEST(UdpRtoEstimator, TuningComesFromTheConfiguration) {
    ZdpUdpConfig config;
    config._minRetransmitTimeout = 0.2;
    config._maxRetransmitTimeout = 0.3;
    config._rtoFactor = 2.0;
    UdpRtoEstimator estimator(config);
    EXPECT_EQ(estimator.GetRetransmissionTimeout(), 200);
    estimator.UpdateRTT(200);  // 2 x (0.1 + 0.2 x 0.1) = 0.24 s
    EXPECT_EQ(estimator.GetRetransmissionTimeout(), 240);
    estimator.TimedOut();
    estimator.TimedOut();
    EXPECT_EQ(estimator.GetRetransmissionTimeout(), 290);
    estimator.TimedOut();
    EXPECT_EQ(estimator.GetRetransmissionTimeout(), 300);
}

}  // namespace
