#pragma once
// One motor under velocity control in wheel units (rad/s).

#include <cstdint>

#include "libvorn/hal/IMotor.hpp"

namespace libvorn::drive {

class MotorAdapter {
 public:
  using IMotor = hal::motor::IMotor;

  // Does not own the motor; a null motor makes every operation a no-op.
  explicit MotorAdapter(IMotor* motor);

  // Low-pass wheel-velocity estimate from the encoder; the first call only takes a baseline. A
  // NaN or infinite dt counts as no time passed.
  void updateEncoderVelocity(double dt);
  double getVelocity() const;
  // Sends w_ref as ticks per 1/200 s, then updates the estimate. Never clamps, but saturates to
  // the int range. Throws std::invalid_argument for a NaN or infinite w_ref, sending nothing.
  void setVelocity(double w_ref, double dt, bool* saturated);
  void brake();
  void resetEncoderTracking();

  IMotor* motor();
  const IMotor* motor() const;

 private:
  IMotor* wheelMotor;
  double velocity = 0.0;  // rad/s
  std::int64_t lastTicks = 0;
  bool hasBaseline = false;
};

}  // namespace libvorn::drive
