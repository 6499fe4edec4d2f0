/*
 * Turns a wheel radius and track width into the two-wheel inverse and forward matrices and hands
 * them to MatrixKinematics with strafing off. checked() is a constructor argument, so it throws
 * before the base constructor runs. Its size messages therefore come before the base's matrix
 * checks.
 */
#include "libvorn/kinematics/DifferentialKinematics.hpp"

#include <stdexcept>

#include "libvorn/geometry/RequireFinite.hpp"

namespace libvorn::kinematics {

namespace {

// Example with r = 0.03 and track = 0.15: h = 0.075, which gives rows {33.3, 0, -2.5} and {33.3,
// 0, 2.5}. A positive wz slows the left wheel and speeds the right.
MatrixKinematics::Inverse inverse(double r, double track) {
  const double h = track / 2.0;
  return {{{1.0 / r, 0.0, -h / r}, {1.0 / r, 0.0, h / r}, {}, {}}};
}

MatrixKinematics::Forward forward(double r, double track) {
  return {{{r / 2.0, r / 2.0, 0.0, 0.0}, {}, {-r / track, r / track, 0.0, 0.0}}};
}

double checked(double r, double track) {
  geometry::requireFinite("wheel_radius_m", r);
  geometry::requireFinite("track_width_m", track);
  if (!(r > 0.0) || !(track > 0.0))
    throw std::invalid_argument("wheel_radius_m and track_width_m must be > 0");
  return r;
}

}  // namespace

DifferentialKinematics::DifferentialKinematics(IMotor& left, IMotor& right, double wheelRadiusM,
                                               double trackWidthM)
    : MatrixKinematics({&left, &right}, checked(wheelRadiusM, trackWidthM), false,
                       inverse(wheelRadiusM, trackWidthM), forward(wheelRadiusM, trackWidthM)) {}

}  // namespace libvorn::kinematics
