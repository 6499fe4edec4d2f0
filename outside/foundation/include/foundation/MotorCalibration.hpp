#pragma once

#include <numbers>

namespace libvorn::foundation {

struct MotorCalibration {
  double ticks_to_rad = 2.0 * std::numbers::pi / 1440.0;  // radians per encoder tick
  double vel_lpf_alpha = 1.0;                              // weight of a new velocity sample
};

}  // namespace libvorn::foundation
