/*
 * Builds the four-wheel mecanum matrices from the radius and k = (wheel base + track) / 2 and
 * passes them to MatrixKinematics with strafing on. checked() runs as a constructor argument, so a
 * bad size is reported by name before the base checks the matrices for overflow.
 */
#include "libvorn/kinematics/MecanumKinematics.hpp"

#include <stdexcept>

#include "libvorn/geometry/RequireFinite.hpp"

namespace libvorn::kinematics {

namespace {

// k: half of wheel base plus track, the lever of every wheel about the centre.
MatrixKinematics::Inverse inverse(double r, double k) {
  // Example with r = 0.03, k = 0.15 and v = (0, 0.2, 0): the wheels get 6.67, -6.67, -6.67 and
  // 6.67 rad/s.
  return {{{1.0 / r, 1.0 / r, -k / r},
           {1.0 / r, -1.0 / r, k / r},
           {1.0 / r, -1.0 / r, -k / r},
           {1.0 / r, 1.0 / r, k / r}}};
}

// Each forward row sums the four wheels with the signs of the matching inverse column, scaled by
// r/4. Forward times inverse is therefore the identity.
MatrixKinematics::Forward forward(double r, double k) {
  const double q = r / 4.0;
  return {{{q, q, q, q}, {q, -q, -q, q}, {-q / k, q / k, -q / k, q / k}}};
}

double checked(double r, double track, double base) {
  geometry::requireFinite("wheel_radius_m", r);
  geometry::requireFinite("track_width_m", track);
  geometry::requireFinite("wheel_base_m", base);
  if (!(r > 0.0) || !(track > 0.0) || !(base > 0.0))
    throw std::invalid_argument("wheel_radius_m, track_width_m and wheel_base_m must be > 0");
  return r;
}

}  // namespace

MecanumKinematics::MecanumKinematics(IMotor& frontLeft, IMotor& frontRight, IMotor& rearLeft,
                                     IMotor& rearRight, double wheelRadiusM, double trackWidthM,
                                     double wheelBaseM)
    : MatrixKinematics({&frontLeft, &frontRight, &rearLeft, &rearRight},
                       checked(wheelRadiusM, trackWidthM, wheelBaseM), true,
                       inverse(wheelRadiusM, (wheelBaseM + trackWidthM) / 2.0),
                       forward(wheelRadiusM, (wheelBaseM + trackWidthM) / 2.0)) {}

}  // namespace libvorn::kinematics
