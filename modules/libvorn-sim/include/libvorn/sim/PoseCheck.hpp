#pragma once

#include "libvorn/sim/SimRecords.hpp"

namespace libvorn::sim {

// Throws std::invalid_argument, naming what the pose is, unless x, y and theta are all finite:
// one NaN or infinite coordinate would turn every later sensor and odometry reading into NaN.
void requireFinitePose(const Pose2D& pose, const char* what);

}  // namespace libvorn::sim
