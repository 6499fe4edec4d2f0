#pragma once

// Interface of one DC motor with encoder and back-EMF.
#include "foundation/MotorCalibration.hpp"

namespace libvorn::hal::motor {

using libvorn::foundation::MotorCalibration;

class IMotor {
 public:
  virtual ~IMotor() = default;

  // Open-loop power in percent.
  virtual void setSpeed(int speed) = 0;
  // Closed-loop velocity in encoder ticks per 1/200 s.
  virtual void setVelocity(int velocity) = 0;
  virtual void moveToPosition(int, int) = 0;
  virtual void moveRelative(int, int) = 0;
  // Encoder position in ticks.
  virtual int getPosition() const = 0;
  virtual int getBemf() const = 0;
  virtual bool isDone() const = 0;
  virtual void brake() = 0;
  virtual void off() = 0;
  virtual void resetPositionCounter() = 0;
  virtual const MotorCalibration& getCalibration() const = 0;
  virtual void setCalibration(const MotorCalibration& calibration) = 0;
  virtual int getPort() const = 0;
  virtual bool isInverted() const = 0;
};

}  // namespace libvorn::hal::motor
