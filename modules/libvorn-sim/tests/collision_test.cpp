/*
 * Tests for the collision module. buildCollisionWalls turns map walls and the table border into
 * thin edges. findCollision and checkRobotCollision test a robot footprint against those edges,
 * and resolveAgainstWall pushes an overlapping footprint back out. simulateSegment steps a pose
 * towards a target and stops or slides at walls, and raycastDistanceCm measures the nearest edge
 * along a ray. Most cases use the default RobotConfig, whose footprint reaches 9 cm from its
 * centre (43 + 9 = 52, 2 cm past the wall at 50).
 */
#include "libvorn/sim/Collision.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace libvorn::sim::collision {
namespace {

using map::MapSegment;
using map::SegmentKind;
using map::WorldMap;

// Float approximations of π/2 and π/4, used as headings.
constexpr float kHalfPi = 1.5707964F;
constexpr float kQuarterPi = 0.78539819F;

// With the default width of 0, buildCollisionWalls emits the wall as a single edge.
MapSegment wall(float sx, float sy, float ex, float ey, float width = 0.0F) {
  return MapSegment{SegmentKind::WALL, sx, sy, ex, ey, width};
}

// Every edge buildCollisionWalls emits is a WALL of width 0, so only its end points differ from
// case to case.
void expectEdge(const MapSegment& e, float sx, float sy, float ex, float ey) {
  EXPECT_EQ(e.kind, SegmentKind::WALL);
  EXPECT_FLOAT_EQ(e.startX, sx);
  EXPECT_FLOAT_EQ(e.startY, sy);
  EXPECT_FLOAT_EQ(e.endX, ex);
  EXPECT_FLOAT_EQ(e.endY, ey);
  EXPECT_EQ(e.widthCm, 0.0F);
}

// A thin wall along x = 50 running upwards, so its edge normal points to -x.
const std::vector<MapSegment> kWallAt50{wall(50, -100, 50, 100)};

// A wall at least 0.01 cm wide becomes the four sides of a rectangle around its centre line,
// offset by half the width. The 2 cm wall at x 10 gives 9,0→9,20→11,20→11,0→9,0. Thin,
// zero-length, NaN-width and negative-width walls each keep one edge, and LINE segments give none.
TEST(BuildCollisionWallsTest, WallWidthsAndLines) {
  WorldMap m;
  m.segments = {
      wall(0, 0, 10, 0, 0.005F),                                  // thin: one edge
      MapSegment{SegmentKind::LINE, 0, 5, 10, 5, 2.0F},           // lines never collide
      wall(10, 0, 10, 20, 2.0F),                                  // four sides
      wall(30, 30, 30, 30, 2.0F),                                 // zero length: one edge
      wall(40, 0, 40, 10, std::numeric_limits<float>::quiet_NaN()),  // no width: one edge
      wall(60, 0, 60, 10, -3.0F),
  };
  const std::vector<MapSegment> edges = buildCollisionWalls(m);
  // The count is 1 thin + 4 sides + zero-length + NaN + negative = 8. The LINE adds nothing, and a
  // map of size 0 has no border.
  ASSERT_EQ(edges.size(), 8U);
  expectEdge(edges[0], 0, 0, 10, 0);
  expectEdge(edges[1], 9, 0, 9, 20);
  expectEdge(edges[2], 9, 20, 11, 20);
  expectEdge(edges[3], 11, 20, 11, 0);
  expectEdge(edges[4], 11, 0, 9, 0);
  expectEdge(edges[5], 30, 30, 30, 30);
  expectEdge(edges[6], 40, 0, 40, 10);
  expectEdge(edges[7], 60, 0, 60, 10);
}

// At 0.0099 the wall gives one edge and at 0.01 it gives four, so the four-sided form starts at
// width 0.01.
TEST(BuildCollisionWallsTest, WidthThresholdIsOneHundredthOfACentimetre) {
  WorldMap m;
  m.segments = {wall(0, 0, 10, 0, 0.0099F), wall(0, 0, 10, 0, 0.01F)};
  EXPECT_EQ(buildCollisionWalls(m).size(), 1U + 4U);
}

// The border runs (0,0)→(200,0)→(200,100)→(0,100)→(0,0), and its edges come after every wall edge.
TEST(BuildCollisionWallsTest, BorderFollowsTheMapWalls) {
  WorldMap m;
  m.widthCm = 200;
  m.heightCm = 100;
  std::vector<MapSegment> edges = buildCollisionWalls(m);
  ASSERT_EQ(edges.size(), 4U);
  expectEdge(edges[0], 0, 0, 200, 0);
  expectEdge(edges[1], 200, 0, 200, 100);
  expectEdge(edges[2], 200, 100, 0, 100);
  expectEdge(edges[3], 0, 100, 0, 0);

  m.segments = {wall(5, 5, 6, 6)};
  edges = buildCollisionWalls(m);
  ASSERT_EQ(edges.size(), 5U);
  expectEdge(edges[0], 5, 5, 6, 6);
  expectEdge(edges[1], 0, 0, 200, 0);
}

// The border needs both sizes positive. A zero, negative or NaN size in either leaves no edges at
// all.
TEST(BuildCollisionWallsTest, NoBorderWithoutAPositiveSize) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (auto [w, h] : {std::pair{0.0F, 0.0F}, {200.0F, 0.0F}, {-1.0F, 50.0F}, {200.0F, nan}}) {
    WorldMap m;
    m.widthCm = w;
    m.heightCm = h;
    EXPECT_TRUE(buildCollisionWalls(m).empty()) << w << " x " << h;
  }
}

// The normal points from the wall towards the footprint (−x), the tangent follows the edge's own
// direction (+y), and info.wall holds the edge that was hit.
TEST(FindCollisionTest, OverlapNormalAndPenetration) {
  const RobotConfig cfg;
  // Footprint centre at 43: its right side reaches 52, 2 cm into the wall at 50.
  const CollisionInfo info = findCollision({43, 0, 0}, {1, 0}, cfg, kWallAt50);
  ASSERT_TRUE(info.hit);
  EXPECT_FLOAT_EQ(info.penetrationCm, 2.0F);
  EXPECT_FLOAT_EQ(info.normalX, -1.0F);
  EXPECT_FLOAT_EQ(info.normalY, 0.0F);
  EXPECT_FLOAT_EQ(info.tangentX, 0.0F);
  EXPECT_FLOAT_EQ(info.tangentY, 1.0F);
  EXPECT_FLOAT_EQ(info.wall.startY, -100.0F);

  // Just touching is no overlap; beyond the edge's end is none either.
  EXPECT_FALSE(findCollision({41, 0, 0}, {1, 0}, cfg, kWallAt50).hit);
  // At y 110 the footprint spans y 101 to 119, clear of the edge's end at 100. At y 108 it spans
  // 99 to 117 and still overlaps.
  EXPECT_FALSE(findCollision({43, 110, 0}, {1, 0}, cfg, kWallAt50).hit);
  // The footprint reaches past the end point by its half-extent.
  EXPECT_TRUE(findCollision({43, 108, 0}, {1, 0}, cfg, kWallAt50).hit);
}

// An overlapped edge counts only when the motion has a component into it, here +x against the
// normal −x. Moving away or along the edge is ignored. A zero motion, or one as short as 1e-7,
// skips this filter and tests every edge.
TEST(FindCollisionTest, MotionFilter) {
  const RobotConfig cfg;
  const Pose2D overlapping{43, 0, 0};
  EXPECT_FALSE(findCollision(overlapping, {-1, 0}, cfg, kWallAt50).hit) << "moving away";
  EXPECT_FALSE(findCollision(overlapping, {0, 1}, cfg, kWallAt50).hit) << "moving along";
  EXPECT_TRUE(findCollision(overlapping, {0, 0}, cfg, kWallAt50).hit) << "no motion tests all";
  EXPECT_TRUE(findCollision(overlapping, {1e-7F, 0}, cfg, kWallAt50).hit) << "too short to count";
}

// Among overlapping edges the deepest wins: the edge at 48 is 4 cm in, against 2 cm at 50. Between
// the two equal edges, the one listed first is kept; its direction shows in the tangent, while the
// normal still points at the footprint.
TEST(FindCollisionTest, DeepestEdgeWinsAndTiesGoToTheEarlierOne) {
  const RobotConfig cfg;
  const MapSegment up = wall(50, -100, 50, 100);
  const MapSegment down = wall(50, 100, 50, -100);  // same line, opposite direction
  const MapSegment deeper = wall(48, -100, 48, 100);

  CollisionInfo info = findCollision({43, 0, 0}, {1, 0}, cfg, {up, down});
  EXPECT_FLOAT_EQ(info.tangentY, 1.0F);
  info = findCollision({43, 0, 0}, {1, 0}, cfg, {down, up});
  EXPECT_FLOAT_EQ(info.tangentY, -1.0F);
  EXPECT_FLOAT_EQ(info.normalX, -1.0F) << "normal points to the footprint whatever the side";

  info = findCollision({43, 0, 0}, {1, 0}, cfg, {up, deeper});
  EXPECT_FLOAT_EQ(info.wall.startX, 48.0F);
  EXPECT_FLOAT_EQ(info.penetrationCm, 4.0F);
}

// Length 30 and width 10 make the footprint reach ±15 along the heading and ±5 across it. At
// heading 0, centre 36 reaches 51; at a quarter turn it reaches only 41. A rotation centre 10 cm
// ahead puts the footprint centre 10 cm behind the pose: pose 36 then reaches 41, and pose 46
// reaches 51.
TEST(FindCollisionTest, FootprintFollowsRotationCentreAndHeading) {
  RobotConfig cfg;
  cfg.lengthCm = 30;  // half-length 15 along the heading
  cfg.widthCm = 10;
  EXPECT_TRUE(findCollision({36, 0, 0}, {1, 0}, cfg, kWallAt50).hit);
  EXPECT_FALSE(findCollision({36, 0, kHalfPi}, {1, 0}, cfg, kWallAt50).hit);
  // The rotation centre 10 cm ahead of the footprint centre puts the footprint behind it.
  cfg.rotationCenterForwardCm = 10;
  EXPECT_FALSE(findCollision({36, 0, 0}, {1, 0}, cfg, kWallAt50).hit);
  EXPECT_TRUE(findCollision({46, 0, 0}, {1, 0}, cfg, kWallAt50).hit);
}

// The pose moves along the normal only, by just the penetration, so y and theta are unchanged. The
// result no longer overlaps, yet 0.01 cm further in it overlaps again. A pose already clear comes
// back with the same x and y.
TEST(CollisionResolveAgainstWallTest, PushesOutAlongTheNormalOnly) {
  const RobotConfig cfg;
  const CollisionInfo info = findCollision({43, 5, 0.1F}, {1, 0}, cfg, kWallAt50);
  ASSERT_TRUE(info.hit);
  const Pose2D out = resolveAgainstWall({43, 5, 0.1F}, info, cfg);
  EXPECT_FLOAT_EQ(out.y, 5.0F);
  EXPECT_EQ(out.theta, 0.1F);
  EXPECT_FALSE(checkRobotCollision(out, cfg, kWallAt50));
  EXPECT_TRUE(checkRobotCollision({out.x + 0.01F, out.y, out.theta}, cfg, kWallAt50));

  const Pose2D clear{30, 5, 0.1F};
  const Pose2D same = resolveAgainstWall(clear, info, cfg);
  EXPECT_EQ(same.x, clear.x);
  EXPECT_EQ(same.y, clear.y);
}

// Going from 30 to 60 in 1 cm steps, the robot stops at contact, x 41 (41 + 9 = 50), after 11
// poses, 31 through 41. The start pose itself is not in the path.
TEST(SimulateSegmentTest, StraightIntoAWallStopsAtContact) {
  const RobotConfig cfg;
  const std::vector<Pose2D> path = simulateSegment({30, 0, 0}, {60, 0, 0}, cfg, kWallAt50);
  ASSERT_EQ(path.size(), 11U);
  EXPECT_FLOAT_EQ(path.back().x, 41.0F);
  EXPECT_FLOAT_EQ(path.back().y, 0.0F);
  EXPECT_EQ(path.back().theta, 0.0F);
  // Already at contact: no motion, no pose.
  EXPECT_TRUE(simulateSegment({41, 0, 0}, {60, 0, 0}, cfg, kWallAt50).empty());
}

// Position and heading each advance by their own step, at most 1 cm and 5° (0.0873 rad), and each
// stops at its target. So x goes 1, 2, 2.5 while theta goes 0.087, 0.175, 0.2.
TEST(SimulateSegmentTest, FreeMotionInStepsOfOneCentimetreAndFiveDegrees) {
  const RobotConfig cfg;
  const std::vector<Pose2D> path = simulateSegment({0, 0, 0}, {2.5F, 0, 0.2F}, cfg, kWallAt50);
  ASSERT_EQ(path.size(), 3U);
  EXPECT_FLOAT_EQ(path[0].x, 1.0F);
  EXPECT_FLOAT_EQ(path[0].theta, 0.08726647F);
  EXPECT_FLOAT_EQ(path[2].x, 2.5F);
  EXPECT_FLOAT_EQ(path[2].theta, 0.2F);
  // The rotation goes the short way round, 0.083 rad in one pass.
  const std::vector<Pose2D> turn = simulateSegment({0, 0, 3.1F}, {0, 0, -3.1F}, cfg, {});
  // From 3.1 to −3.1 the short way is 2π − 6.2 ≈ 0.083 rad. That is under one 5° step, so the path
  // has a single pose.
  ASSERT_EQ(turn.size(), 1U);
  EXPECT_NEAR(turn.back().theta, -3.1F, 1e-5F);
  // Start equal to target gives an empty path.
  EXPECT_TRUE(simulateSegment({1, 2, 0.5F}, {1, 2, 0.5F}, cfg, kWallAt50).empty());
}

// Heading 45° into the wall, the robot slides. The part of the motion into the wall is dropped and
// the part along it is kept. The heading is set along the wall in the direction of travel, π/2,
// and no pose on the path overlaps.
TEST(SimulateSegmentTest, DiagonalIntoAWallSlidesAndFacesAlongIt) {
  const RobotConfig cfg;
  // Heading 45° with a commanded turn that the slide drops.
  const Pose2D from{30, 0, kQuarterPi};
  const Pose2D to{45, 15, kQuarterPi + 0.3F};
  const std::vector<Pose2D> path = simulateSegment(from, to, cfg, kWallAt50);
  ASSERT_FALSE(path.empty());
  const Pose2D end = path.back();
  EXPECT_FLOAT_EQ(end.theta, kHalfPi);
  EXPECT_NEAR(end.y, 15.0F, 1e-3F) << "the motion along the wall is kept";
  EXPECT_LT(end.x, 41.0F);
  for (const Pose2D& p : path) EXPECT_FALSE(checkRobotCollision(p, cfg, kWallAt50)) << p.x;
}

// The robot faces 3.0 but travels towards −y along the wall, so the slide sets its heading to
// −π/2, the way it moves, not the way it faced.
TEST(SimulateSegmentTest, BackingIntoAWallFacesTheDirectionOfTravel) {
  const RobotConfig cfg;
  const std::vector<Pose2D> down = simulateSegment({35, 0, 3.0F}, {50, -15, 3.0F}, cfg, kWallAt50);
  ASSERT_FALSE(down.empty());
  EXPECT_FLOAT_EQ(down.back().theta, -kHalfPi);
  EXPECT_NEAR(down.back().y, -15.0F, 1e-3F);
  EXPECT_LT(down.back().x, 41.0F);
}

// A turn with no travel is not tested against walls. At contact x 41 the turn to 0.5 rad completes
// and leaves the footprint in the wall.
TEST(SimulateSegmentTest, PureRotationIsNotTested) {
  const RobotConfig cfg;
  const std::vector<Pose2D> path = simulateSegment({41, 0, 0}, {41, 0, 0.5F}, cfg, kWallAt50);
  ASSERT_FALSE(path.empty());
  EXPECT_FLOAT_EQ(path.back().theta, 0.5F);
  EXPECT_EQ(path.back().x, 41.0F);
  EXPECT_TRUE(checkRobotCollision(path.back(), cfg, kWallAt50)) << "turned into the wall";
}

// The start is 4 cm into the wall, but moving away is ignored by the motion filter, so ten 1 cm
// steps reach 35.
TEST(SimulateSegmentTest, MovingAwayFromAnOverlappedWallIsFree) {
  const RobotConfig cfg;
  const std::vector<Pose2D> path = simulateSegment({45, 0, 0}, {35, 0, 0}, cfg, kWallAt50);
  ASSERT_EQ(path.size(), 10U);
  EXPECT_FLOAT_EQ(path.back().x, 35.0F);
}

// A 2 cm wall centred at 50 has its near face at 49, so the robot stops at 40 instead of 41.
TEST(SimulateSegmentTest, WallWidthDecidesWhereTheRobotStops) {
  const RobotConfig cfg;
  struct Case {
    float width;
    float stopX;
  } cases[] = {{0.005F, 41.0F}, {2.0F, 40.0F}};
  for (const Case& c : cases) {
    WorldMap m;
    m.segments = {wall(50, -100, 50, 100, c.width)};
    const std::vector<Pose2D> path =
        simulateSegment({30, 0, 0}, {60, 0, 0}, cfg, buildCollisionWalls(m));
    ASSERT_FALSE(path.empty());
    EXPECT_NEAR(path.back().x, c.stopX, 1e-4F) << "width " << c.width;
  }
  // A zero-length wall leaves one degenerate edge, which the footprint test skips.
  WorldMap post;
  post.segments = {wall(50, 0, 50, 0, 2.0F)};
  EXPECT_EQ(buildCollisionWalls(post).size(), 1U);
  const std::vector<Pose2D> path =
      simulateSegment({30, 0, 0}, {60, 0, 0}, cfg, buildCollisionWalls(post));
  // Nothing stops the robot, so the path runs to the target at 60.
  EXPECT_FLOAT_EQ(path.back().x, 60.0F);
}

// simulateSegment stops after 4000 passes of 1 cm. A 5000 cm segment is cut at 4000, with one
// stderr line giving the pose, while 3999 cm completes with nothing written. The wall at y 1000
// never touches the path.
TEST(SimulateSegmentTest, IterationLimitWritesOneLine) {
  const RobotConfig cfg;
  const std::vector<MapSegment> farAway{wall(0, 1000, 1, 1000)};

  testing::internal::CaptureStderr();
  const std::vector<Pose2D> longPath = simulateSegment({0, 0, 0}, {5000, 0, 0}, cfg, farAway);
  const std::string longErr = testing::internal::GetCapturedStderr();
  ASSERT_EQ(longPath.size(), 4000U);
  EXPECT_FLOAT_EQ(longPath.back().x, 4000.0F);
  EXPECT_EQ(longErr,
            "[murvane-sim] simulateSegment: hit iteration limit (4000); physics truncated at "
            "(4000.0, 0.0)\n");

  testing::internal::CaptureStderr();
  const std::vector<Pose2D> shortPath = simulateSegment({0, 0, 0}, {3999, 0, 0}, cfg, farAway);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_EQ(shortPath.size(), 3999U);
  EXPECT_FLOAT_EQ(shortPath.back().x, 3999.0F);
}

// This check looks at overlap alone, with no motion to filter. An empty edge list never collides.
TEST(CheckRobotCollisionTest, OverlapWhateverTheMotion) {
  const RobotConfig cfg;
  EXPECT_TRUE(checkRobotCollision({43, 0, 0}, cfg, kWallAt50));
  EXPECT_FALSE(checkRobotCollision({41, 0, 0}, cfg, kWallAt50));
  EXPECT_FALSE(checkRobotCollision({43, 0, 0}, cfg, {}));
}

// The result is the distance to the nearest edge the ray meets within range, or the range itself
// when it meets none. From the origin the edge at x 30 is nearer than the one at 50. From 40
// either direction meets an edge 10 cm away. A ray starting on an edge gives 0, and one aimed
// straight up from (10,0) meets y 5 after 5 cm.
TEST(CollisionRaycastTest, NearestEdgeWithinRange) {
  const std::vector<MapSegment> walls{wall(50, -10, 50, 10), wall(30, -10, 30, 10),
                                      wall(0, 5, 100, 5)};
  EXPECT_FLOAT_EQ(raycastDistanceCm(0, 0, 0, 100, walls), 30.0F);
  EXPECT_FLOAT_EQ(raycastDistanceCm(40, 0, 0, 100, walls), 10.0F);
  EXPECT_FLOAT_EQ(raycastDistanceCm(40, 0, 3.1415927F, 100, walls), 10.0F);
  EXPECT_FLOAT_EQ(raycastDistanceCm(0, 0, 0, 25, walls), 25.0F) << "beyond range";
  EXPECT_FLOAT_EQ(raycastDistanceCm(0, 0, 0, 30, walls), 30.0F) << "exactly at range";
  EXPECT_FLOAT_EQ(raycastDistanceCm(30, 0, 0, 100, walls), 0.0F) << "starting on an edge";
  EXPECT_FLOAT_EQ(raycastDistanceCm(10, 0, kHalfPi, 100, walls), 5.0F);
  // Parallel to the horizontal edge, past the ends of the vertical ones.
  EXPECT_FLOAT_EQ(raycastDistanceCm(0, 5, 0, 100, {wall(0, 5, 100, 5)}), 100.0F);
  EXPECT_FLOAT_EQ(raycastDistanceCm(0, 20, 0, 100, walls), 100.0F);
  // The ends of an edge count as hits.
  EXPECT_FLOAT_EQ(raycastDistanceCm(0, 10, 0, 100, walls), 30.0F);
}

}  // namespace
}  // namespace libvorn::sim::collision
