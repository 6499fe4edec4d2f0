/*
 * Proportional, integral and derivative gains of a controller, each zero by default.
 */
#pragma once

namespace libvorn::foundation {

struct PidGains {
  double kp = 0.0;
  double ki = 0.0;
  double kd = 0.0;
};

}  // namespace libvorn::foundation
