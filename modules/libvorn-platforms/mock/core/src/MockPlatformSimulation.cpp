// The mock board's lifetime and its simulation attachment under the simulation mutex: the
// attached world, its origin, explicit and automatic steps and their clock.
#include "libvorn/mock/MockPlatform.hpp"

#include <cmath>
#include <utility>

#include "libvorn/geometry/Angle.hpp"
#include "libvorn/geometry/RequireFinite.hpp"
#include "libvorn/map/MapCheck.hpp"
#include "libvorn/sim/ConfigCheck.hpp"
#include "libvorn/sim/PoseCheck.hpp"
#include "libvorn/sim/SimWorld.hpp"

namespace platform::mock::core {

using libvorn::map::WorldMap;
using libvorn::sim::Pose2D;
using libvorn::sim::RobotConfig;
using libvorn::sim::SimMotorMap;
using libvorn::sim::SimWorld;

namespace {

// Steady-clock seconds since the first call.
double defaultClock() {
  static const auto start = std::chrono::steady_clock::now();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::uint32_t steadyClockSeed() {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
  return static_cast<std::uint32_t>(ns.count());
}

}  // namespace

// The constructor and destructor live here because they install and clear the simulation clock.
MockPlatform::MockPlatform()
    : rng(steadyClockSeed()),
      createdAt(std::chrono::system_clock::now()),
      clockSource(defaultClock) {}

MockPlatform::~MockPlatform() {
  std::lock_guard lock(simMutex);
  clockSource = nullptr;
  simWorld.reset();
}

void MockPlatform::configureSim(const RobotConfig& config, const SimMotorMap& motorMap,
                                WorldMap map, const Pose2D& start) {
  // Refused before anything changes: the world attached before stays, where it was.
  libvorn::sim::requireFiniteConfig(config, motorMap);
  libvorn::map::requireFiniteMap(map);
  libvorn::sim::requireFinitePose(start, "start pose");
  auto world = std::make_unique<SimWorld>();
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

void MockPlatform::resetSimOrigin() {
  std::lock_guard lock(simMutex);
  if (simWorld) simOrigin = simWorld->pose;
}

float MockPlatform::simYawRate() const {
  std::lock_guard lock(simMutex);
  return simWorld ? simWorld->yawRate : 0.0F;
}

void MockPlatform::tickSim(float dt) {
  libvorn::geometry::requireFinite("dt", dt);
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

void MockPlatform::setClockSource(std::function<double()> clock) {
  std::lock_guard lock(simMutex);
  clockSource = clock ? std::move(clock) : std::function<double()>(defaultClock);
  lastTickTime = clockSource();
}

void MockPlatform::setAutoTickMaxStep(float maxStep) {
  std::lock_guard lock(simMutex);
  if (maxStep > 0.0F && std::isfinite(maxStep)) autoTickMaxStep = maxStep;
}

void MockPlatform::autoTickLocked() {
  if (!autoTickEnabled || !simWorld || !clockSource) return;
  const double now = clockSource();
  const double dt = now - lastTickTime;
  lastTickTime = now;
  if (!(dt > 0.0)) return;
  // One trigger, one step: time beyond the cap is dropped.
  simWorld->tick(dt > autoTickMaxStep ? autoTickMaxStep : static_cast<float>(dt));
}

void MockPlatform::autoTickIfEnabled() {
  std::lock_guard lock(simMutex);
  autoTickLocked();
}

}  // namespace platform::mock::core
