#pragma once

// The mock coprocessor link: serves odometry from the simulated robot of the mock platform.
#include <array>

#include "libvorn/hal/IOdometryBridge.hpp"

namespace libvorn::hal::odometry_bridge {

// Holds no state: everything it reads and moves lives in the process-wide platform behind its
// simulation mutex, so any mix of calls from any threads is safe.
class OdometryBridge : public IOdometryBridge {
 public:
  OdometryBridge() = default;
  ~OdometryBridge() override {}

  // Metres from the simulator's centimetres; all zero without a simulated world.
  OdometrySnapshot readOdometry() override;
  // Both resets move the simulation origin to the robot's current pose.
  void resetLocalOdometry() override;
  // The simulator resets at once, so this confirms at once.
  bool waitForOdometryReset(int timeoutMs) override;
  // The simulator needs no matrices.
  void sendKinematicsConfig(const std::array<std::array<float, 4>, 3>& matrix3x4,
                            const std::array<float, 4>& vector4,
                            const std::array<std::array<float, 3>, 4>& matrix4x3) override;
  void resetCoprocessorOdometry() override;
};

}  // namespace libvorn::hal::odometry_bridge
