#include "libvorn/kinematics/MatrixKinematics.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace libvorn::kinematics {

MatrixKinematics::MatrixKinematics(std::vector<IMotor*> motors, double wheelRadiusM, bool lateral,
                                   const Inverse& inverse, const Forward& forward)
    : motors_(std::move(motors)),
      wheelRadiusM_(wheelRadiusM),
      lateral_(lateral),
      inverse_(inverse),
      forward_(forward) {
  wheels_.reserve(motors_.size());
  for (IMotor* m : motors_) wheels_.emplace_back(m);
}

std::array<double, 4> MatrixKinematics::wheelSpeeds(const ChassisVelocity& v) const {
  std::array<double, 4> w{};
  for (std::size_t i = 0; i < wheels_.size(); ++i)
    w[i] = inverse_[i][0] * v.vx + inverse_[i][1] * v.vy + inverse_[i][2] * v.wz;
  return w;
}

std::size_t MatrixKinematics::wheelCount() const { return wheels_.size(); }

VelocityCommandResult MatrixKinematics::applyVelocityCommand(const ChassisVelocity& cmd,
                                                             double dt) {
  const std::array<double, 4> w = wheelSpeeds(cmd);
  VelocityCommandResult result;
  for (std::size_t i = 0; i < wheels_.size(); ++i) {
    wheels_[i].setVelocity(w[i], dt, nullptr);
    result.wheelVelocities.push_back(w[i]);
  }
  return result;
}

MatrixKinematics::ChassisVelocity MatrixKinematics::estimateState() {
  double v[3] = {0.0, 0.0, 0.0};
  for (std::size_t j = 0; j < 3; ++j)
    for (std::size_t i = 0; i < wheels_.size(); ++i)
      v[j] += forward_[j][i] * wheels_[i].getVelocity();
  return {v[0], v[1], v[2]};
}

void MatrixKinematics::hardStop() {
  for (auto& wheel : wheels_) wheel.brake();
}

void MatrixKinematics::reservedSlot() {}

bool MatrixKinematics::supportsLateralMotion() const { return lateral_; }

double MatrixKinematics::getWheelRadius() const { return wheelRadiusM_; }

std::vector<MatrixKinematics::IMotor*> MatrixKinematics::getMotors() const {
  return motors_;
}

KinematicsConfig MatrixKinematics::getKinematicsConfig() const {
  KinematicsConfig c;
  for (std::size_t i = 0; i < 4; ++i)
    for (std::size_t j = 0; j < 3; ++j) {
      c.matrix3x4[j][i] = static_cast<float>(forward_[j][i]);
      c.matrix4x3[i][j] = static_cast<float>(inverse_[i][j]);
    }
  for (std::size_t i = 0; i < wheels_.size(); ++i)
    c.vector4[i] = static_cast<float>(motors_[i]->getCalibration().ticks_to_rad);
  return c;
}

void MatrixKinematics::applyPowerCommand(const ChassisVelocity& direction, int powerPercent) {
  const std::array<double, 4> w = wheelSpeeds(direction);
  double largest = 0.0;
  for (double x : w) largest = std::max(largest, std::fabs(x));
  const double power = std::clamp(powerPercent, -100, 100);
  for (std::size_t i = 0; i < wheels_.size(); ++i) {
    double share = largest > 0.0 ? w[i] / largest : 0.0;
    if (!std::isfinite(share)) share = 0.0;
    motors_[i]->setSpeed(static_cast<int>(std::lround(power * share)));
  }
}

}  // namespace libvorn::kinematics
