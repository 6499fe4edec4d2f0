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
    : kinematics_(requireKinematics(std::move(kinematics))),
      config_(config),
      imu_(imu),
      vxController(makeController(config.vx)),
      vyController(makeController(config.vy)),
      wzController(makeController(config.wz)) {}

VelocityController Drive::makeController(const AxisVelocityControlConfig& axis) {
  return VelocityController(axis.pid, axis.ff);
}

void Drive::setVelocity(const ChassisVelocity& v) { target = v; }

kinematics::VelocityCommandResult Drive::update(double dt) {
  // Both reads come before any loop runs, so a throwing read leaves the loops as they were.
  const ChassisVelocity est = kinematics_->estimateState();
  float gyro[3];
  imu_.getAngularVelocity(gyro);
  const float yawRate = yawRateFrom(gyro, imu_.turnAxis);
  // A non-finite rate is a failed read: the yaw loop would otherwise carry it for good.
  if (!std::isfinite(yawRate)) throw std::runtime_error("IMU yaw rate is not finite");
  lastYawRate = yawRate;

  ChassisVelocity command;
  command.vx = vxController.compute(target.vx, 0.0, est.vx, dt, kUnlimited, nullptr);
  command.vy = vyController.compute(target.vy, 0.0, est.vy, dt, kUnlimited, nullptr);
  command.wz = wzController.compute(target.wz, 0.0, lastYawRate, dt, kUnlimited, nullptr);
  return kinematics_->applyVelocityCommand(command, dt);
}

Drive::ChassisVelocity Drive::estimateState() const {
  ChassisVelocity est = kinematics_->estimateState();
  est.wz = lastYawRate;
  return est;
}

std::size_t Drive::wheelCount() const { return kinematics_->wheelCount(); }

void Drive::softStop() { target = ChassisVelocity{}; }

void Drive::hardStop() {
  target = ChassisVelocity{};
  resetVelocityControllers();
  kinematics_->hardStop();
}

void Drive::setVelocityControlConfig(const ChassisVelocityControlConfig& config) {
  config_ = config;
  initControllers();
}

const ChassisVelocityControlConfig& Drive::getVelocityControlConfig() const { return config_; }

void Drive::resetVelocityControllers() {
  vxController.reset();
  vyController.reset();
  wzController.reset();
}

double Drive::getWheelRadius() const { return kinematics_->getWheelRadius(); }

void Drive::applyPowerCommand(const ChassisVelocity& direction, int powerPercent) {
  kinematics_->applyPowerCommand(direction, powerPercent);
}

void Drive::initControllers() {
  vxController = makeController(config_.vx);
  vyController = makeController(config_.vy);
  wzController = makeController(config_.wz);
}

Drive::IKinematics& Drive::kinematics() { return *kinematics_; }

}  // namespace libvorn::drive
