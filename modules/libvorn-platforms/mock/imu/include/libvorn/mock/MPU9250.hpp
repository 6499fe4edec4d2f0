#pragma once

// The IMU of the mock build: the mock platform's IMU values, each with its noise.
#include "libvorn/hal/IIMU.hpp"

namespace libvorn::hal::imu {

class IMU : public IIMU {
 public:
  // Only the first of several live IMUs initialises the platform; the others log a warning.
  IMU();
  // Clears the one-instance flag, whichever IMU goes.
  ~IMU() override;

  IMU(const IMU&) = delete;
  IMU& operator=(const IMU&) = delete;

  // Throws std::runtime_error, writing nothing, when an output pointer is null.
  void read(float* accel, float* gyro, float* mag) override;
  void calibrate() override;
  float getHeading() override;
  void getAngularVelocity(float* out) override;
  void getLinearAcceleration(float* out) override;
  void getIntegratedVelocity(float* out) override;
  void resetIntegratedVelocity() override;
  bool waitForReady(int timeoutMs) override;

  // Each deliverable carrying this code keeps its own flag: defined in the source, not shared.
  static bool imuInstanceCreated;
};

}  // namespace libvorn::hal::imu
