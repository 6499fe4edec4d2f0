/*
 * Closes velocity loops for a chassis: a stored target, three VelocityControllers built from a
 * finite-checked configuration, a shared kinematics model and a borrowed IMU. Each update reads
 * the kinematics estimate and the gyro yaw rate, refuses non-finite readings before any loop runs,
 * computes vx, vy and wz commands with zero acceleration reference and no output limit, and hands
 * the result to the kinematics. Changing the configuration rebuilds the loops, clearing their
 * state.
 */
#include "libvorn/drive/Drive.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

#include "libvorn/drive/FiniteFields.hpp"

namespace libvorn::drive {

namespace {

// Any mode other than body_x or body_y reads gyro[2]; the sign then flips or scales it, so a z
// rate of 0.5 with sign -1 gives -0.5.
float yawRateFrom(const float gyro[3], const hal::imu::TurnAxisConfig& axis) {
  using hal::imu::TurnAxisMode;
  float rate = gyro[2];
  if (axis.mode == TurnAxisMode::body_x) rate = gyro[0];
  if (axis.mode == TurnAxisMode::body_y) rate = gyro[1];
  return rate * axis.sign;
}

// Runs inside the member initializer, so a null pointer throws before the configuration is checked
// or any loop is built.
std::shared_ptr<kinematics::IKinematics> requireKinematics(
    std::shared_ptr<kinematics::IKinematics> kinematics) {
  if (!kinematics) throw std::invalid_argument("Kinematics pointer cannot be null");
  return kinematics;
}

// Returns the copy so the check happens in the initializer list; a refused configuration leaves
// the stored one untouched.
ChassisVelocityControlConfig finiteConfig(const ChassisVelocityControlConfig& config) {
  requireFiniteFields("ChassisVelocityControlConfig", config);
  return config;
}

// compute treats an infinite u_max as no limit, so none of the three loops clamp.
constexpr double kUnlimited = std::numeric_limits<double>::infinity();

}  // namespace

Drive::Drive(std::shared_ptr<IKinematics> kinematics, const ChassisVelocityControlConfig& config,
             IIMU& imu)
    : kinematicsModel(requireKinematics(std::move(kinematics))),
      velocityConfig(finiteConfig(config)),
      imuDevice(imu),
      vxController(makeController(config.vx)),
      vyController(makeController(config.vy)),
      wzController(makeController(config.wz)) {}

VelocityController Drive::makeController(const AxisVelocityControlConfig& axis) {
  return VelocityController(axis.pid, axis.ff);
}

void Drive::setVelocity(const ChassisVelocity& v) {
  requireFiniteFields("ChassisVelocity", v);
  target = v;
}

kinematics::VelocityCommandResult Drive::update(double dt) {
  // Both reads, and their checks, come before any loop runs, so a failed read leaves the loops
  // as they were.
  const ChassisVelocity est = kinematicsModel->estimateState();
  // Only vx and vy are checked: the yaw loop measures the gyro rate, not the estimate's wz.
  if (!std::isfinite(est.vx) || !std::isfinite(est.vy))
    throw std::runtime_error("Kinematics estimate is not finite");
  float gyro[3];
  imuDevice.getAngularVelocity(gyro);
  const float yawRate = yawRateFrom(gyro, imuDevice.turnAxis);
  // A non-finite rate (a failed read, or an infinite turn-axis sign) would reach the wheels
  // through the yaw loop's output.
  if (!std::isfinite(yawRate)) throw std::runtime_error("IMU yaw rate is not finite");
  // Stored only after the check, so estimateState never reports a non-finite wz.
  lastYawRate = yawRate;

  ChassisVelocity command;
  command.vx = vxController.compute(target.vx, 0.0, est.vx, dt, kUnlimited, nullptr);
  command.vy = vyController.compute(target.vy, 0.0, est.vy, dt, kUnlimited, nullptr);
  // The yaw loop's measurement is the gyro rate, the same value estimateState reports.
  command.wz = wzController.compute(target.wz, 0.0, lastYawRate, dt, kUnlimited, nullptr);
  // Finite gains and targets can still overflow; no motor gets an infinite command.
  if (!std::isfinite(command.vx) || !std::isfinite(command.vy) || !std::isfinite(command.wz))
    throw std::runtime_error("Velocity command is not finite");
  return kinematicsModel->applyVelocityCommand(command, dt);
}

Drive::ChassisVelocity Drive::estimateState() const {
  ChassisVelocity est = kinematicsModel->estimateState();
  // Before the first update this is 0.
  est.wz = lastYawRate;
  return est;
}

std::size_t Drive::wheelCount() const { return kinematicsModel->wheelCount(); }

void Drive::softStop() { target = ChassisVelocity{}; }

void Drive::hardStop() {
  target = ChassisVelocity{};
  // Target is zeroed first so no following update drives the wheels again, then the loops are
  // cleared, then the motors are stopped.
  resetVelocityControllers();
  kinematicsModel->hardStop();
}

void Drive::setVelocityControlConfig(const ChassisVelocityControlConfig& config) {
  // finiteConfig throws before assignment, leaving both config and loops as they were.
  velocityConfig = finiteConfig(config);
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
  requireFiniteFields("ChassisVelocity", direction);
  // Goes straight to the kinematics, bypassing the velocity loops and the target.
  kinematicsModel->applyPowerCommand(direction, powerPercent);
}

void Drive::initControllers() {
  // The stored configuration is already finite, so these constructions do not throw; each loop
  // starts with zero integral and derivative.
  vxController = makeController(velocityConfig.vx);
  vyController = makeController(velocityConfig.vy);
  wzController = makeController(velocityConfig.wz);
}

Drive::IKinematics& Drive::kinematics() { return *kinematicsModel; }

}  // namespace libvorn::drive
