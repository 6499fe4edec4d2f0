#pragma once

#include "libvorn/kinematics/MatrixKinematics.hpp"

namespace libvorn::kinematics {

// Two wheels, 0 left and 1 right, as the simulator's two-wheel layout.
class DifferentialKinematics : public MatrixKinematics {
 public:
  // Throws std::invalid_argument for a NaN or infinite size ("wheel_radius_m must be finite, got
  // inf"), then for one that is not positive.
  DifferentialKinematics(IMotor& left, IMotor& right, double wheelRadiusM, double trackWidthM);
};

}  // namespace libvorn::kinematics
