#pragma once

#include "libvorn/sim/SimRecords.hpp"

namespace libvorn::sim {

// One tick of the motor model: a first-order response towards the target, less viscous and
// Coulomb friction. Its constants hold for every wheel of the tick.
class WheelResponse {
 public:
  WheelResponse(const SimMotorMap& motors, float tickS);

  // The wheel's speed at the end of the tick, from its speed and its target (rad/s).
  float nextOmega(float omega, float target) const;

 private:
  float dt;  // s
  float gain;  // the acceleration per rad/s of distance to the target
  float viscousFriction;
  float coulombFriction;
};

}  // namespace libvorn::sim
