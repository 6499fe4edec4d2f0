#pragma once

#include "libvorn/kinematics/MatrixKinematics.hpp"

namespace libvorn::kinematics {

// Four mecanum wheels as the simulator's four-wheel layout: 0 and 2 on the left, 0 and 3 one
// diagonal.
class MecanumKinematics : public MatrixKinematics {
 public:
  // Throws std::invalid_argument for a NaN or infinite size, then for one that is not positive.
  MecanumKinematics(IMotor& frontLeft, IMotor& frontRight, IMotor& rearLeft, IMotor& rearRight,
                    double wheelRadiusM, double trackWidthM, double wheelBaseM);
};

}  // namespace libvorn::kinematics
