#pragma once

namespace libvorn::foundation {

struct ChassisVelocity {
  double vx = 0.0;  // forward
  double vy = 0.0;  // lateral, positive to the left
  double wz = 0.0;  // yaw rate, counter-clockwise
};

}  // namespace libvorn::foundation
