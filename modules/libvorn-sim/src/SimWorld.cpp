// The simulated robot: motor model, chassis kinematics, pose integration and sensors.
#include "libvorn/sim/SimWorld.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "WheelResponse.hpp"
#include "libvorn/geometry/Angle.hpp"
#include "libvorn/geometry/RequireFinite.hpp"
#include "libvorn/map/MapCheck.hpp"
#include "libvorn/sim/ConfigCheck.hpp"
#include "libvorn/sim/PoseCheck.hpp"

namespace libvorn::sim {

namespace {

// Floor for track width and wheel base, which divide the yaw rate: a zero, negative or NaN length
// becomes 0.1 mm.
constexpr float kLeastLengthM = 0.0001F;  // track and wheel base
constexpr float kLeastTickRad = 0.000000001F;  // keeps encoder and back-EMF divisions finite

// least unless value is greater; not-a-number gives least.
float atLeast(float value, float least) { return value > least ? value : least; }

// Nearest integer, halves away from zero, saturated to the int32 range; not-a-number reads 0.
std::int32_t roundToInt32(float value) {
  if (std::isnan(value)) return 0;
  // 2^31 is the first float past INT32_MAX; every float below it rounds to at most 2147483520, so
  // lround stays in range.
  if (value >= 2147483648.0F) return std::numeric_limits<std::int32_t>::max();
  if (value <= -2147483648.0F) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(std::lround(value));
}

// The raw value of the analog distance sensor at d cm, with nothing in range at maxRangeCm.
std::uint16_t distanceReading(float d, float maxRangeCm) {
  // Checked first; a NaN d fails every test, takes the curve branch and reads 0.
  if (d >= maxRangeCm) return 275;
  if (d >= 45.0F) return 188;
  float v = 0.0F;
  // Rises to 727 at 3 cm (242.5 × 3 = 727.5, truncated) and holds there up to 10 cm.
  if (d <= 3.0F) {
    v = 242.5F * d;
  } else if (d <= 10.0F) {
    return 727;
  } else {
    // Falls from 634 just past 10 cm (c = −0.7782) to 199 just under 45 cm (c ≈ 0.7754).
    const float c = 0.0444F * d - 1.2222F;
    v = 180.9F * (c * c) + (307.75F - 279.3F * c);
  }
  if (!(v >= 0.0F)) return 0;  // not-a-number reads 0 as well
  if (v > 1023.0F) return 1023;
  return static_cast<std::uint16_t>(v);
}

}  // namespace

// A fixed seed, so the back-EMF noise sequence repeats between runs.
SimWorld::SimWorld() : rng(42), bemfNoise(0.0F, 1.0F) {}

void SimWorld::configure(const RobotConfig& config, const SimMotorMap& motors) {
  // Checked before anything is assigned, so a throw leaves the old model; pose, trajectory, map
  // and sensors are kept.
  requireFiniteConfig(config, motors);
  robotConfig = config;
  motorMap = motors;
  // Port targets were scaled by the old motor model; zeroing them with the wheel state makes the
  // next tick start at rest.
  portTargetOmega.fill(0.0F);
  wheelOmega.fill(0.0F);
  wheelAngle.fill(0.0F);
  yawRate = 0.0F;
}

void SimWorld::setMap(map::WorldMap newMap) {
  map::requireFiniteMap(newMap);
  worldMap = std::move(newMap);
  // Forces a rebuild even if the new map has the same bytes.
  wallCache.built = false;
}

const SimWorld::WallCache& SimWorld::collisionWalls() const {
  // Bytewise equality: equal bytes give equal edges; a difference in padding only costs a
  // rebuild.
  const auto sameBytes = [](const auto& a, const auto& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
  };
  const std::vector<map::MapSegment>& segs = worldMap.segments;
  // The cache is current only while width, height and every segment byte match the copy taken at
  // the last build.
  const bool current = wallCache.built && sameBytes(wallCache.widthCm, worldMap.widthCm) &&
                       sameBytes(wallCache.heightCm, worldMap.heightCm) &&
                       wallCache.segments.size() == segs.size() &&
                       (segs.empty() || std::memcmp(wallCache.segments.data(), segs.data(),
                                                    segs.size() * sizeof segs[0]) == 0);
  if (!current) {
    wallCache.widthCm = worldMap.widthCm;
    wallCache.heightCm = worldMap.heightCm;
    wallCache.segments = segs;
    // edges feed ray casting and the emptiness test in moveTowards; prepared drops those too short
    // to have a direction.
    wallCache.edges = collision::buildCollisionWalls(worldMap);
    wallCache.prepared = collision::prepareEdges(wallCache.edges);
    wallCache.built = true;
  }
  return wallCache;
}

void SimWorld::setPose(const Pose2D& newPose) {
  // Checked first so a throw changes nothing; wheel speeds are kept, so the robot drives on from
  // here.
  requireFinitePose(newPose, "pose");
  pose = newPose;
  trajectory.clear();
  trajectory.push_back(newPose);
}

void SimWorld::setMotorCommand(std::uint8_t port, std::int32_t percent) {
  if (port > 3) return;
  // 50 % with maxWheelSpeed 30 gives 15 rad/s; 250 % clamps to 100 % and gives 30 rad/s.
  const std::int32_t clamped = std::clamp<std::int32_t>(percent, -100, 100);
  portTargetOmega[port] = static_cast<float>(clamped) / 100.0F * motorMap.maxWheelSpeed;
}

void SimWorld::setMotorVelocityCommand(std::uint8_t port, std::int32_t ticksPerSample) {
  if (port > 3) return;
  // 10 ticks per sample × 0.0043633 rad × 200 Hz ≈ 8.73 rad/s.
  portTargetOmega[port] =
      static_cast<float>(ticksPerSample) * motorMap.ticksToRad * motorMap.sampleRateHz;
}

std::size_t SimWorld::activeWheelCount() const { return motorMap.wheelLayout == 1 ? 4 : 2; }

std::size_t SimWorld::portToWheelIndex(std::uint8_t port) const {
  if (motorMap.wheelLayout == 1) {
    // The first match wins, so a port shared by two wheels reads from the lower-numbered one.
    for (std::size_t i = 0; i < motorMap.wheelPorts.size(); ++i)
      if (motorMap.wheelPorts[i] == port) return i;
    return kNoWheel;
  }
  // Left is tested first, so equal ports leave the right wheel unreadable.
  if (port == motorMap.leftPort) return 0;
  if (port == motorMap.rightPort) return 1;
  return kNoWheel;
}

std::uint8_t SimWorld::wheelPort(std::size_t wheel) const {
  if (motorMap.wheelLayout == 1) return wheel < 4 ? motorMap.wheelPorts[wheel] : 0;
  return wheel == 0 ? motorMap.leftPort : motorMap.rightPort;
}

bool SimWorld::wheelInverted(std::size_t wheel) const {
  if (motorMap.wheelLayout == 1) return wheel < 4 && motorMap.wheelInverted[wheel];
  return wheel == 0 ? motorMap.leftInverted : motorMap.rightInverted;
}

float SimWorld::targetOmega(std::size_t wheel) const {
  const std::uint8_t port = wheelPort(wheel);
  // A configured port above 3 has no target slot, so that wheel is commanded to stop.
  if (port > 3) return 0.0F;
  const float target = portTargetOmega[port];
  // Only the command is negated; angle and speed, and so the readings, stay in the wheel's own
  // sense.
  return wheelInverted(wheel) ? -target : target;
}

std::int32_t SimWorld::motorPositionTicks(std::uint8_t port) const {
  const std::size_t wheel = portToWheelIndex(port);
  // This also catches kNoWheel. 2π rad with the default ticksToRad reads 1440 ticks.
  if (wheel >= activeWheelCount()) return 0;
  return roundToInt32(wheelAngle[wheel] / atLeast(motorMap.ticksToRad, kLeastTickRad));
}

std::int32_t SimWorld::motorBemf(std::uint8_t port) {
  const std::size_t wheel = portToWheelIndex(port);
  if (wheel >= activeWheelCount()) return 0;
  // Ticks per sample period: 8.73 rad/s ÷ (0.0043633 × 200) ≈ 10.
  const float k = atLeast(motorMap.ticksToRad * motorMap.sampleRateHz, kLeastTickRad);
  float v = wheelOmega[wheel] / k;
  // With the noise off the generator never advances, so readings repeat exactly.
  if (motorMap.bemfNoiseStd > 0.0F) v += motorMap.bemfNoiseStd * bemfNoise(rng);
  return roundToInt32(v);
}

void SimWorld::tick(float dt) {
  // A NaN or infinite step would leave every wheel and the pose NaN for good.
  geometry::requireFinite("dt", dt);
  // This comes after the finiteness check: a negative step returns, a NaN one throws.
  if (dt <= 0.0F) return;
  // Nothing changes until all three results pass the check below.
  const Wheels wheels = steppedWheels(dt);
  const BodyVelocity velocity = chassisVelocity(wheels.omega);
  const Pose2D target = targetPose(velocity, dt);
  // A finite but huge step (or motor model) can still carry the robot beyond single
  // precision; such a step is refused whole.
  const auto finite = [](float v) { return std::isfinite(v); };
  if (!std::ranges::all_of(wheels.omega, finite) || !std::ranges::all_of(wheels.angle, finite) ||
      !finite(target.x) || !finite(target.y) || !finite(target.theta)) {
    throw std::invalid_argument(
        "dt is too long a step: the simulated robot would leave single precision");
  }
  wheelOmega = wheels.omega;
  wheelAngle = wheels.angle;
  // The rate the wheels give, even when a wall stops the turn in moveTowards.
  yawRate = velocity.wz;
  moveTowards(target);
}

SimWorld::Wheels SimWorld::steppedWheels(float dt) const {
  const WheelResponse response(motorMap, dt);
  Wheels next{wheelOmega, wheelAngle};
  // Inactive slots keep their values; the angle advances by the new speed.
  for (std::size_t i = 0; i < activeWheelCount(); ++i) {
    const float omega = response.nextOmega(wheelOmega[i], targetOmega(i));
    next.omega[i] = omega;
    next.angle[i] += omega * dt;
  }
  return next;
}

SimWorld::BodyVelocity SimWorld::chassisVelocity(const std::array<float, 4>& wheelSpeeds) const {
  const float r = robotConfig.wheelRadiusM;
  const float track = atLeast(robotConfig.trackWidthM, kLeastLengthM);
  const std::array<float, 4>& w = wheelSpeeds;
  if (activeWheelCount() == 4) {
    const float base = atLeast(robotConfig.wheelBaseM, kLeastLengthM);
    // Equal speeds go straight; wheels 0 and 3 against 1 and 2 move sideways; left against right
    // turns.
    return BodyVelocity{r * (w[0] + w[1] + w[2] + w[3]) / 4.0F,
                        r * (w[0] - w[1] - w[2] + w[3]) / 4.0F,
                        r * (-w[0] + w[1] - w[2] + w[3]) / (2.0F * (base + track))};
  }
  // With r 0.03 m, left 10 and right 20 rad/s give 0.45 m/s forward and 0.03 × 10 ÷ 0.15 = 2 rad/s
  // yaw.
  return BodyVelocity{r * (w[0] + w[1]) / 2.0F, 0.0F, r * (w[1] - w[0]) / track};
}

Pose2D SimWorld::targetPose(const BodyVelocity& velocity, float dt) const {
  // Explicit Euler with the heading at the start of the tick.
  const float dx = 100.0F * velocity.vx * dt;
  const float dy = 100.0F * velocity.vy * dt;
  const float c = std::cos(pose.theta);
  const float s = std::sin(pose.theta);
  return {pose.x + dx * c - dy * s, pose.y + dx * s + dy * c,
          geometry::wrapAngleClosed(pose.theta + velocity.wz * dt)};
}

void SimWorld::moveTowards(const Pose2D& target) {
  const WallCache& walls = collisionWalls();
  // With no edges, not even a border, the target is taken as is.
  if (walls.edges.empty()) {
    pose = target;
  } else {
    // Sub-steps of at most 1 cm and 5°, at most 4000 of them, so one tick moves at most 40 m
    // straight, and reaching the limit logs to stderr.
    const std::vector<Pose2D> path =
        collision::simulateSegment(pose, target, robotConfig, walls.prepared);
    if (!path.empty()) pose = path.back();
  }
  trajectory.push_back(pose);
}

void SimWorld::attachLineSensor(std::uint8_t port, float forwardCm, float strafeCm,
                                std::string name) {
  // Replaces any sensor already on this port.
  sensors.insert_or_assign(
      port, SensorEntry{SensorKind::LINE, SensorMount{std::move(name), forwardCm, strafeCm, port},
                        0.0F, 100.0F});
}

void SimWorld::attachDistanceSensor(std::uint8_t port, float forwardCm, float strafeCm,
                                    float angleRad, float maxRangeCm, std::string name) {
  sensors.insert_or_assign(
      port,
      SensorEntry{SensorKind::DISTANCE, SensorMount{std::move(name), forwardCm, strafeCm, port},
                  angleRad, maxRangeCm});
}

void SimWorld::detachSensor(std::uint8_t port) { sensors.erase(port); }

Vec2 SimWorld::sensorWorldPosition(const SensorMount& mount) const {
  // The mount is measured from the footprint centre, the pose from the rotation centre.
  const float f = mount.forwardCm - robotConfig.rotationCenterForwardCm;
  const float s = mount.strafeCm - robotConfig.rotationCenterStrafeCm;
  const float c = std::cos(pose.theta);
  const float sn = std::sin(pose.theta);
  return Vec2{pose.x + f * c - s * sn, pose.y + f * sn + s * c};
}

bool SimWorld::isSensorOnBlackLine(const SensorMount& mount) const {
  const Vec2 at = sensorWorldPosition(mount);
  return worldMap.isOnBlackLine(at.x, at.y);
}

std::uint16_t SimWorld::sampleLineSensor(const SensorEntry& entry) const {
  return isSensorOnBlackLine(entry.mount) ? 0 : 1023;
}

std::uint16_t SimWorld::sampleDistanceSensor(const SensorEntry& entry) const {
  const Vec2 at = sensorWorldPosition(entry.mount);
  // Cast against the unprepared edges, border included; this const call may rebuild the cache.
  const float d = collision::raycastDistanceCm(at.x, at.y, pose.theta + entry.angleRad,
                                               entry.maxRangeCm, collisionWalls().edges);
  return distanceReading(d, entry.maxRangeCm);
}

std::optional<std::uint16_t> SimWorld::readAnalog(std::uint8_t port) const {
  const auto found = sensors.find(port);
  if (found == sensors.end()) return std::nullopt;
  switch (found->second.kind) {
    case SensorKind::LINE:
      return sampleLineSensor(found->second);
    case SensorKind::DISTANCE:
      return sampleDistanceSensor(found->second);
  }
  return std::nullopt;  // a kind value outside the enumeration
}

}  // namespace libvorn::sim
