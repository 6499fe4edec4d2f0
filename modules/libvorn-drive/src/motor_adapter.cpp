// Its quoted texts (docstrings, messages, log lines) are the system's own: fixed, and tested.
#include "libvorn/drive/MotorAdapter.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "libvorn/geometry/RequireFinite.hpp"
#include "libvorn/log/log.hpp"

namespace libvorn::drive {

namespace {

// Ticks in 10π rad (five turns): more between two reads is a counter reset or a wrap.
std::int64_t implausibleDeltaBound(double ticksToRad) {
  if (!(ticksToRad > 0.0)) return 500000;
  const double bound = 31.41592653589793 / ticksToRad;
  // A tiny calibration would overflow the conversion; saturate instead.
  if (bound >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(bound);
}

// Nearest integer, halves away from zero, saturated to the int range.
int velocityCommand(double w_ref, double ticksToRad) {
  if (!(ticksToRad > 0.0)) return 0;
  const double ticks = std::round(w_ref / (ticksToRad * 200.0));
  constexpr double lo = std::numeric_limits<int>::min();
  constexpr double hi = std::numeric_limits<int>::max();
  return static_cast<int>(std::clamp(ticks, lo, hi));
}

}  // namespace

MotorAdapter::MotorAdapter(IMotor* motor) : wheelMotor(motor) {
  if (!wheelMotor) VORN_LOG_WARN("MotorAdapter constructed with null motor pointer");
}

void MotorAdapter::updateEncoderVelocity(double dt) {
  // A NaN or infinite dt counts as no time passed, as a non-positive one does.
  if (!wheelMotor || !(dt > 0.0 && std::isfinite(dt))) return;
  const std::int64_t ticks = wheelMotor->getPosition();
  if (!hasBaseline) {
    lastTicks = ticks;
    hasBaseline = true;
    return;
  }
  const std::int64_t delta = ticks - lastTicks;
  const auto& calibration = wheelMotor->getCalibration();
  if (std::llabs(delta) > implausibleDeltaBound(calibration.ticks_to_rad)) {
    VORN_LOG_WARN(
        "MotorAdapter::updateEncoderVelocity port={} detected implausible delta {} ticks "
        "(prev={}, cur={}) \u2013 reinitializing baseline",
        wheelMotor->getPort(), delta, lastTicks, ticks);
    lastTicks = ticks;
    velocity = 0.0;
    return;
  }
  lastTicks = ticks;
  const double raw = static_cast<double>(delta) * calibration.ticks_to_rad / dt;
  const double alpha = std::clamp(calibration.vel_lpf_alpha, 0.0, 1.0);
  // A sample that overflows (a dt too short to divide by) would stay in the estimate for good.
  const double next = (1.0 - alpha) * velocity + alpha * raw;
  if (std::isfinite(next)) velocity = next;
}

double MotorAdapter::getVelocity() const { return velocity; }

void MotorAdapter::setVelocity(double w_ref, double dt, bool* saturated) {
  geometry::requireFinite("w_ref", w_ref);
  if (!wheelMotor) {
    if (saturated) *saturated = false;
    return;
  }
  wheelMotor->setVelocity(velocityCommand(w_ref, wheelMotor->getCalibration().ticks_to_rad));
  if (saturated) *saturated = false;
  updateEncoderVelocity(dt);
}

void MotorAdapter::brake() {
  if (wheelMotor) wheelMotor->brake();
}

void MotorAdapter::resetEncoderTracking() {
  hasBaseline = false;
  velocity = 0.0;
}

MotorAdapter::IMotor* MotorAdapter::motor() { return wheelMotor; }
const MotorAdapter::IMotor* MotorAdapter::motor() const { return wheelMotor; }

}  // namespace libvorn::drive
