/*
 * Serves the odometry-bridge calls from the process-wide mock platform's simulated world. A read
 * can first advance the simulation by auto-tick, then returns the pose relative to the simulation
 * origin, with the yaw rate. Both reset calls move that origin, while the kinematics upload and
 * the reset wait do nothing.
 */
#include "libvorn/mock/OdometryBridge.hpp"

#include "libvorn/mock/MockPlatform.hpp"

namespace libvorn::hal::odometry_bridge {

namespace {

using platform::mock::core::MockPlatform;

void resetSimulationOrigin() { MockPlatform::instance().resetSimOrigin(); }

}  // namespace

OdometrySnapshot OdometryBridge::readOdometry() {
  auto& platform = MockPlatform::instance();
  if (!platform.hasSim()) return {};
  // Separate steps, each under the simulation mutex: a world detached in between reads as zeros.
  platform.autoTickIfEnabled();
  const auto pose = platform.simRelativePose();
  const float yawRate = platform.simYawRate();
  constexpr float kMetresPerCm = 0.01F;
  // Centimetres become metres, so a pose of (50, 0) cm reads as (0.5, 0); heading and yaw rate
  // pass unscaled, and vx and vy stay zero.
  return {kMetresPerCm * pose.x, kMetresPerCm * pose.y, pose.theta, 0.0F, 0.0F, yawRate};
}

void OdometryBridge::resetLocalOdometry() { resetSimulationOrigin(); }

bool OdometryBridge::waitForOdometryReset(int /*timeoutMs*/) { return true; }

void OdometryBridge::sendKinematicsConfig(const std::array<std::array<float, 4>, 3>&,
                                          const std::array<float, 4>&,
                                          const std::array<std::array<float, 3>, 4>&) {}

void OdometryBridge::resetCoprocessorOdometry() { resetSimulationOrigin(); }

}  // namespace libvorn::hal::odometry_bridge
