// The mock IMU, named after the nine-axis MPU9250 it stands in for.
// Its quoted texts (docstrings, messages, log lines) are the system's own: fixed, and tested.
#include "libvorn/mock/MPU9250.hpp"

#include <stdexcept>

#include "libvorn/log/log.hpp"
#include "libvorn/mock/MockPlatform.hpp"

namespace libvorn::hal::imu {
namespace {

using platform::mock::core::MockPlatform;

// Shared by the two outputs that the mock never computes. The null check throws before any write,
// so a null pointer leaves every buffer unchanged.
void fillZero(float* out, const char* message) {
  if (out == nullptr) throw std::runtime_error(message);
  out[0] = out[1] = out[2] = 0.0F;
}

}  // namespace

bool IMU::imuInstanceCreated = false;

IMU::IMU() {
  turnAxis = {TurnAxisMode::world_z, 1.0F};
  // Only a construction that finds the flag clear initialises the platform. The destructor clears
  // the flag unconditionally, so an IMU made after one of two live IMUs is destroyed initialises
  // again, and logs no warning.
  if (!imuInstanceCreated) {
    imuInstanceCreated = true;
    MockPlatform::instance().init();
  } else {
    VORN_LOG_WARN("IMU is already initialized!");
  }
}

IMU::~IMU() { imuInstanceCreated = false; }

// All three pointers are checked before the first write, so a null in any position leaves the
// other two arrays untouched. Each getter returns the platform value with fresh noise, so two
// reads in a row differ.
void IMU::read(float* accel, float* gyro, float* mag) {
  if (accel == nullptr || gyro == nullptr || mag == nullptr)
    throw std::runtime_error("IMU read failed! One or more output pointers are null.");
  const MockPlatform& platform = MockPlatform::instance();
  accel[0] = platform.getAccelX();
  accel[1] = platform.getAccelY();
  accel[2] = platform.getAccelZ();
  gyro[0] = platform.getGyroX();
  gyro[1] = platform.getGyroY();
  gyro[2] = platform.getGyroZ();
  mag[0] = platform.getMagX();
  mag[1] = platform.getMagY();
  mag[2] = platform.getMagZ();
}

void IMU::calibrate() { VORN_LOG_INFO("[IMU Mock] Calibration complete (simulated)."); }

// The heading is constant at zero. waitForReady below reports ready for any timeout, including
// zero and negative values.
float IMU::getHeading() { return 0.0F; }

// Fetches only the three gyro values, not the accelerometer or magnetometer.
void IMU::getAngularVelocity(float* out) {
  if (out == nullptr)
    throw std::runtime_error("IMU getAngularVelocity failed! Output pointer is null.");
  const MockPlatform& platform = MockPlatform::instance();
  out[0] = platform.getGyroX();
  out[1] = platform.getGyroY();
  out[2] = platform.getGyroZ();
}

void IMU::getLinearAcceleration(float* out) {
  fillZero(out, "IMU getLinearAcceleration failed! Output pointer is null.");
}

void IMU::getIntegratedVelocity(float* out) {
  fillZero(out, "IMU getIntegratedVelocity failed! Output pointer is null.");
}

void IMU::resetIntegratedVelocity() {}

bool IMU::waitForReady(int) { return true; }

}  // namespace libvorn::hal::imu
