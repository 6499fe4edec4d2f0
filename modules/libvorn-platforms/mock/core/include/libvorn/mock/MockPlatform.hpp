#pragma once

// The process-wide stand-in for the robot's controller board, optionally driving a simulated world.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <utility>

#include "libvorn/hal/ProcessShared.hpp"
#include "libvorn/map/WorldMap.hpp"
#include "libvorn/sim/SimRecords.hpp"

namespace libvorn::sim {
class SimWorld;
}

namespace platform::mock::core {

enum class MotorDir : std::uint8_t { OFF = 0, BACKWARD = 1, FORWARD = 2 };

// Stored and handed back, never interpreted.
enum class ServoMode : std::uint8_t {};

struct MotorSlot {
  MotorDir dir = MotorDir::OFF;
  std::uint32_t duty = 0;  // 0..400 from a speed command, |velocity| from a velocity command
  float position = 0.0F;  // encoder ticks
  float bemf = 0.0F;
};

struct ServoSlot {
  ServoMode mode = ServoMode{1};
  std::uint16_t position = 1500;
};

struct ImuValues {
  float gyroX = 0.0F;
  float gyroY = 0.0F;
  float gyroZ = 0.0F;
  float accelX = 0.0F;
  float accelY = 0.0F;
  float accelZ = 9.81F;
  float magX = 0.0F;
  float magY = 0.0F;
  float magZ = 1.0F;
};

class VORN_PROCESS_SHARED MockPlatform {
 public:
  static constexpr std::uint8_t kMotorPorts = 4;
  static constexpr std::uint8_t kServoPorts = 4;
  static constexpr std::uint8_t kAnalogPorts = 6;
  static constexpr std::uint8_t kDigitalBits = 16;
  static constexpr std::uint16_t kAnalogMax = 1023;

  // Built on first use, once per process whichever module asks first (see ProcessShared.hpp).
  static MockPlatform& instance() {
    static MockPlatform platform;
    return platform;
  }

  MockPlatform(const MockPlatform&) = delete;
  MockPlatform& operator=(const MockPlatform&) = delete;

  bool init();

  // Motors; ports of 4 or more are ignored and read as 0.
  void setMotor(std::uint8_t port, MotorDir dir, std::uint32_t duty);
  void setMotorVelocity(std::uint8_t port, int velocity);
  // For good: later commands that could turn a motor on (any direction but OFF, any velocity)
  // are dropped silently, so the off that follows stays the last command.
  void refuseMotorCommands();
  int motorCommandToSignedPercent(MotorDir dir, std::uint32_t duty) const;
  float getBemf(std::uint8_t port) const;
  int getMotorPosition(std::uint8_t port) const;
  // Copy of a slot, for outside callers; a zero slot for a port of 4 or more.
  MotorSlot motorSlot(std::uint8_t port) const;

  // Servos, analog and digital inputs; bad ports and bits are ignored and read as 0.
  void setServo(std::uint8_t port, ServoMode mode, std::uint16_t position);
  // Copy of a slot, for outside callers; a zero slot for a port of 4 or more.
  ServoSlot servoSlot(std::uint8_t port) const;
  void setAnalogValue(std::uint8_t port, std::uint16_t value);
  std::uint16_t getAnalog(std::uint8_t port) const;
  void setDigitalValue(std::uint8_t bit, bool value);
  bool getDigital(std::uint8_t bit) const;
  std::uint16_t getDigitalRaw() const;

  // IMU values; every read carries its own noise sample.
  void setIMUValues(float gyroX, float gyroY, float gyroZ, float accelX, float accelY, float accelZ,
                    float magX, float magY, float magZ);
  float getGyroX() const;
  float getGyroY() const;
  float getGyroZ() const;
  float getAccelX() const;
  float getAccelY() const;
  float getAccelZ() const;
  float getMagX() const;
  float getMagY() const;
  float getMagZ() const;

  // The caller holds dataMutex.
  float addNoise(float value) const;

  // Motor model without a simulation; the caller of updateMotorSimulation holds dataMutex.
  void updateMotorSimulation();
  bool update();

  // Microseconds since the platform was built, wrapping at 32 bits.
  std::uint32_t getLastUpdateUs() const;

  // Simulation attachment: every operation holds simMutex, except sim() and autoTickLocked().
  // A NaN or infinite number in the robot, the motor model, the map or the start pose throws
  // std::invalid_argument; nothing changes.
  void configureSim(const libvorn::sim::RobotConfig& config,
                    const libvorn::sim::SimMotorMap& motorMap, libvorn::map::WorldMap map,
                    const libvorn::sim::Pose2D& start);
  void detachSim();
  bool hasSim() const;
  // Unlocked: valid until the next configureSim or detachSim, and only while no other thread
  // uses the simulation.
  libvorn::sim::SimWorld* sim();
  // Locked access for outside callers: fn(SimWorld*) runs under simMutex, with null when no
  // world is attached.
  template <typename Fn>
  decltype(auto) withSimLocked(Fn&& fn) {
    std::lock_guard lock(simMutex);
    return std::forward<Fn>(fn)(simWorld.get());
  }
  libvorn::sim::Pose2D simPose() const;
  // The world's pose in the frame of simOrigin (x along the origin heading, y to its left).
  libvorn::sim::Pose2D simRelativePose() const;
  void resetSimOrigin();
  float simYawRate() const;
  // A NaN or infinite dt throws std::invalid_argument, with or without a world.
  void tickSim(float dt);
  void setAutoTickEnabled(bool enabled);
  bool isAutoTickEnabled() const;
  // An empty function installs the default steady clock. The clock runs under simMutex and must
  // not call back into the platform.
  void setClockSource(std::function<double()> clock);
  // Only finite values greater than 0 are taken: an infinite cap would let one auto-tick
  // take a step of any length.
  void setAutoTickMaxStep(float maxStep);
  // The caller holds simMutex.
  void autoTickLocked();
  void autoTickIfEnabled();

 private:
  MockPlatform();
  ~MockPlatform();

  // A stored IMU value plus one noise sample, under dataMutex.
  float noisyImuValue(float ImuValues::* field) const;

  mutable std::mutex dataMutex;
  std::array<MotorSlot, kMotorPorts> motors{};
  std::array<ServoSlot, kServoPorts> servos{};
  std::array<std::uint16_t, kAnalogPorts> analogValues{512, 512, 512, 512, 512, 512};
  std::uint16_t digitalBits = 0;
  mutable std::mt19937 rng;
  mutable std::normal_distribution<float> noise{0.0F, 0.01F};
  ImuValues imuValues{};
  std::chrono::system_clock::time_point createdAt;

  mutable std::mutex simMutex;
  std::unique_ptr<libvorn::sim::SimWorld> simWorld;
  libvorn::sim::Pose2D simOrigin{};
  bool autoTickEnabled = false;
  std::function<double()> clockSource;
  double lastTickTime = 0.0;
  float autoTickMaxStep = 0.05F;

  // Read inside both stages of a motor command, so a command racing the refusal cannot land after
  // the off that follows it.
  std::atomic<bool> motorCommandsRefused{false};
};

}  // namespace platform::mock::core
