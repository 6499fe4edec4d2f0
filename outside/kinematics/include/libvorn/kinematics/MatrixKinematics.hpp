#pragma once
// A drivetrain whose wheel speeds are a linear map of the body velocity, one MotorAdapter a wheel.

#include <array>
#include <cstddef>
#include <vector>

#include "libvorn/drive/MotorAdapter.hpp"
#include "libvorn/hal/IMotor.hpp"
#include "libvorn/kinematics/IKinematics.hpp"

namespace libvorn::kinematics {

class MatrixKinematics : public IKinematics {
 public:
  // Row i of `inverse` gives wheel i's speed in rad/s from (vx, vy, wz); row j of `forward`
  // gives body velocity component j from the wheel speeds. Wheels beyond `motors` are zero.
  using Inverse = std::array<std::array<double, 3>, 4>;
  using Forward = std::array<std::array<double, 4>, 3>;

  std::size_t wheelCount() const override;
  // Wheel speeds in ticks per 1/200 s through each motor's calibration. Throws
  // std::invalid_argument for a NaN or infinite field of cmd, or a wheel speed that overflows,
  // before any wheel is commanded; a NaN or infinite dt counts as no time passed.
  VelocityCommandResult applyVelocityCommand(const ChassisVelocity& cmd, double dt) override;
  // From the wheel-speed estimates of the last velocity command.
  ChassisVelocity estimateState() override;
  void hardStop() override;
  void reservedSlot() override;
  bool supportsLateralMotion() const override;
  double getWheelRadius() const override;
  std::vector<IMotor*> getMotors() const override;
  // matrix3x4: body velocity from wheel rad/s; vector4: each wheel's radians per encoder tick;
  // matrix4x3: wheel rad/s from body velocity.
  KinematicsConfig getKinematicsConfig() const override;
  // Wheel powers in proportion to the wheel speeds of `direction`, the fastest at the percent.
  // Throws std::invalid_argument for a NaN or infinite field of direction, commanding nothing.
  void applyPowerCommand(const ChassisVelocity& direction, int powerPercent) override;

 protected:
  // Throws std::invalid_argument when a factor of either matrix is not finite.
  MatrixKinematics(std::vector<IMotor*> motors, double wheelRadiusM, bool lateral,
                   const Inverse& inverse, const Forward& forward);

 private:
  std::array<double, 4> wheelSpeeds(const ChassisVelocity& v) const;

  std::vector<IMotor*> wheelMotors;  // not owned; the Python objects are kept alive
  std::vector<drive::MotorAdapter> wheels;
  double radiusM;
  bool lateralMotion;
  Inverse inverseMatrix;
  Forward forwardMatrix;
};

}  // namespace libvorn::kinematics
