#pragma once

// The host's link to the odometry coprocessor.
#include <array>

namespace libvorn::hal::odometry_bridge {

// One reading of the coprocessor's dead reckoning, relative to the pose at the last reset.
struct OdometrySnapshot {
  float x = 0.0F;        // metres
  float y = 0.0F;        // metres
  float heading = 0.0F;  // radians, counter-clockwise
  float vx = 0.0F;
  float vy = 0.0F;
  float wz = 0.0F;  // radians per second
};

// readOdometry may run on another thread while any of the other operations runs.
class IOdometryBridge {
 public:
  virtual ~IOdometryBridge() = default;

  virtual OdometrySnapshot readOdometry() = 0;
  // Resets the host-side odometry state; the last step of a reset.
  virtual void resetLocalOdometry() = 0;
  // True once the coprocessor confirms its reset, false after timeoutMs milliseconds.
  virtual bool waitForOdometryReset(int timeoutMs) = 0;
  virtual void sendKinematicsConfig(const std::array<std::array<float, 4>, 3>& matrix3x4,
                                    const std::array<float, 4>& vector4,
                                    const std::array<std::array<float, 3>, 4>& matrix4x3) = 0;
  // Asks the coprocessor to restart its odometry from zero.
  virtual void resetCoprocessorOdometry() = 0;
};

}  // namespace libvorn::hal::odometry_bridge
