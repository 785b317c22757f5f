#include "UdpRtoEstimator.h"

namespace {
// Gains of the smoothing: a longer round trip is followed twice as fast as a
// shorter one, so a congested path is not flooded with early retransmissions.
constexpr double kRiseGain = 0.2;
constexpr double kFallGain = 0.1;
constexpr double kBackOff = 1.1;
}  // namespace

UdpRtoEstimator::UdpRtoEstimator(const ZdpUdpConfig& config) : _config(config) { Initialize(); }

void UdpRtoEstimator::Initialize() { setTimeout(_config._minRetransmitTimeout); }

void UdpRtoEstimator::UpdateRTT(unsigned sampleMilliSeconds) {
    const double difference = sampleMilliSeconds / 1000.0 - _smoothedRtt;
    _smoothedRtt += (difference > 0 ? kRiseGain : kFallGain) * difference;
    setTimeout(_config._rtoFactor * _smoothedRtt);
}

void UdpRtoEstimator::TimedOut() { setTimeout(kBackOff * _retransmissionTimeout); }

int UdpRtoEstimator::GetRetransmissionTimeout() const {
    return static_cast<int>(_retransmissionTimeout * 1000);
}

double UdpRtoEstimator::clamp(double timeout) const {
    if (timeout < _config._minRetransmitTimeout)
        return _config._minRetransmitTimeout;
    if (timeout > _config._maxRetransmitTimeout)
        return _config._maxRetransmitTimeout;
    return timeout;
}

// The smoothed value follows the clamped timeout, so it never drifts outside
// the range the bounds allow.
void UdpRtoEstimator::setTimeout(double timeout) {
    _retransmissionTimeout = clamp(timeout);
    _smoothedRtt = _retransmissionTimeout / _config._rtoFactor;
}
