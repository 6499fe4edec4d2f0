#pragma once

#include "libvorn/sim/SimRecords.hpp"

namespace libvorn::sim {

// Throws std::invalid_argument, naming the field, unless every number of the robot and of the
// motor model is finite: a NaN or infinite value there spoils every later step (NaN wheels or
// pose, a footprint no wall lets go, back-EMF pinned at the int32 limits) or quietly stands in
// for another (a NaN time constant acting as the shortest one).
void requireFiniteConfig(const RobotConfig& config, const SimMotorMap& motorMap);

}  // namespace libvorn::sim
