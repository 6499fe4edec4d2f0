#pragma once

// The motor of the mock build: commands and readings go to the process-wide mock platform.
#include <mutex>
#include <set>

#include "libvorn/hal/IMotor.hpp"
#include "libvorn/hal/ProcessShared.hpp"

namespace libvorn::hal::detail {

// Ports of the motors that exist, to notice two motors on one port.
struct PortRegistry {
  std::mutex mutex;
  std::set<int> ports;
};

}  // namespace libvorn::hal::detail

namespace libvorn::hal::motor {

class Motor : public IMotor {
 public:
  // Ports 0 to 4; the platform has slots for 0 to 3 only, so port 4 is accepted but inert.
  // Throws std::invalid_argument for a bad calibration, then std::out_of_range for a bad port.
  Motor(int port, bool inverted, const MotorCalibration& calibration);
  // Brakes, then frees the port.
  ~Motor() override;

  Motor(const Motor&) = delete;
  Motor& operator=(const Motor&) = delete;

  void setSpeed(int speed) override;  // -100..100, else std::out_of_range
  void setVelocity(int velocity) override;
  void moveToPosition(int, int) override;
  void moveRelative(int, int) override;
  int getPosition() const override;
  int getBemf() const override;
  bool isDone() const override;
  void brake() override;
  void off() override;
  void resetPositionCounter() override;
  const MotorCalibration& getCalibration() const override;
  // Same checks and exceptions as the constructor; the old calibration stays on failure.
  void setCalibration(const MotorCalibration& calibration) override;
  int getPort() const override;
  bool isInverted() const override;

  // A port already in use only logs a warning.
  static void registerMotorPort(int port);
  static void unregisterMotorPort(int port);
  // Ports 0 to 3 off; the motor fail-safe's final shut-off.
  static void disableAll();
  static void enableAll();
  // For the motor fail-safe, from the build's motor unit: builds what the final shut-off goes
  // through, so that it is destroyed only after the fail-safe's exit work has run.
  static void prepareFinalShutOff();
  // For the motor fail-safe, just before the final shut-off: later motor commands are refused,
  // so a control loop still running on another thread cannot switch a motor back on.
  static void refuseLaterCommands();

  // One registry per process, shared by every module that carries the motor code.
  VORN_PROCESS_SHARED static inline detail::PortRegistry registry_;

 private:
  int port;
  bool inverted;
  MotorCalibration calibration;
};

}  // namespace libvorn::hal::motor
