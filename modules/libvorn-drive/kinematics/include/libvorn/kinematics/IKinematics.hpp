#pragma once
// The drivetrain model behind Drive and the coprocessor odometry; implementations live outside.

#include <array>
#include <cstddef>
#include <vector>

#include "foundation/ChassisVelocity.hpp"
#include "libvorn/hal/IMotor.hpp"

namespace libvorn::kinematics {

// What a velocity command made of the chassis command; no caller reads it.
struct VelocityCommandResult {
  std::vector<double> wheelVelocities;  // rad/s per wheel, in the model's wheel order
};

// The matrices the odometry coprocessor needs, uploaded field by field.
struct KinematicsConfig {
  std::array<std::array<float, 4>, 3> matrix3x4{};
  std::array<float, 4> vector4{};
  std::array<std::array<float, 3>, 4> matrix4x3{};
};

// Slot order is part of the contract with the implementations built outside, the unnamed
// slot included.
class IKinematics {
 public:
  using ChassisVelocity = foundation::ChassisVelocity;
  using IMotor = hal::motor::IMotor;

  virtual ~IKinematics() = default;

  virtual std::size_t wheelCount() const = 0;
  virtual VelocityCommandResult applyVelocityCommand(const ChassisVelocity& cmd, double dt) = 0;
  virtual ChassisVelocity estimateState() = 0;
  virtual void hardStop() = 0;
  virtual void reservedSlot() = 0;  // never called; holds the slot's place
  virtual bool supportsLateralMotion() const = 0;
  virtual double getWheelRadius() const = 0;
  // Non-owning; each motor outlives the call.
  virtual std::vector<IMotor*> getMotors() const = 0;
  virtual KinematicsConfig getKinematicsConfig() const = 0;
  virtual void applyPowerCommand(const ChassisVelocity& direction, int powerPercent) = 0;
};

}  // namespace libvorn::kinematics
