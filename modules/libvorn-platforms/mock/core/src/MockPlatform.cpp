// Device state of the mock board under its data mutex: motors, servos, analog and digital
// inputs, IMU values with their noise, and the motor model without a simulation.
#include "libvorn/mock/MockPlatform.hpp"

#include <algorithm>
#include <cmath>

#include "libvorn/sim/SimWorld.hpp"

namespace platform::mock::core {
// Always returns true; the lock is taken but nothing is initialized.
bool MockPlatform::init() {
  std::lock_guard lock(dataMutex);
  return true;
}

// --- motors -------------------------------------------------------------------------------

void MockPlatform::setMotor(std::uint8_t port, MotorDir dir, std::uint32_t duty) {
  // Out-of-range ports are dropped before any lock. The stored slot and the world are updated
  // under separate locks, in that order. The refusal check is repeated in the second stage, so a
  // command that passed the first cannot reach the world after a refusal.
  if (port >= kMotorPorts) return;
  const bool couldTurnOn = dir != MotorDir::OFF;
  int percent = 0;
  {
    std::lock_guard lock(dataMutex);
    if (couldTurnOn && motorCommandsRefused.load()) return;
    motors[port].dir = dir;
    motors[port].duty = duty;
    percent = motorCommandToSignedPercent(dir, duty);
  }
  std::lock_guard lock(simMutex);
  if (couldTurnOn && motorCommandsRefused.load()) return;
  if (simWorld) simWorld->setMotorCommand(port, percent);
}

// After refuseMotorCommands, every velocity is dropped, even 0, unlike setMotor, which still lets
// OFF through.
void MockPlatform::setMotorVelocity(std::uint8_t port, int velocity) {
  if (port >= kMotorPorts) return;
  {
    std::lock_guard lock(dataMutex);
    if (motorCommandsRefused.load()) return;
    MotorSlot& slot = motors[port];
    slot.dir = velocity > 0 ? MotorDir::FORWARD : velocity < 0 ? MotorDir::BACKWARD : MotorDir::OFF;
    // Through unsigned arithmetic, so INT_MIN has a magnitude too.
    const auto magnitude = static_cast<std::uint32_t>(velocity);
    // Velocity -7 casts to 4294967289, and 0U minus that is 7; INT_MIN yields 2147483648 without
    // signed overflow.
    slot.duty = velocity < 0 ? 0U - magnitude : magnitude;
  }
  std::lock_guard lock(simMutex);
  if (motorCommandsRefused.load()) return;
  if (simWorld) simWorld->setMotorVelocityCommand(port, velocity);
}

void MockPlatform::refuseMotorCommands() { motorCommandsRefused.store(true); }

// duty/4 truncates: duty 400 gives 100, 401 also gives 100, and BACKWARD 100 gives -25.
int MockPlatform::motorCommandToSignedPercent(MotorDir dir, std::uint32_t duty) const {
  const auto percent = static_cast<int>(duty / 4);
  switch (dir) {
    case MotorDir::FORWARD:
      return percent;
    case MotorDir::BACKWARD:
      return -percent;
    default:
      return 0;
  }
}

// The world's back-EMF is preferred; with no world, the stored value from updateMotorSimulation is
// used. The locks are never held together.
float MockPlatform::getBemf(std::uint8_t port) const {
  if (port >= kMotorPorts) return 0.0F;
  {
    std::lock_guard lock(simMutex);
    if (simWorld) return static_cast<float>(simWorld->motorBemf(port));
  }
  std::lock_guard lock(dataMutex);
  return motors[port].bemf;
}

// The world's tick count when attached; otherwise the float model position, rounded with ties away
// from zero, so -1.5 reads -2.
int MockPlatform::getMotorPosition(std::uint8_t port) const {
  if (port >= kMotorPorts) return 0;
  {
    std::lock_guard lock(simMutex);
    if (simWorld) return simWorld->motorPositionTicks(port);
  }
  std::lock_guard lock(dataMutex);
  return static_cast<int>(std::lround(motors[port].position));  // halves away from zero
}

MotorSlot MockPlatform::motorSlot(std::uint8_t port) const {
  if (port >= kMotorPorts) return {};
  std::lock_guard lock(dataMutex);
  return motors[port];
}

// --- servos, analog and digital inputs ----------------------------------------------------

void MockPlatform::setServo(std::uint8_t port, ServoMode mode, std::uint16_t position) {
  if (port >= kServoPorts) return;
  std::lock_guard lock(dataMutex);
  servos[port] = {mode, position};
}

// A bad port reads mode 0 and position 0, not the default slot's mode 1 and 1500.
ServoSlot MockPlatform::servoSlot(std::uint8_t port) const {
  if (port >= kServoPorts) return {ServoMode{0}, 0};
  std::lock_guard lock(dataMutex);
  return servos[port];
}

void MockPlatform::setAnalogValue(std::uint8_t port, std::uint16_t value) {
  if (port >= kAnalogPorts) return;
  std::lock_guard lock(dataMutex);
  analogValues[port] = std::min(value, kAnalogMax);
}

std::uint16_t MockPlatform::getAnalog(std::uint8_t port) const {
  if (port >= kAnalogPorts) return 0;
  {
    std::lock_guard lock(simMutex);
    // A read advances the world; the one instance is never const.
    const_cast<MockPlatform*>(this)->autoTickLocked();
    if (simWorld) {
      if (const auto reading = simWorld->readAnalog(port)) return *reading;
    }
  }
  std::lock_guard lock(dataMutex);
  // Ten noise samples' worth: standard deviation 0.1 counts.
  const float value = static_cast<float>(analogValues[port]) + 10.0F * noise(rng);
  if (value < 0.0F) return 0;
  if (value > static_cast<float>(kAnalogMax)) return kAnalogMax;
  return static_cast<std::uint16_t>(value);
}

void MockPlatform::setDigitalValue(std::uint8_t bit, bool value) {
  if (bit >= kDigitalBits) return;
  // The bit range is checked first, so 1U << bit stays below 0x10000; for example, bit 15 gives
  // 0x8000.
  const auto mask = static_cast<std::uint16_t>(1U << bit);
  std::lock_guard lock(dataMutex);
  digitalBits = static_cast<std::uint16_t>(value ? digitalBits | mask : digitalBits & ~mask);
}

bool MockPlatform::getDigital(std::uint8_t bit) const {
  if (bit >= kDigitalBits) return false;
  std::lock_guard lock(dataMutex);
  return ((digitalBits >> bit) & 1U) != 0;
}

std::uint16_t MockPlatform::getDigitalRaw() const {
  std::lock_guard lock(dataMutex);
  return digitalBits;
}

// --- IMU values ---------------------------------------------------------------------------

void MockPlatform::setIMUValues(float gyroX, float gyroY, float gyroZ, float accelX, float accelY,
                                float accelZ, float magX, float magY, float magZ) {
  std::lock_guard lock(dataMutex);
  imuValues = {gyroX, gyroY, gyroZ, accelX, accelY, accelZ, magX, magY, magZ};
}

float MockPlatform::noisyImuValue(float ImuValues::* field) const {
  std::lock_guard lock(dataMutex);
  return addNoise(imuValues.*field);
}

float MockPlatform::getGyroX() const { return noisyImuValue(&ImuValues::gyroX); }
float MockPlatform::getGyroY() const { return noisyImuValue(&ImuValues::gyroY); }
float MockPlatform::getAccelX() const { return noisyImuValue(&ImuValues::accelX); }
float MockPlatform::getAccelY() const { return noisyImuValue(&ImuValues::accelY); }
float MockPlatform::getAccelZ() const { return noisyImuValue(&ImuValues::accelZ); }
float MockPlatform::getMagX() const { return noisyImuValue(&ImuValues::magX); }
float MockPlatform::getMagY() const { return noisyImuValue(&ImuValues::magY); }
float MockPlatform::getMagZ() const { return noisyImuValue(&ImuValues::magZ); }

// Attached world: its yaw rate plus noise. No world: the stored gyroZ plus noise. simMutex is
// dropped before dataMutex is taken for the noise draw.
float MockPlatform::getGyroZ() const {
  bool simulated = false;
  float rate = 0.0F;
  {
    std::lock_guard lock(simMutex);
    const_cast<MockPlatform*>(this)->autoTickLocked();
    if (simWorld) {
      simulated = true;
      rate = simWorld->yawRate;
    }
  }
  std::lock_guard lock(dataMutex);
  return addNoise(simulated ? rate : imuValues.gyroZ);
}

// Draws from the shared generator, normal with standard deviation 0.01; callers hold dataMutex
// because the draw changes rng.
float MockPlatform::addNoise(float value) const { return value + noise(rng); }

// --- motor model without a simulation -----------------------------------------------------

void MockPlatform::updateMotorSimulation() {
  for (MotorSlot& slot : motors) {
    if (slot.dir == MotorDir::OFF) {
      slot.bemf = 0.0F;
      continue;
    }
    // Speed is duty/400: duty 100 FORWARD moves 0.025 ticks per call with back-EMF near 3. OFF
    // slots keep their position and read back-EMF 0.
    float speed = static_cast<float>(slot.duty) / 400.0F;
    if (slot.dir != MotorDir::FORWARD) speed = -speed;
    slot.position += 0.1F * speed;
    slot.bemf = 12.0F * speed + 0.5F * noise(rng);
  }
}

// Advances only the motor model under dataMutex; it never touches an attached world.
bool MockPlatform::update() {
  std::lock_guard lock(dataMutex);
  updateMotorSimulation();
  return true;
}

std::uint32_t MockPlatform::getLastUpdateUs() const {
  const auto age = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::system_clock::now() - createdAt);
  return static_cast<std::uint32_t>(age.count());
}

}  // namespace platform::mock::core
