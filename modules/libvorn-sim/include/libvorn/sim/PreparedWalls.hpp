#pragma once

#include <vector>

#include "libvorn/map/WorldMap.hpp"
#include "libvorn/sim/Collision.hpp"
#include "libvorn/sim/SimRecords.hpp"

namespace libvorn::sim::collision {

// A wall edge with the unit direction and length that every footprint test needs, worked out
// once per wall list instead of once per edge, pass and tick.
struct PreparedEdge {
  map::MapSegment wall;
  float tangentX;
  float tangentY;
  float lengthCm;
};

// The edges long enough to have a direction (shorter ones never collide), in list order.
std::vector<PreparedEdge> prepareEdges(const std::vector<map::MapSegment>& walls);

// The same as the overloads over plain edges, which prepare their list and call these.
CollisionInfo findCollision(const Pose2D& pose, const Vec2& motion, const RobotConfig& config,
                            const std::vector<PreparedEdge>& edges);
std::vector<Pose2D> simulateSegment(const Pose2D& from, const Pose2D& to, const RobotConfig& config,
                                    const std::vector<PreparedEdge>& edges);

}  // namespace libvorn::sim::collision
