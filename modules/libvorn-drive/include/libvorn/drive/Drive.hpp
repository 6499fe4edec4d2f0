#pragma once
// Chassis velocity control: one loop per axis over a kinematics model, yaw rate from the IMU.

#include <memory>

#include "foundation/ChassisVelocity.hpp"
#include "libvorn/drive/VelocityControlConfig.hpp"
#include "libvorn/drive/VelocityController.hpp"
#include "libvorn/hal/IIMU.hpp"
#include "libvorn/kinematics/IKinematics.hpp"

namespace libvorn::drive {

class Drive {
 public:
  using ChassisVelocity = foundation::ChassisVelocity;
  using IKinematics = kinematics::IKinematics;
  using IIMU = hal::imu::IIMU;

  // Shares ownership of the kinematics (never null); the IMU must outlive the Drive. A
  // configuration with a NaN or infinite gain is refused with std::invalid_argument, here and
  // in setVelocityControlConfig, as are such a target and power direction.
  Drive(std::shared_ptr<IKinematics> kinematics, const ChassisVelocityControlConfig& config,
        IIMU& imu);

  void setVelocity(const ChassisVelocity& target);
  // Throws std::runtime_error for a non-finite kinematics estimate or yaw rate, before any loop
  // runs, as a failed read does, and for a command that overflowed, before it is sent. A NaN or
  // infinite dt counts as no time passed.
  kinematics::VelocityCommandResult update(double dt);
  // The kinematics' estimate with wz replaced by the last gyro yaw rate.
  ChassisVelocity estimateState() const;
  std::size_t wheelCount() const;

  // Zeroes the target only; the loops bring the wheels to rest on the next updates.
  void softStop();
  // Zeroes the target, clears the loops, then stops the motors at once.
  void hardStop();

  void setVelocityControlConfig(const ChassisVelocityControlConfig& config);
  const ChassisVelocityControlConfig& getVelocityControlConfig() const;
  void resetVelocityControllers();
  double getWheelRadius() const;
  void applyPowerCommand(const ChassisVelocity& direction, int powerPercent);
  // Rebuilds the three loops from the stored configuration, clearing their state.
  void initControllers();

  IKinematics& kinematics();

 private:
  static VelocityController makeController(const AxisVelocityControlConfig& axis);

  std::shared_ptr<IKinematics> kinematicsModel;
  ChassisVelocity target{};
  ChassisVelocityControlConfig velocityConfig;
  IIMU& imuDevice;
  VelocityController vxController;
  VelocityController vyController;
  VelocityController wzController;
  float lastYawRate = 0.0F;  // signed turn-axis gyro rate at the last update, rad/s

  friend class DriveProbe;  // tests read the loops
};

}  // namespace libvorn::drive
