#pragma once

// Interface of the inertial measurement unit and the turn-axis setting that travels with it.
#include <cstdint>

namespace libvorn::hal::imu {

// The gyro axis that serves as the robot's turn rate.
enum class TurnAxisMode : std::int32_t { world_z = 0, body_x = 1, body_y = 2, body_z = 3 };

struct TurnAxisConfig {
  TurnAxisMode mode = TurnAxisMode::world_z;
  float sign = 1.0F;  // +1 or -1
};

class IIMU {
 public:
  virtual ~IIMU() = default;

  // Fills three arrays of 3 floats (x, y, z).
  virtual void read(float* accel, float* gyro, float* mag) = 0;
  virtual void calibrate() = 0;
  virtual float getHeading() = 0;
  // Angular velocity x, y, z into 3 floats; the default reads all nine values.
  virtual void getAngularVelocity(float* out) {
    float accel[3];
    float gyro[3];
    float mag[3];
    read(accel, gyro, mag);
    out[0] = gyro[0];
    out[1] = gyro[1];
    out[2] = gyro[2];
  }
  virtual void getLinearAcceleration(float* out) = 0;
  virtual void getIntegratedVelocity(float* out) = 0;
  virtual void resetIntegratedVelocity() = 0;
  virtual bool waitForReady(int timeoutMs) = 0;

  // Written by the coprocessor odometry, read by drive control; implementations never look at it.
  TurnAxisConfig turnAxis{TurnAxisMode::world_z, 1.0F};
};

}  // namespace libvorn::hal::imu
