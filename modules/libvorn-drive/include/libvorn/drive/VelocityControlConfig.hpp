#pragma once
// Configuration of the three chassis velocity loops of a Drive.

#include "foundation/Feedforward.hpp"
#include "foundation/PidGains.hpp"

namespace libvorn::drive {

// The default passes the reference through: kv = 1, every other gain 0.
struct AxisVelocityControlConfig {
  foundation::PidGains pid{0.0, 0.0, 0.0};
  foundation::Feedforward ff{0.0, 1.0, 0.0};
};

struct ChassisVelocityControlConfig {
  AxisVelocityControlConfig vx;
  AxisVelocityControlConfig vy;
  AxisVelocityControlConfig wz;
};

}  // namespace libvorn::drive
