// Device state, measurement noise, the motor model and the simulation attachment of the mock board.
#include "MockPlatform.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "libvorn/sim/PoseCheck.hpp"
#include "libvorn/sim/SimWorld.hpp"
#include "libvorn/geometry/Angle.hpp"

namespace platform::mock::core {
namespace {

// Steady-clock seconds since the first call.
double defaultClock() {
  // Set on the first call only, so the first reading is 0 and later ones count up from it.
  static const auto start = std::chrono::steady_clock::now();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Keeps only the low 32 bits of the nanosecond count, so each run draws different noise.
std::uint32_t steadyClockSeed() {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
  return static_cast<std::uint32_t>(ns.count());
}

}  // namespace

// The default clock is installed for auto-ticking, but auto-ticking stays off until
// setAutoTickEnabled(true).
MockPlatform::MockPlatform()
    : rng(steadyClockSeed()), createdAt(std::chrono::system_clock::now()), clockSource(defaultClock) {}

// With clockSource cleared under simMutex, any later autoTickLocked returns at once. The world is
// released while no other simulation operation can hold the lock.
MockPlatform::~MockPlatform() {
  std::lock_guard lock(simMutex);
  clockSource = nullptr;
  simWorld.reset();
}

// Always succeeds; it takes dataMutex but sets nothing up.
bool MockPlatform::init() {
  std::lock_guard lock(dataMutex);
  return true;
}

// --- motors -------------------------------------------------------------------------------

void MockPlatform::setMotor(std::uint8_t port, MotorDir dir, std::uint32_t duty) {
  // A command goes in two stages: the stored slot under dataMutex, then the world under simMutex,
  // never holding both locks. The refusal is checked in each stage, so a refusal landing between
  // them still keeps the command from the world. An OFF command always passes.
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

// Once motor commands are refused, every velocity command is dropped, including 0.
void MockPlatform::setMotorVelocity(std::uint8_t port, int velocity) {
  if (port >= kMotorPorts) return;
  {
    std::lock_guard lock(dataMutex);
    if (motorCommandsRefused.load()) return;
    MotorSlot& slot = motors[port];
    slot.dir = velocity > 0 ? MotorDir::FORWARD : velocity < 0 ? MotorDir::BACKWARD : MotorDir::OFF;
    // Through unsigned arithmetic, so INT_MIN has a magnitude too.
    const auto magnitude = static_cast<std::uint32_t>(velocity);
    // For velocity -5 the cast gives 4294967291, and 0U minus it gives 5. For INT_MIN, both the
    // cast and the negation give 2147483648.
    slot.duty = velocity < 0 ? 0U - magnitude : magnitude;
  }
  std::lock_guard lock(simMutex);
  if (motorCommandsRefused.load()) return;
  if (simWorld) simWorld->setMotorVelocityCommand(port, velocity);
}

// A one-way latch: no platform method sets it back to false.
void MockPlatform::refuseMotorCommands() { motorCommandsRefused.store(true); }

// Integer division maps duty 0..400 to 0..100 percent. FORWARD 400 gives 100, BACKWARD 200 gives
// -50, and duty 3 rounds down to 0. OFF or any other direction gives 0.
int MockPlatform::motorCommandToSignedPercent(MotorDir dir, std::uint32_t duty) const {
  const auto percent = static_cast<int>(duty / 4);
  switch (dir) {
    case MotorDir::FORWARD: return percent;
    case MotorDir::BACKWARD: return -percent;
    default: return 0;
  }
}

// With a world attached, its back-EMF wins; otherwise this returns the value last written by
// updateMotorSimulation. The two locks are taken one after the other.
float MockPlatform::getBemf(std::uint8_t port) const {
  if (port >= kMotorPorts) return 0.0F;
  {
    std::lock_guard lock(simMutex);
    if (simWorld) return static_cast<float>(simWorld->motorBemf(port));
  }
  std::lock_guard lock(dataMutex);
  return motors[port].bemf;
}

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
  // A bad port yields a default slot: OFF, with zero duty, position and back-EMF.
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

ServoSlot MockPlatform::servoSlot(std::uint8_t port) const {
  // Unlike a default ServoSlot (mode 1, position 1500), a bad port reads mode 0 and position 0.
  if (port >= kServoPorts) return {ServoMode{0}, 0};
  std::lock_guard lock(dataMutex);
  return servos[port];
}

void MockPlatform::setAnalogValue(std::uint8_t port, std::uint16_t value) {
  if (port >= kAnalogPorts) return;
  std::lock_guard lock(dataMutex);
  // Stored values are capped, so 2000 is kept as 1023.
  analogValues[port] = std::min(value, kAnalogMax);
}

// The world is auto-ticked and asked first. Only a port it gives no reading for falls back to the
// stored value with noise, clamped to 0..1023 and truncated, so 511.97 reads 511.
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
  // Bit 3 gives mask 0x0008; bits of 16 or more have already returned, so the mask fits in 16
  // bits.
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

// A pointer to member picks the field, so every single-axis getter shares this one locked path.
float MockPlatform::noisyImuValue(float ImuValues::*field) const {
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

// A world's yaw rate replaces the stored gyroZ. simMutex is released before dataMutex is taken,
// because the noise draw needs dataMutex.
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

// rng and noise are mutable and shared by every read, which is why the caller must hold dataMutex.
float MockPlatform::addNoise(float value) const { return value + noise(rng); }

// --- motor model without a simulation -----------------------------------------------------

void MockPlatform::updateMotorSimulation() {
  for (MotorSlot& slot : motors) {
    if (slot.dir == MotorDir::OFF) {
      slot.bemf = 0.0F;
      continue;
    }
    // Duty 400 gives speed 1.0: position grows 0.1 ticks per update and back-EMF reads about 12.
    // BACKWARD duty 200 gives -0.05 ticks and about -6. A velocity command stores |velocity| as
    // duty, so 800 gives speed 2.0.
    float speed = static_cast<float>(slot.duty) / 400.0F;
    if (slot.dir != MotorDir::FORWARD) speed = -speed;
    slot.position += 0.1F * speed;
    slot.bemf = 12.0F * speed + 0.5F * noise(rng);
  }
}

// Steps only the simulation-free motor model; an attached world is advanced by tickSim or
// auto-tick, never by this call.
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

// --- simulation attachment ----------------------------------------------------------------

void MockPlatform::configureSim(const RobotConfig& config, const SimMotorMap& motorMap,
                                WorldMap map, const Pose2D& start) {
  // Refused before anything changes: the world attached before stays, where it was.
  libvorn::sim::requireFinitePose(start, "start pose");
  auto world = std::make_unique<SimWorld>();
  // Declared before the lock guard, so the old world is destroyed after simMutex is released.
  std::unique_ptr<SimWorld> previous;
  std::lock_guard lock(simMutex);
  // The old world goes only after the new one has taken its place (at the end of this scope).
  previous = std::exchange(simWorld, std::move(world));
  simWorld->configure(config, motorMap);
  simWorld->setMap(std::move(map));
  simWorld->setPose(start);
  simOrigin = start;
}

void MockPlatform::detachSim() {
  // Declared ahead of the lock, so the detached world is destroyed once simMutex is free.
  std::unique_ptr<SimWorld> previous;
  std::lock_guard lock(simMutex);
  previous = std::move(simWorld);
}

bool MockPlatform::hasSim() const {
  std::lock_guard lock(simMutex);
  return simWorld != nullptr;
}

SimWorld* MockPlatform::sim() { return simWorld.get(); }

Pose2D MockPlatform::simPose() const {
  std::lock_guard lock(simMutex);
  return simWorld ? simWorld->pose : Pose2D{};
}

// Example: origin (1, 0) facing pi/2 and pose (1, 2). Then dx is 0, dy is 2, c is 0 and s is 1, so
// the result is x 2, y 0: two meters straight ahead along the origin heading.
Pose2D MockPlatform::simRelativePose() const {
  std::lock_guard lock(simMutex);
  if (!simWorld) return {};
  const Pose2D& p = simWorld->pose;
  const Pose2D& o = simOrigin;
  const float dx = p.x - o.x;
  const float dy = p.y - o.y;
  const float c = std::cos(o.theta);
  const float s = std::sin(o.theta);
  // The simulator's wrap: whole turns one at a time, yet it also ends for far-out differences,
  // which a plain loop would never bring into range while holding simMutex.
  return {dx * c + dy * s, -dx * s + dy * c, libvorn::geometry::wrapAngleClosed(p.theta - o.theta)};
}

// Without a world, the old origin is kept.
void MockPlatform::resetSimOrigin() {
  std::lock_guard lock(simMutex);
  if (simWorld) simOrigin = simWorld->pose;
}

float MockPlatform::simYawRate() const {
  std::lock_guard lock(simMutex);
  return simWorld ? simWorld->yawRate : 0.0F;
}

// Steps the world by exactly dt, with no cap, and leaves lastTickTime untouched.
void MockPlatform::tickSim(float dt) {
  std::lock_guard lock(simMutex);
  if (simWorld) simWorld->tick(dt);
}

void MockPlatform::setAutoTickEnabled(bool enabled) {
  std::lock_guard lock(simMutex);
  autoTickEnabled = enabled;
  // Re-arm, so switching on never catches up on the time before.
  lastTickTime = clockSource ? clockSource() : 0.0;
}

bool MockPlatform::isAutoTickEnabled() const {
  std::lock_guard lock(simMutex);
  return autoTickEnabled;
}

// Re-arming from the new clock keeps the first auto-tick from spanning the gap between two
// unrelated clocks.
void MockPlatform::setClockSource(std::function<double()> clock) {
  std::lock_guard lock(simMutex);
  clockSource = clock ? std::move(clock) : std::function<double()>(defaultClock);
  lastTickTime = clockSource();
}

void MockPlatform::setAutoTickMaxStep(float maxStep) {
  std::lock_guard lock(simMutex);
  if (maxStep > 0.0F) autoTickMaxStep = maxStep;  // false for NaN too
}

// lastTickTime moves before the dt check, so a clock that steps back only re-arms. With cap 0.05,
// dt 0.02 ticks 0.02, while dt 0.2 ticks 0.05 and loses the other 0.15.
void MockPlatform::autoTickLocked() {
  if (!autoTickEnabled || !simWorld || !clockSource) return;
  const double now = clockSource();
  const double dt = now - lastTickTime;
  lastTickTime = now;
  if (!(dt > 0.0)) return;
  // One trigger, one step: time beyond the cap is dropped.
  simWorld->tick(dt > autoTickMaxStep ? autoTickMaxStep : static_cast<float>(dt));
}

// For callers that do not hold simMutex; getAnalog and getGyroZ call autoTickLocked directly
// because they already hold it.
void MockPlatform::autoTickIfEnabled() {
  std::lock_guard lock(simMutex);
  autoTickLocked();
}

}  // namespace platform::mock::core
