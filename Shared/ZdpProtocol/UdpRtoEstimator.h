#pragma once
// The retransmission timeout of one send half: a smoothed round-trip time
// that rises faster than it falls, times a factor, held between the
// configured bounds; every time-out without an acknowledgement stretches it.

#include "ZdpUdpConfig.h"

class UdpRtoEstimator {
public:
    explicit UdpRtoEstimator(const ZdpUdpConfig& config);

    // Back to the start: the lowest timeout.
    void Initialize();
    // One round-trip sample in milliseconds.
    void UpdateRTT(unsigned sampleMilliSeconds);
    // A packet went unacknowledged for a whole timeout.
    void TimedOut();
    // Truncated to whole milliseconds.
    int GetRetransmissionTimeout() const;

private:
    double clamp(double timeout) const;
    void setTimeout(double timeout);

    const ZdpUdpConfig& _config;
    double _smoothedRtt = 0;            // seconds
    double _retransmissionTimeout = 0;  // seconds
};
