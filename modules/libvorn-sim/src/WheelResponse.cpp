// The simulated wheel's motor model, one tick at a time.
#include "WheelResponse.hpp"

#include <algorithm>
#include <cmath>

namespace libvorn::sim {

namespace {

constexpr float kStill = 0.0001F;  // wheel speeds and targets below this count as zero
constexpr float kLeastTimeConstantS = 0.0001F;

float sign(float v) { return v > 0.0F ? 1.0F : (v < 0.0F ? -1.0F : 0.0F); }

}  // namespace

WheelResponse::WheelResponse(const SimMotorMap& motors, float tickS)
    : dt(tickS), viscousFriction(motors.viscousFriction), coulombFriction(motors.coulombFriction) {
  // A time constant that is not above the floor, not-a-number included, acts as the floor.
  const float tau = std::max(kLeastTimeConstantS, motors.motorTimeConstantS);
  const float alpha = std::exp(-dt / tau);
  gain = (1.0F - alpha) / std::max(dt, 0.000001F);
}

float WheelResponse::nextOmega(float omega, float target) const {
  const float accel = (target - omega) * gain;
  float direction = 0.0F;
  if (std::fabs(omega) > kStill)
    direction = sign(omega);
  else if (std::fabs(target) > kStill)
    direction = sign(target);
  const float coulomb = direction * coulombFriction;

  const bool stuck =
      std::fabs(omega) <= kStill && std::fabs(coulomb) + 0.000001F >= std::fabs(accel);
  if (stuck) return 0.0F;
  const float next = omega + dt * (accel - viscousFriction * omega - coulomb);
  // A coasting wheel stops rather than turning back.
  if (std::fabs(target) <= kStill && omega * next < 0.0F) return 0.0F;
  return next;
}

}  // namespace libvorn::sim
