#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "libvorn/map/WorldMap.hpp"
#include "libvorn/sim/Collision.hpp"
#include "libvorn/sim/PreparedWalls.hpp"
#include "libvorn/sim/SimRecords.hpp"

namespace libvorn::sim {

enum class SensorKind : std::uint8_t { LINE = 0, DISTANCE = 1 };

// Where a simulated sensor sits on the robot, measured from the footprint centre.
struct SensorMount {
  std::string name;
  float forwardCm = 0.0F;
  float strafeCm = 0.0F;  // positive to the robot's left
  std::uint8_t port = 0;  // analog port it answers on
};

// The robot on the table: motor model, chassis kinematics, wall sliding and simulated
// sensors. No lock of its own and no errors but numbers beyond single precision: the mock
// platform serialises every call, reads included (motorBemf advances the noise generator, and
// a distance reading may rebuild the kept wall edges), and out-of-range ports are ignored or
// read as zero.
class SimWorld {
 public:
  struct SensorEntry {
    SensorKind kind = SensorKind::LINE;
    SensorMount mount;
    float angleRad = 0.0F;  // ray direction relative to the heading; distance sensors only
    float maxRangeCm = 100.0F;
  };

  // What portToWheelIndex answers for a port that drives no wheel.
  static constexpr std::size_t kNoWheel = std::numeric_limits<std::size_t>::max();

  SimWorld();

  // New geometry and motor model; commands, wheel state and yaw rate restart from zero. A
  // config with a NaN or infinite field throws std::invalid_argument and changes nothing.
  void configure(const RobotConfig& config, const SimMotorMap& motors);
  // A map with a NaN or infinite size or segment number throws std::invalid_argument and
  // changes nothing.
  void setMap(map::WorldMap newMap);
  // A jump: the trajectory restarts with this pose, the wheels keep turning. A pose with a
  // NaN or infinite value throws std::invalid_argument and changes nothing.
  void setPose(const Pose2D& newPose);

  // Power in percent, clamped to ±100; ports above 3 are ignored.
  void setMotorCommand(std::uint8_t port, std::int32_t percent);
  // Encoder ticks per sample period (1/sampleRateHz s), unclamped; ports above 3 are ignored.
  void setMotorVelocityCommand(std::uint8_t port, std::int32_t ticksPerSample);

  std::size_t activeWheelCount() const;
  std::size_t portToWheelIndex(std::uint8_t port) const;
  std::uint8_t wheelPort(std::size_t wheel) const;
  bool wheelInverted(std::size_t wheel) const;
  float targetOmega(std::size_t wheel) const;

  // Readings are in the wheel's own sense: inversion applies to commands only.
  std::int32_t motorPositionTicks(std::uint8_t port) const;
  std::int32_t motorBemf(std::uint8_t port);  // draws noise when bemfNoiseStd > 0

  // Advances by dt seconds; dt ≤ 0 changes nothing. A NaN or infinite dt, or a step that
  // would take a wheel or the pose beyond single precision, throws std::invalid_argument and
  // changes nothing.
  void tick(float dt);

  void attachLineSensor(std::uint8_t port, float forwardCm, float strafeCm, std::string name);
  void attachDistanceSensor(std::uint8_t port, float forwardCm, float strafeCm, float angleRad,
                            float maxRangeCm, std::string name);
  void detachSensor(std::uint8_t port);
  Vec2 sensorWorldPosition(const SensorMount& mount) const;
  bool isSensorOnBlackLine(const SensorMount& mount) const;
  std::uint16_t sampleLineSensor(const SensorEntry& entry) const;     // 0 on a line, else 1023
  std::uint16_t sampleDistanceSensor(const SensorEntry& entry) const;  // raw analog value
  // The attached sensor's reading, or nothing when no sensor answers on that port.
  std::optional<std::uint16_t> readAnalog(std::uint8_t port) const;

  RobotConfig robotConfig;
  SimMotorMap motorMap;
  map::WorldMap worldMap;
  Pose2D pose;
  std::array<float, 4> portTargetOmega{};  // by motor port, rad/s
  std::array<float, 4> wheelOmega{};       // by wheel, rad/s
  std::array<float, 4> wheelAngle{};       // by wheel, radians
  float yawRate = 0.0F;                    // chassis rate of the last tick, rad/s
  std::vector<Pose2D> trajectory;          // the last setPose, then one pose per tick
  std::unordered_map<std::uint8_t, SensorEntry> sensors;  // at most one per analog port
  std::mt19937 rng;
  std::normal_distribution<float> bemfNoise;

 private:
  // Chassis velocity in the body frame.
  struct BodyVelocity {
    float vx = 0.0F;  // m/s, forward
    float vy = 0.0F;  // m/s, to the left
    float wz = 0.0F;  // rad/s
  };

  struct Wheels {
    std::array<float, 4> omega;  // rad/s
    std::array<float, 4> angle;  // radians
  };

  // The phases of a tick: the wheels respond to their commands, the wheel speeds give the
  // chassis velocity, that gives the pose to aim for, and the robot moves towards it, sliding
  // along the walls. Only the last one changes the world.
  Wheels steppedWheels(float dt) const;
  BodyVelocity chassisVelocity(const std::array<float, 4>& wheelSpeeds) const;
  Pose2D targetPose(const BodyVelocity& velocity, float dt) const;
  void moveTowards(const Pose2D& target);

  // The collision edges of the map they were built from. A tick or a distance reading uses
  // them only while worldMap still holds exactly that map, so a map changed in any way,
  // through setMap or not, is seen at once.
  struct WallCache {
    float widthCm = 0.0F;
    float heightCm = 0.0F;
    std::vector<map::MapSegment> segments;
    std::vector<map::MapSegment> edges;  // collision::buildCollisionWalls of that map
    std::vector<collision::PreparedEdge> prepared;
    bool built = false;
  };

  const WallCache& collisionWalls() const;

  mutable WallCache wallCache;
};

}  // namespace libvorn::sim
