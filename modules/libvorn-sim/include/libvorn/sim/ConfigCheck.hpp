#pragma once

#include "libvorn/sim/SimRecords.hpp"

namespace libvorn::sim {

// Throws std::invalid_argument, naming the field, unless every field of the robot and every
// number of the motor model that wheel speeds are made from is finite: one NaN or infinite
// value there spoils every later step (NaN wheels or pose, or a footprint no wall lets go).
// The time constant and the noise level are left out: any value of theirs is harmless.
void requireFiniteConfig(const RobotConfig& config, const SimMotorMap& motorMap);

}  // namespace libvorn::sim
