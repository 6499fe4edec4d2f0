// Its quoted texts (docstrings, messages, log lines) are the system's own: fixed, and tested.
#include <cmath>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "libvorn/geometry/Angle.hpp"
#include "libvorn/hal/TurnAxisParser.hpp"
#include "libvorn/log/log.hpp"
#include "libvorn/odometry/Stm32Odometry.hpp"

namespace libvorn::odometry::stm32 {

namespace {

using geometry::wrapAngleHalfOpen;

constexpr int kResetConfirmTimeoutMs = 500;

}  // namespace

Stm32Odometry::Stm32Odometry(std::shared_ptr<IIMU> imuDevice,
                             std::shared_ptr<IKinematics> kinematicsModel,
                             std::shared_ptr<IOdometryBridge> bridgeLink,
                             Stm32OdometryConfig settings)
    : config(std::move(settings)),
      imu(std::move(imuDevice)),
      kinematics(std::move(kinematicsModel)),
      bridge(std::move(bridgeLink)) {
  if (!this->imu) throw std::invalid_argument("imu cannot be null");
  if (!this->kinematics) throw std::invalid_argument("kinematics cannot be null");
  if (!this->bridge) throw std::invalid_argument("bridge cannot be null");

  this->imu->turnAxis = hal::imu::parseTurnAxisConfig(this->config.turn_axis);
  if (!this->imu->waitForReady(this->config.imu_ready_timeout_ms))
    VORN_LOG_WARN("Stm32Odometry::ctor - IMU not ready after {}ms timeout",
                  this->config.imu_ready_timeout_ms);
  sendKinematicsConfig();
}

void Stm32Odometry::update(double /*dt*/) {
  const auto s = bridge->readOdometry();
  if (hasLastPosition) {
    const float dx = s.x - lastX;
    const float dy = s.y - lastY;
    pathLength += static_cast<double>(std::sqrt(dx * dx + dy * dy));
  }
  lastX = s.x;
  lastY = s.y;
  hasLastPosition = true;
}

foundation::Pose Stm32Odometry::getPose() const {
  const auto s = bridge->readOdometry();
  return foundation::Pose{{s.x, s.y, 0.0F}, s.heading};
}

DistanceFromOrigin Stm32Odometry::getDistanceFromOrigin() const {
  const auto s = bridge->readOdometry();
  const auto c = static_cast<float>(std::cos(originHeading));
  const auto sn = static_cast<float>(std::sin(originHeading));
  const float forward = s.x * c + s.y * sn;
  const float lateral = s.y * c - s.x * sn;
  const float distance = std::sqrt(s.x * s.x + s.y * s.y);
  return {forward, lateral, distance};
}

double Stm32Odometry::getHeading() const {
  return wrapAngleHalfOpen(static_cast<double>(bridge->readOdometry().heading));
}

double Stm32Odometry::getHeadingError(double target) const {
  return wrapAngleHalfOpen(target - getHeading());
}

double Stm32Odometry::getAbsoluteHeading() const { return static_cast<double>(imu->getHeading()); }

double Stm32Odometry::getPathLength() const { return pathLength; }

void Stm32Odometry::reset() {
  if (!imu->waitForReady(config.imu_ready_timeout_ms))
    VORN_LOG_WARN("Stm32Odometry::reset - IMU not ready after {}ms timeout",
                  config.imu_ready_timeout_ms);
  // Another user of the IMU may have changed the setting since.
  imu->turnAxis = hal::imu::parseTurnAxisConfig(config.turn_axis);
  originHeading = 0.0;
  // The pose the old frame leaves off at, read before either bridge reset moves the frame: the
  // origin of the new frame, as far as it is known.
  const auto s = bridge->readOdometry();
  const foundation::Pose reached{{s.x, s.y, 0.0F}, s.heading};
  // Both bridge resets move the frame: the count is odd from before the first to the end of
  // reset(), when the origin moves on by the reached pose if the frame did move.
  {
    std::lock_guard lock(frameMutex);
    ++frame.resetCount;
  }
  struct Settled {
    Stm32Odometry& odometry;
    const foundation::Pose& reached;
    bool moved = false;
    ~Settled() {
      std::lock_guard lock(odometry.frameMutex);
      if (moved) odometry.frame.origin = placedAt(odometry.frame.origin, reached);
      ++odometry.frame.resetCount;
    }
  } settled{*this, reached};
  bridge->resetCoprocessorOdometry();
  settled.moved = true;
  sendKinematicsConfig();
  const bool confirmed = bridge->waitForOdometryReset(kResetConfirmTimeoutMs);
  if (!confirmed)
    VORN_LOG_WARN("Stm32Odometry::reset — timed out waiting for STM32 reset confirmation");
  // The odometer and the previous position survive: the first update after a reset adds
  // the step from the last position before it to the first one after it.
  bridge->resetLocalOdometry();
  if (confirmed) VORN_LOG_WARN("Stm32Odometry::reset — STM32 odometry reset confirmed");
}

Stm32Odometry::Frame Stm32Odometry::getFrame() const {
  std::lock_guard lock(frameMutex);
  return frame;
}

void Stm32Odometry::sendKinematicsConfig() {
  const auto k = kinematics->getKinematicsConfig();
  bridge->sendKinematicsConfig(k.matrix3x4, k.vector4, k.matrix4x3);
}

}  // namespace libvorn::odometry::stm32
