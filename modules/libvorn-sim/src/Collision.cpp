// Thin wall edges, footprint tests and the sliding sub-step motion of the simulator.
// Its quoted texts (docstrings, messages, log lines) are the system's own: fixed, and tested.
#include "libvorn/sim/Collision.hpp"

#include "libvorn/geometry/Angle.hpp"
#include "libvorn/sim/PreparedWalls.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

namespace libvorn::sim {

namespace {

using map::MapSegment;
using map::SegmentKind;
using collision::PreparedEdge;
using geometry::wrapAngleClosed;

constexpr float kEps = 0.000001F;

constexpr int kMaxPasses = 4000;
constexpr float kMaxStepCm = 1.0F;
constexpr float kMaxTurnRad = 0.08726647F;  // 5°

float dot(Vec2 a, Vec2 b) { return a.x * b.x + a.y * b.y; }
float length(Vec2 v) { return std::hypot(v.x, v.y); }

MapSegment thinEdge(Vec2 from, Vec2 to) {
  return MapSegment{SegmentKind::WALL, from.x, from.y, to.x, to.y, 0.0F};
}

// The rotated rectangle of the robot at one pose.
struct Footprint {
  Vec2 centre;
  Vec2 heading;
  Vec2 left;
  float halfLength;
  float halfWidth;

  Footprint(const Pose2D& pose, const RobotConfig& config)
      : heading{std::cos(pose.theta), std::sin(pose.theta)},
        halfLength(config.lengthCm / 2.0F),
        halfWidth(config.widthCm / 2.0F) {
    left = Vec2{-heading.y, heading.x};
    centre = Vec2{pose.x - config.rotationCenterForwardCm * heading.x -
                      config.rotationCenterStrafeCm * left.x,
                  pose.y - config.rotationCenterForwardCm * heading.y -
                      config.rotationCenterStrafeCm * left.y};
  }

  // Half the footprint's extent along the unit vector v.
  float extent(Vec2 v) const {
    return halfLength * std::fabs(dot(v, heading)) + halfWidth * std::fabs(dot(v, left));
  }
};

// An edge that the footprint overlaps, seen from the edge.
struct Overlap {
  Vec2 normal;  // towards the footprint centre
  float penetration;
};

PreparedEdge prepare(const MapSegment& wall) {
  const Vec2 d{wall.endX - wall.startX, wall.endY - wall.startY};
  const float len = length(d);
  return PreparedEdge{wall, d.x / len, d.y / len, len};
}

// Tests 2.1 to 2.3 of the edge test: level with the footprint along the edge, and entered by
// more than the tolerance across it.
std::optional<Overlap> overlapOf(const Footprint& fp, const PreparedEdge& edge) {
  const Vec2 t{edge.tangentX, edge.tangentY};
  const Vec2 n{-t.y, t.x};
  const Vec2 p{fp.centre.x - edge.wall.startX, fp.centre.y - edge.wall.startY};

  // n is t turned a quarter turn left, so n·h = −(t·l) and n·l = t·h, bit for bit: both
  // extents come from the same two projections.
  const float th = std::fabs(dot(t, fp.heading));
  const float tl = std::fabs(dot(t, fp.left));
  const float along = dot(p, t);
  const float reachT = fp.halfLength * th + fp.halfWidth * tl;
  if (along + reachT < 0.0F || along - reachT > edge.lengthCm) return std::nullopt;

  const float across = dot(p, n);
  const float reachN = fp.halfLength * tl + fp.halfWidth * th;
  if (!(std::fabs(across) < reachN - kEps)) return std::nullopt;

  const Vec2 normal = across >= 0.0F ? n : Vec2{-n.x, -n.y};
  return Overlap{normal, reachN - std::fabs(across)};
}

// Where the sub-step walk from one pose to the next stands.
struct Walk {
  Pose2D cur;
  Vec2 rest;   // translation still to make, cm
  float turn;  // rotation still to make, rad
  std::vector<Pose2D> path;
};

// After a sub-step into a wall: the footprint is pushed out of it, then slides along it facing
// along it, and the rest of the commanded turn is dropped. False when nothing is left to do
// along the wall, which ends the walk.
bool slideAlongWall(Walk& walk, const Pose2D& candidate, const collision::CollisionInfo& info,
                    const RobotConfig& config) {
  const Pose2D q = collision::resolveAgainstWall(candidate, info, config);
  const Vec2 made{q.x - walk.cur.x, q.y - walk.cur.y};
  Vec2 along{info.tangentX, info.tangentY};
  float slide = dot(Vec2{walk.rest.x - made.x, walk.rest.y - made.y}, along);
  if (!(slide >= 0.0F)) along = Vec2{-along.x, -along.y};
  slide = std::fabs(slide);
  const bool moved = std::fabs(made.x) > kEps || std::fabs(made.y) > kEps;

  if (slide <= kEps) {
    if (moved || std::fabs(wrapAngleClosed(q.theta - walk.cur.theta)) > kEps)
      walk.path.push_back(q);
    return false;
  }
  const float facing = std::atan2(along.y, along.x);
  if (moved || std::fabs(wrapAngleClosed(facing - walk.cur.theta)) > kEps)
    walk.path.push_back(Pose2D{q.x, q.y, facing});
  walk.cur = Pose2D{q.x, q.y, facing};
  walk.turn = 0.0F;
  walk.rest = Vec2{slide * along.x, slide * along.y};
  return true;
}

}  // namespace

namespace collision {

std::vector<MapSegment> buildCollisionWalls(const map::WorldMap& worldMap) {
  const bool bordered = worldMap.widthCm > 0.0F && worldMap.heightCm > 0.0F;
  std::size_t wallCount = 0;
  for (const MapSegment& seg : worldMap.segments)
    if (seg.kind == SegmentKind::WALL) ++wallCount;

  std::vector<MapSegment> edges;
  edges.reserve(4 * wallCount + (bordered ? 4 : 0));
  for (const MapSegment& seg : worldMap.segments) {
    if (seg.kind != SegmentKind::WALL) continue;
    const Vec2 d{seg.endX - seg.startX, seg.endY - seg.startY};
    const float len = length(d);
    // Hair-thin and zero-length walls stand as their centre line.
    if (!(seg.widthCm > 0.0F) || seg.widthCm < 0.01F || len <= kEps) {
      edges.push_back(thinEdge({seg.startX, seg.startY}, {seg.endX, seg.endY}));
      continue;
    }
    const Vec2 o{-d.y / len * seg.widthCm / 2.0F,  // half-width to the left
                 d.x / len * seg.widthCm / 2.0F};
    const Vec2 startLeft{seg.startX + o.x, seg.startY + o.y};
    const Vec2 endLeft{seg.endX + o.x, seg.endY + o.y};
    const Vec2 endRight{seg.endX - o.x, seg.endY - o.y};
    const Vec2 startRight{seg.startX - o.x, seg.startY - o.y};
    edges.push_back(thinEdge(startLeft, endLeft));
    edges.push_back(thinEdge(endLeft, endRight));
    edges.push_back(thinEdge(endRight, startRight));
    edges.push_back(thinEdge(startRight, startLeft));
  }
  if (bordered) {
    const float w = worldMap.widthCm;
    const float h = worldMap.heightCm;
    edges.push_back(thinEdge({0.0F, 0.0F}, {w, 0.0F}));
    edges.push_back(thinEdge({w, 0.0F}, {w, h}));
    edges.push_back(thinEdge({w, h}, {0.0F, h}));
    edges.push_back(thinEdge({0.0F, h}, {0.0F, 0.0F}));
  }
  return edges;
}

std::vector<PreparedEdge> prepareEdges(const std::vector<MapSegment>& walls) {
  std::vector<PreparedEdge> edges;
  edges.reserve(walls.size());
  for (const MapSegment& wall : walls) {
    const PreparedEdge edge = prepare(wall);
    if (!(edge.lengthCm <= kEps)) edges.push_back(edge);
  }
  return edges;
}

CollisionInfo findCollision(const Pose2D& pose, const Vec2& motion, const RobotConfig& config,
                            const std::vector<PreparedEdge>& edges) {
  CollisionInfo info{};
  const Footprint fp(pose, config);
  // A motion too short to have a direction is tested against every edge.
  const bool directed = length(motion) > kEps;
  for (const PreparedEdge& edge : edges) {
    const std::optional<Overlap> overlap = overlapOf(fp, edge);
    if (!overlap) continue;
    if (directed && dot(motion, overlap->normal) >= -kEps) continue;  // moving away or along
    if (info.hit && !(overlap->penetration > info.penetrationCm)) continue;
    info.wall = edge.wall;
    info.normalX = overlap->normal.x;
    info.normalY = overlap->normal.y;
    info.tangentX = edge.tangentX;
    info.tangentY = edge.tangentY;
    info.penetrationCm = overlap->penetration;
    info.hit = true;
  }
  return info;
}

CollisionInfo findCollision(const Pose2D& pose, const Vec2& motion, const RobotConfig& config,
                            const std::vector<MapSegment>& walls) {
  return findCollision(pose, motion, config, prepareEdges(walls));
}

Pose2D resolveAgainstWall(const Pose2D& pose, const CollisionInfo& info,
                          const RobotConfig& config) {
  const Footprint fp(pose, config);
  const Vec2 normal{info.normalX, info.normalY};
  const Vec2 fromStart{fp.centre.x - info.wall.startX, fp.centre.y - info.wall.startY};
  const float gap = dot(fromStart, normal) - fp.extent(normal);
  if (gap >= 0.0F) return pose;
  return Pose2D{pose.x - gap * normal.x, pose.y - gap * normal.y, pose.theta};
}

std::vector<Pose2D> simulateSegment(const Pose2D& from, const Pose2D& to, const RobotConfig& config,
                                    const std::vector<PreparedEdge>& edges) {
  Walk walk{from, Vec2{to.x - from.x, to.y - from.y}, wrapAngleClosed(to.theta - from.theta), {}};

  for (int pass = 1;; ++pass) {
    const float restLen = length(walk.rest);
    if (restLen <= kEps && std::fabs(walk.turn) <= kEps) break;

    const float step = restLen > kEps ? std::min(restLen, kMaxStepCm) : 0.0F;
    const float phi = std::fabs(walk.turn) > kEps
                          ? std::copysign(std::min(std::fabs(walk.turn), kMaxTurnRad), walk.turn)
                          : 0.0F;
    const Vec2 delta = step > 0.0F
                           ? Vec2{step * walk.rest.x / restLen, step * walk.rest.y / restLen}
                           : Vec2{0.0F, 0.0F};
    const Pose2D candidate{walk.cur.x + delta.x, walk.cur.y + delta.y,
                           wrapAngleClosed(walk.cur.theta + phi)};

    // A pure rotation is not tested against the walls.
    CollisionInfo info{};
    if (step > kEps) info = findCollision(candidate, delta, config, edges);

    if (!info.hit) {
      walk.cur = candidate;
      walk.rest = Vec2{walk.rest.x - delta.x, walk.rest.y - delta.y};
      walk.turn = wrapAngleClosed(walk.turn - phi);
      walk.path.push_back(candidate);
    } else if (!slideAlongWall(walk, candidate, info, config)) {
      break;
    }

    if (pass == kMaxPasses) {
      std::fprintf(stderr,
                   "[murvane-sim] simulateSegment: hit iteration limit (%d); physics truncated "
                   "at (%.1f, %.1f)\n",
                   kMaxPasses, static_cast<double>(walk.cur.x), static_cast<double>(walk.cur.y));
      break;
    }
  }
  return std::move(walk.path);
}

std::vector<Pose2D> simulateSegment(const Pose2D& from, const Pose2D& to, const RobotConfig& config,
                                    const std::vector<MapSegment>& walls) {
  return simulateSegment(from, to, config, prepareEdges(walls));
}

bool checkRobotCollision(const Pose2D& pose, const RobotConfig& config,
                         const std::vector<MapSegment>& walls) {
  // Without motion every overlapped edge counts.
  return findCollision(pose, Vec2{0.0F, 0.0F}, config, walls).hit;
}

float raycastDistanceCm(float x, float y, float angle, float maxRangeCm,
                        const std::vector<MapSegment>& walls) {
  const float c = std::cos(angle);
  const float s = std::sin(angle);
  float best = maxRangeCm;
  for (const MapSegment& wall : walls) {
    const Vec2 d{wall.endX - wall.startX, wall.endY - wall.startY};
    const float den = c * d.y - s * d.x;
    if (std::fabs(den) < kEps) continue;  // parallel to the ray
    const Vec2 q{wall.startX - x, wall.startY - y};
    const float t = (d.y * q.x - d.x * q.y) / den;
    const float u = (s * q.x - c * q.y) / den;
    if (t >= 0.0F && t <= best && u >= 0.0F && u <= 1.0F) best = t;
  }
  return best;
}

}  // namespace collision
}  // namespace libvorn::sim
