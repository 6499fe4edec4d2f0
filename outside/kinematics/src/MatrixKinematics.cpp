/*
 * Shared drivetrain logic for every wheel layout given as two matrices. The inverse matrix turns a
 * body velocity into per-wheel rad/s for velocity and power commands. The forward matrix turns the
 * adapters' wheel-speed readings back into a body velocity. wheelMotors and wheels hold one entry
 * per wheel in the same order, and every per-wheel loop stops at that count. Both commands check
 * their whole input before touching a motor.
 */
#include "libvorn/kinematics/MatrixKinematics.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "libvorn/drive/FiniteFields.hpp"
#include "libvorn/geometry/RequireFinite.hpp"

namespace libvorn::kinematics {

MatrixKinematics::MatrixKinematics(std::vector<IMotor*> motors, double wheelRadiusM, bool lateral,
                                   const Inverse& inverse, const Forward& forward)
    : wheelMotors(std::move(motors)),
      radiusM(wheelRadiusM),
      lateralMotion(lateral),
      inverseMatrix(inverse),
      forwardMatrix(forward) {
  // Finite sizes can still overflow in their ratios (a radius of 1e-310).
  for (const auto& row : inverseMatrix)
    for (double factor : row) geometry::requireFinite("wheel speed per body velocity", factor);
  for (const auto& row : forwardMatrix)
    for (double factor : row) geometry::requireFinite("body velocity per wheel speed", factor);
  wheels.reserve(wheelMotors.size());
  // Index i names the same wheel in wheels, wheelMotors and the matrix row or column i.
  for (IMotor* m : wheelMotors) wheels.emplace_back(m);
}

// Wheels past wheels.size() keep the zero from w{}. Example, two-wheel model with r = 0.03 and v =
// (0.2, 0, 0): w = {6.67, 6.67, 0, 0}.
std::array<double, 4> MatrixKinematics::wheelSpeeds(const ChassisVelocity& v) const {
  std::array<double, 4> w{};
  for (std::size_t i = 0; i < wheels.size(); ++i)
    w[i] = inverseMatrix[i][0] * v.vx + inverseMatrix[i][1] * v.vy + inverseMatrix[i][2] * v.wz;
  return w;
}

std::size_t MatrixKinematics::wheelCount() const { return wheels.size(); }

VelocityCommandResult MatrixKinematics::applyVelocityCommand(const ChassisVelocity& cmd,
                                                             double dt) {
  // The fields are checked before the multiply, so a bad field is reported by name rather than by
  // the overflow message that follows.
  drive::requireFiniteFields("ChassisVelocity", cmd);
  const std::array<double, 4> w = wheelSpeeds(cmd);
  // Every wheel is checked before the first is commanded: a huge command can overflow.
  for (std::size_t i = 0; i < wheels.size(); ++i) geometry::requireFinite("wheel speed", w[i]);
  VelocityCommandResult result;
  for (std::size_t i = 0; i < wheels.size(); ++i) {
    wheels[i].setVelocity(w[i], dt, nullptr);
    // The result records the rad/s asked of each wheel, not the whole ticks the adapter sends.
    result.wheelVelocities.push_back(w[i]);
  }
  return result;
}

MatrixKinematics::ChassisVelocity MatrixKinematics::estimateState() {
  double v[3] = {0.0, 0.0, 0.0};
  // Example: two-wheel readings of 6.67 rad/s on each side give vx = 0.015 * 13.33 = 0.2 and wz =
  // 0.2 * (6.67 - 6.67) = 0.
  for (std::size_t j = 0; j < 3; ++j)
    for (std::size_t i = 0; i < wheels.size(); ++i)
      v[j] += forwardMatrix[j][i] * wheels[i].getVelocity();
  return {v[0], v[1], v[2]};
}

void MatrixKinematics::hardStop() {
  for (auto& wheel : wheels) wheel.brake();
}

void MatrixKinematics::reservedSlot() {}

bool MatrixKinematics::supportsLateralMotion() const { return lateralMotion; }

double MatrixKinematics::getWheelRadius() const { return radiusM; }

std::vector<MatrixKinematics::IMotor*> MatrixKinematics::getMotors() const { return wheelMotors; }

// Both matrices are copied in full, narrowed to float. Columns and rows past the wheel count come
// out as the zeros the subclasses left there.
KinematicsConfig MatrixKinematics::getKinematicsConfig() const {
  KinematicsConfig c;
  for (std::size_t i = 0; i < 4; ++i)
    for (std::size_t j = 0; j < 3; ++j) {
      c.matrix3x4[j][i] = static_cast<float>(forwardMatrix[j][i]);
      c.matrix4x3[i][j] = static_cast<float>(inverseMatrix[i][j]);
    }
  for (std::size_t i = 0; i < wheels.size(); ++i)
    c.vector4[i] = static_cast<float>(wheelMotors[i]->getCalibration().ticks_to_rad);
  return c;
}

void MatrixKinematics::applyPowerCommand(const ChassisVelocity& direction, int powerPercent) {
  drive::requireFiniteFields("ChassisVelocity", direction);
  const std::array<double, 4> w = wheelSpeeds(direction);
  // largest starts at 0, so an all-zero direction gives every wheel a share of 0 and a power of 0.
  double largest = 0.0;
  for (double x : w) largest = std::max(largest, std::fabs(x));
  // Example: 250 clamps to 100, and -300 clamps to -100.
  const double power = std::clamp(powerPercent, -100, 100);
  for (std::size_t i = 0; i < wheels.size(); ++i) {
    double share = largest > 0.0 ? w[i] / largest : 0.0;
    // An overflowed wheel speed gives inf / inf = NaN, so that share is forced to 0 before the int
    // conversion.
    if (!std::isfinite(share)) share = 0.0;
    // Example, two-wheel model with direction (0, 0, 1) at 40 %: w = {-2.5, 2.5}, largest = 2.5,
    // and the powers are -40 and 40.
    wheelMotors[i]->setSpeed(static_cast<int>(std::lround(power * share)));
  }
}

}  // namespace libvorn::kinematics
