// The mock motor: commands and readings go to the mock platform's motor slots.
// Its quoted texts (docstrings, messages, log lines) are the system's own: fixed, and tested.
#include "libvorn/hal/Motor.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>

#include "libvorn/geometry/RequireFinite.hpp"
#include "libvorn/log/log.hpp"
#include "libvorn/mock/MockPlatform.hpp"

namespace libvorn::hal::motor {
namespace {

using platform::mock::core::MockPlatform;
using platform::mock::core::MotorDir;

// Highest accepted port. As the tests show, port 4 passes the constructor check yet moves no
// platform slot and reads zero.
constexpr int kMaxPort = 4;

// Each field's finite check comes before its range check: an infinite ticks_to_rad would pass
// "> 0" and turn every encoder delta into an implausible one.
void checkCalibration(const MotorCalibration& c) {
  geometry::requireFinite("MotorCalibration.ticks_to_rad", c.ticks_to_rad);
  if (c.ticks_to_rad <= 0.0)
    throw std::invalid_argument("MotorCalibration: ticks_to_rad must be > 0");
  geometry::requireFinite("MotorCalibration.vel_lpf_alpha", c.vel_lpf_alpha);
  if (c.vel_lpf_alpha < 0.0 || c.vel_lpf_alpha > 1.0)
    throw std::invalid_argument("MotorCalibration: vel_lpf_alpha must be in [0, 1]");
}

// After the constructor's range check the port is 0 to 4, so narrowing to the platform's byte type
// never changes it.
std::uint8_t platformPort(int port) { return static_cast<std::uint8_t>(port); }

// Truncation toward zero that saturates instead of overflowing.
int truncateToInt(float value) {
  // 2^31 is exact in float, and INT_MAX rounds up to it, so ">=" catches every float too large for
  // int. -2^31 itself converts exactly. For example, 4.5 becomes 4 and -4.5 becomes -4.
  constexpr float limit = 2147483648.0F;  // 2^31
  if (value >= limit) return std::numeric_limits<int>::max();
  if (value < -limit) return std::numeric_limits<int>::min();
  return static_cast<int>(value);
}

}  // namespace

Motor::Motor(int portNumber, bool invert, const MotorCalibration& c)
    : port(portNumber), inverted(invert), calibration(c) {
  // Calibration is checked before the port, and both before registration and platform init. A
  // failed construction therefore registers no port and logs nothing, and ticks 0 on port 7
  // reports the ticks error.
  checkCalibration(calibration);
  if (port < 0 || port > kMaxPort) throw std::out_of_range("Port number out of range");
  registerMotorPort(port);
  MockPlatform::instance().init();
  VORN_LOG_INFO("Mock Motor ctor port={} inverted={}", port, inverted);
}

void Motor::setSpeed(int speed) {
  // Rejecting out-of-range values first also keeps std::abs away from INT_MIN, and leaves the slot
  // as it was.
  if (speed < -100 || speed > 100) throw std::out_of_range("speed -100 - 100");
  MotorDir dir = MotorDir::OFF;
  // The direction is the sign XORed with the inversion. For example, -25 on an inverted motor
  // gives FORWARD. The duty below is four times the magnitude: 100 gives 400, -25 gives 100.
  if (speed != 0) dir = ((speed > 0) != inverted) ? MotorDir::FORWARD : MotorDir::BACKWARD;
  const auto duty = static_cast<std::uint32_t>(4 * std::abs(speed));
  MockPlatform::instance().setMotor(platformPort(port), dir, duty);
}

void Motor::setVelocity(int velocity) {
  // -INT_MIN does not exist; its nearest value keeps the reversed direction.
  constexpr int kIntMin = std::numeric_limits<int>::min();
  constexpr int kIntMax = std::numeric_limits<int>::max();
  int command = velocity;
  // The reversal holds even at INT_MIN, where INT_MAX stands in for the missing negation, so the
  // slot reads FORWARD with duty 2147483647.
  if (inverted) command = velocity == kIntMin ? kIntMax : -velocity;
  MockPlatform::instance().setMotorVelocity(platformPort(port), command);
}

// The move commands and resetPositionCounter below do nothing, and isDone always reports
// completion.
void Motor::moveToPosition(int, int) {}

void Motor::moveRelative(int, int) {}

int Motor::getPosition() const {
  return MockPlatform::instance().getMotorPosition(platformPort(port));
}

int Motor::getBemf() const {
  return truncateToInt(MockPlatform::instance().getBemf(platformPort(port)));
}

bool Motor::isDone() const { return true; }

// brake and off send the same OFF with duty 0; only their log lines differ.
void Motor::brake() {
  MockPlatform::instance().setMotor(platformPort(port), MotorDir::OFF, 0);
  VORN_LOG_INFO("Mock Motor port={} brake", port);
}

void Motor::off() {
  MockPlatform::instance().setMotor(platformPort(port), MotorDir::OFF, 0);
  VORN_LOG_INFO("Mock Motor port={} off", port);
}

void Motor::resetPositionCounter() {}

const MotorCalibration& Motor::getCalibration() const { return calibration; }

// The check runs before the assignment, so a rejected calibration keeps the previous one.
void Motor::setCalibration(const MotorCalibration& c) {
  checkCalibration(c);
  calibration = c;
  VORN_LOG_INFO("Mock Motor port={} setCalibration ticks_to_rad={}", port,
                calibration.ticks_to_rad);
}

void Motor::disableAll() {
  MockPlatform& platform = MockPlatform::instance();
  // Switches off every platform slot, whether or not a Motor object owns it.
  for (std::uint8_t p = 0; p < MockPlatform::kMotorPorts; ++p)
    platform.setMotor(p, MotorDir::OFF, 0);
  VORN_LOG_INFO("Mock Motor disableAll executed");
}

void Motor::enableAll() { VORN_LOG_INFO("Mock Motor enableAll executed (no-op on mock)"); }

// Only obtains the platform instance; it sends no motor command.
void Motor::prepareFinalShutOff() { MockPlatform::instance(); }

void Motor::refuseLaterCommands() { MockPlatform::instance().refuseMotorCommands(); }

}  // namespace libvorn::hal::motor
