#include "libvorn/drive/VelocityController.hpp"

#include <algorithm>
#include <cmath>

namespace libvorn::drive {

VelocityController::VelocityController(PidGains g, Feedforward ff) : pidGains(g), feedforward(ff) {}

double VelocityController::compute(double w_ref, double a_ref, double w_meas, double dt,
                                   double u_max, bool* saturated) {
  // A NaN dt fails `dt > 0` too, so it counts as no time passed.
  const double raw = dt > 0.0 ? (w_meas - prevMeasurement) / dt : 0.0;
  const double derivative = (raw - filteredDerivative) * derivativeAlpha + filteredDerivative;

  double staticTerm = 0.0;
  if (w_ref != 0.0) staticTerm = w_ref < 0.0 ? -feedforward.ks : feedforward.ks;

  const double e = w_ref - w_meas;
  const double uRaw = feedforward.kv * w_ref + staticTerm + feedforward.ka * a_ref +
                      pidGains.kp * e + pidGains.ki * integral - pidGains.kd * derivative;

  // uRaw goes first so that a NaN output passes through the clamp unchanged.
  const double limit = std::fabs(u_max);
  const double u = std::min(std::max(uRaw, -limit), limit);
  // `!=` is also true when either side is NaN.
  if (saturated) *saturated = u != uRaw;

  double nextIntegral = integral;
  if (pidGains.ki > 0.0 && dt > 0.0) {
    const double diff = u - uRaw;
    if (u == uRaw || e * diff > 0.0) nextIntegral = (diff * antiWindupGain + e) * dt + integral;
  }

  // One bad sample would otherwise stay in the filter and the integral for good: the step still
  // answers, but only a finite measurement over a finite dt becomes state, and only when the
  // state it gives is finite (an infinite reference, or a dt too short to divide by, would
  // otherwise leave an infinite integral or derivative behind).
  if (std::isfinite(w_meas) && std::isfinite(dt) && std::isfinite(derivative) &&
      std::isfinite(nextIntegral)) {
    filteredDerivative = derivative;
    prevMeasurement = w_meas;
    integral = nextIntegral;
  }
  return u;
}

void VelocityController::reset() {
  integral = 0.0;
  prevMeasurement = 0.0;
  filteredDerivative = 0.0;
}

void VelocityController::setGains(const PidGains& g) { pidGains = g; }
void VelocityController::setFF(const Feedforward& ff) { feedforward = ff; }
const VelocityController::PidGains& VelocityController::gains() const { return pidGains; }
const VelocityController::Feedforward& VelocityController::ff() const { return feedforward; }

}  // namespace libvorn::drive
