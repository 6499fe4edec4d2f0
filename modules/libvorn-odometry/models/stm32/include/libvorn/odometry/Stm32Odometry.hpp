#pragma once

// Odometry read from the STM32 coprocessor, which dead-reckons on board from back-EMF.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "foundation/Pose.hpp"
#include "libvorn/hal/IIMU.hpp"
#include "libvorn/hal/IOdometryBridge.hpp"
#include "libvorn/kinematics/IKinematics.hpp"
#include "libvorn/odometry/DistanceFromOrigin.hpp"
#include "libvorn/odometry/IOdometry.hpp"
#include "libvorn/odometry/IOdometryResets.hpp"

namespace libvorn::odometry::stm32 {

struct Stm32OdometryConfig {
  std::int32_t imu_ready_timeout_ms = 1000;  // handed to IIMU::waitForReady; any value
  std::string turn_axis = "world_z";         // parsed at construction and at every reset
};

// Every pose getter reads a fresh snapshot; only the odometer and the frame that resets have
// moved to are kept here. getPose touches nothing but the bridge and getFrame nothing but the
// frame under its own lock, so the localization thread may call both while Python uses the
// object. Construction and reset write the IMU's turn axis, which drive control reads.
class Stm32Odometry : public IOdometry, public IOdometryResets {
 public:
  using IIMU = hal::imu::IIMU;
  using IKinematics = kinematics::IKinematics;
  using IOdometryBridge = hal::odometry_bridge::IOdometryBridge;

  // Throws std::invalid_argument for a null pointer or an invalid turn axis.
  Stm32Odometry(std::shared_ptr<IIMU> imu, std::shared_ptr<IKinematics> kinematics,
                std::shared_ptr<IOdometryBridge> bridge, Stm32OdometryConfig config);
  ~Stm32Odometry() override = default;

  // dt is not used: the coprocessor keeps its own time.
  void update(double dt) override;
  foundation::Pose getPose() const override;
  DistanceFromOrigin getDistanceFromOrigin() const override;
  // Snapshot heading wrapped into [-pi, pi).
  double getHeading() const override;
  double getHeadingError(double target) const override;
  double getAbsoluteHeading() const override;
  double getPathLength() const override;
  // Waits for the IMU and for the coprocessor's confirmation (at most 500 ms). Reads one
  // snapshot before the frame moves: the pose the new frame's origin hands over.
  void reset() override;
  Frame getFrame() const override;

  void sendKinematicsConfig();

 private:
  Stm32OdometryConfig config;
  std::shared_ptr<IIMU> imu;
  std::shared_ptr<IKinematics> kinematics;
  std::shared_ptr<IOdometryBridge> bridge;
  double originHeading = 0.0;  // radians; every reset sets it to 0 again
  double pathLength = 0.0;     // metres
  float lastX = 0.0F;          // metres, snapshot position at the previous update
  float lastY = 0.0F;
  bool hasLastPosition = false;
  mutable std::mutex frameMutex;  // guards frame: read by any thread, written by reset()
  Frame frame;
};

}  // namespace libvorn::odometry::stm32
