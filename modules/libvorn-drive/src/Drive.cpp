#include "libvorn/drive/Drive.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

namespace libvorn::drive {

namespace {

float yawRateFrom(const float gyro[3], const hal::imu::TurnAxisConfig& axis) {
  using hal::imu::TurnAxisMode;
  float rate = gyro[2];
  if (axis.mode == TurnAxisMode::body_x) rate = gyro[0];
  if (axis.mode == TurnAxisMode::body_y) rate = gyro[1];
  return rate * axis.sign;
}

std::shared_ptr<kinematics::IKinematics> requireKinematics(
    std::shared_ptr<kinematics::IKinematics> kinematics) {
  if (!kinematics) throw std::invalid_argument("Kinematics pointer cannot be null");
  return kinematics;
}

constexpr double kUnlimited = std::numeric_limits<double>::infinity();

}  // namespace

Drive::Drive(std::shared_ptr<IKinematics> kinematics, const ChassisVelocityControlConfig& config,
             IIMU& imu)
    : kinematicsModel(requireKinematics(std::move(kinematics))),
      velocityConfig(config),
      imuDevice(imu),
      vxController(makeController(config.vx)),
      vyController(makeController(config.vy)),
      wzController(makeController(config.wz)) {}

VelocityController Drive::makeController(const AxisVelocityControlConfig& axis) {
  return VelocityController(axis.pid, axis.ff);
}

void Drive::setVelocity(const ChassisVelocity& v) { target = v; }

kinematics::VelocityCommandResult Drive::update(double dt) {
  // Both reads come before any loop runs, so a throwing read leaves the loops as they were.
  const ChassisVelocity est = kinematicsModel->estimateState();
  float gyro[3];
  imuDevice.getAngularVelocity(gyro);
  const float yawRate = yawRateFrom(gyro, imuDevice.turnAxis);
  // A non-finite rate is a failed read: the yaw loop would otherwise carry it for good.
  if (!std::isfinite(yawRate)) throw std::runtime_error("IMU yaw rate is not finite");
  lastYawRate = yawRate;

  ChassisVelocity command;
  command.vx = vxController.compute(target.vx, 0.0, est.vx, dt, kUnlimited, nullptr);
  command.vy = vyController.compute(target.vy, 0.0, est.vy, dt, kUnlimited, nullptr);
  command.wz = wzController.compute(target.wz, 0.0, lastYawRate, dt, kUnlimited, nullptr);
  return kinematicsModel->applyVelocityCommand(command, dt);
}

Drive::ChassisVelocity Drive::estimateState() const {
  ChassisVelocity est = kinematicsModel->estimateState();
  est.wz = lastYawRate;
  return est;
}

std::size_t Drive::wheelCount() const { return kinematicsModel->wheelCount(); }

void Drive::softStop() { target = ChassisVelocity{}; }

void Drive::hardStop() {
  target = ChassisVelocity{};
  resetVelocityControllers();
  kinematicsModel->hardStop();
}

void Drive::setVelocityControlConfig(const ChassisVelocityControlConfig& config) {
  velocityConfig = config;
  initControllers();
}

const ChassisVelocityControlConfig& Drive::getVelocityControlConfig() const {
  return velocityConfig;
}

void Drive::resetVelocityControllers() {
  vxController.reset();
  vyController.reset();
  wzController.reset();
}

double Drive::getWheelRadius() const { return kinematicsModel->getWheelRadius(); }

void Drive::applyPowerCommand(const ChassisVelocity& direction, int powerPercent) {
  kinematicsModel->applyPowerCommand(direction, powerPercent);
}

void Drive::initControllers() {
  vxController = makeController(velocityConfig.vx);
  vyController = makeController(velocityConfig.vy);
  wzController = makeController(velocityConfig.wz);
}

Drive::IKinematics& Drive::kinematics() { return *kinematicsModel; }

}  // namespace libvorn::drive
