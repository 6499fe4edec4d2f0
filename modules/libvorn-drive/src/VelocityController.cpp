#include "libvorn/drive/VelocityController.hpp"

#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "libvorn/drive/FiniteFields.hpp"
#include "libvorn/geometry/RequireFinite.hpp"

namespace libvorn::drive {

namespace {

bool allFinite(std::initializer_list<double> values) {
  return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

// Throws for the first non-finite number, in the order the caller reads them.
void refuseNonFiniteStep(const foundation::PidGains& g, const foundation::Feedforward& ff,
                         double w_ref, double a_ref, double w_meas) {
  requireFiniteFields("PidGains", g);
  requireFiniteFields("Feedforward", ff);
  geometry::requireFinite("w_ref", w_ref);
  geometry::requireFinite("a_ref", a_ref);
  geometry::requireFinite("w_meas", w_meas);
}

}  // namespace

VelocityController::VelocityController(PidGains g, Feedforward ff) : pidGains(g), feedforward(ff) {
  requireFiniteFields("PidGains", pidGains);
  requireFiniteFields("Feedforward", feedforward);
}

double VelocityController::compute(double w_ref, double a_ref, double w_meas, double dt,
                                   double u_max, bool* saturated) {
  // The gains too: gains() and ff() give Python views it can write through. The check stays
  // inline, so that a step makes no call outside the object.
  if (!allFinite({pidGains.kp, pidGains.ki, pidGains.kd, feedforward.ks, feedforward.kv,
                  feedforward.ka, w_ref, a_ref, w_meas}))
    refuseNonFiniteStep(pidGains, feedforward, w_ref, a_ref, w_meas);

  // A NaN or infinite dt counts as no time passed, like a non-positive one: an infinite dt
  // would otherwise turn the integral into infinity times the error.
  const bool timePassed = dt > 0.0 && std::isfinite(dt);
  const double raw = timePassed ? (w_meas - prevMeasurement) / dt : 0.0;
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
  if (pidGains.ki > 0.0 && timePassed) {
    const double diff = u - uRaw;
    if (u == uRaw || e * diff > 0.0) nextIntegral = (diff * antiWindupGain + e) * dt + integral;
  }

  // An overflow would otherwise stay in the filter or the integral for good: the step still
  // answers, but a part of the state takes its new value only when that value is finite (a dt
  // too short to divide by, or huge gains, would leave infinity behind).
  if (std::isfinite(derivative)) {
    filteredDerivative = derivative;
    prevMeasurement = w_meas;
  }
  if (std::isfinite(nextIntegral)) integral = nextIntegral;
  return u;
}

void VelocityController::reset() {
  integral = 0.0;
  prevMeasurement = 0.0;
  filteredDerivative = 0.0;
}

void VelocityController::setGains(const PidGains& g) {
  requireFiniteFields("PidGains", g);
  pidGains = g;
}

void VelocityController::setFF(const Feedforward& ff) {
  requireFiniteFields("Feedforward", ff);
  feedforward = ff;
}

const VelocityController::PidGains& VelocityController::gains() const { return pidGains; }
const VelocityController::Feedforward& VelocityController::ff() const { return feedforward; }

}  // namespace libvorn::drive
