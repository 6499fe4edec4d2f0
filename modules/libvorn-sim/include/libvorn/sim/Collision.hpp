#pragma once

#include <vector>

#include "libvorn/map/WorldMap.hpp"
#include "libvorn/sim/SimRecords.hpp"

namespace libvorn::sim {

// A motion in table centimetres.
struct Vec2 {
  float x = 0.0F;
  float y = 0.0F;
};

namespace collision {

// The deepest wall edge that a footprint entered; the other fields mean something only
// when `hit` is set.
struct CollisionInfo {
  map::MapSegment wall{};
  float normalX = 0.0F;  // unit normal from the edge towards the footprint centre
  float normalY = 0.0F;
  float tangentX = 0.0F;  // unit direction of the edge, start to end
  float tangentY = 0.0F;
  float penetrationCm = 0.0F;
  bool hit = false;
};

// The map's walls as thin edges (wide walls as their four sides), then the table border.
std::vector<map::MapSegment> buildCollisionWalls(const map::WorldMap& worldMap);

// The edge that the footprint at `pose` overlaps most deeply among those it is moving into.
CollisionInfo findCollision(const Pose2D& pose, const Vec2& motion, const RobotConfig& config,
                            const std::vector<map::MapSegment>& walls);

// `pose` pushed out along the edge normal until the footprint just touches the edge's line.
Pose2D resolveAgainstWall(const Pose2D& pose, const CollisionInfo& info, const RobotConfig& config);

// The sub-step poses from `from` towards `to`, sliding along the walls it meets. Gives up
// after 4000 passes with one line on standard error.
std::vector<Pose2D> simulateSegment(const Pose2D& from, const Pose2D& to, const RobotConfig& config,
                                    const std::vector<map::MapSegment>& walls);

// Whether the footprint at `pose` overlaps any edge, whatever its motion.
bool checkRobotCollision(const Pose2D& pose, const RobotConfig& config,
                         const std::vector<map::MapSegment>& walls);

// Distance along the ray to the nearest edge, or maxRangeCm when none lies within range.
float raycastDistanceCm(float x, float y, float angle, float maxRangeCm,
                        const std::vector<map::MapSegment>& walls);

}  // namespace collision
}  // namespace libvorn::sim
