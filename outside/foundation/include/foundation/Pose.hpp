#pragma once

#include <Eigen/Core>

namespace libvorn::foundation {

struct Pose {
  Eigen::Vector3f position = Eigen::Vector3f::Zero();  // metres
  float heading = 0.0F;                                // radians, counter-clockwise
};

}  // namespace libvorn::foundation
