/*
 * Unit tests that pin down WorldMap's queries: whether a point is on a line or a wall, the
 * distance to the nearest one, where a sensor sits for a given pose, and the one-pass scans. Each
 * test builds a map with mapOf by setting the public width, height and segment list. It then
 * probes points whose answers are either worked out by hand or taken from plain::segmentDistance.
 * A positive table size adds four border walls that walls() and the wall queries include but
 * segments never holds, so tests that want no border pass a zero size.
 */
#include "libvorn/map/WorldMap.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <type_traits>
#include <vector>

#include "libvorn/geometry/PlainReference.hpp"

namespace {

using libvorn::map::MapSegment;
using libvorn::map::SegmentKind;
using libvorn::map::SensorOffset;
using libvorn::map::WorldMap;
using libvorn::geometry::testing::sameBits;
namespace plain = libvorn::geometry::testing::plain;

// Both the empty-map result and the answer for a NaN query are expected to be this infinity.
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Helpers that fill the aggregate in member order: kind, start x and y, end x and y, width.
MapSegment line(float ax, float ay, float bx, float by, float width) {
  return {SegmentKind::LINE, ax, ay, bx, by, width};
}
MapSegment wall(float ax, float ay, float bx, float by, float width) {
  return {SegmentKind::WALL, ax, ay, bx, by, width};
}

// Builds the map only through its public fields, so these tests also check that the border follows
// widthCm and heightCm with no separate setup step.
WorldMap mapOf(float w, float h, std::vector<MapSegment> segments) {
  WorldMap m;
  m.widthCm = w;
  m.heightCm = h;
  m.segments = std::move(segments);
  return m;
}

// Exact float equality, field by field; every segment compared in these tests has finite values,
// so NaN never makes equal segments differ.
bool sameSegment(const MapSegment& a, const MapSegment& b) {
  return a.kind == b.kind && a.startX == b.startX && a.startY == b.startY && a.endX == b.endX &&
         a.endY == b.endY && a.widthCm == b.widthCm;
}

// These properties are checked at compile time, so a change to any of them breaks this file's
// build.
static_assert(sizeof(SegmentKind) == 1);
static_assert(std::is_trivially_copyable_v<MapSegment>);
static_assert(std::is_trivially_copyable_v<SensorOffset>);
static_assert(std::is_aggregate_v<WorldMap>);

TEST(WorldMapTest, EmptyMapHasNothing) {
  const WorldMap m;
  EXPECT_FALSE(m.isOnLine(0, 0));
  EXPECT_FALSE(m.isOnWall(0, 0));
  EXPECT_EQ(m.distanceToNearestLine(0, 0), kInf);
  EXPECT_EQ(m.distanceToNearestWall(0, 0), kInf);
  EXPECT_TRUE(m.lines().empty());
  EXPECT_TRUE(m.walls().empty());
}

// The four border walls are expected counterclockwise from the origin (bottom, right, top, left),
// each of width 0.
TEST(WorldMapTest, BorderWallsOfAPositiveTable) {
  const WorldMap m = mapOf(100, 50, {});
  const std::vector<MapSegment> expected = {wall(0, 0, 100, 0, 0), wall(100, 0, 100, 50, 0),
                                            wall(100, 50, 0, 50, 0), wall(0, 50, 0, 0, 0)};
  const std::vector<MapSegment> walls = m.walls();
  ASSERT_EQ(walls.size(), expected.size());
  for (std::size_t i = 0; i < walls.size(); ++i) {
    EXPECT_TRUE(sameSegment(walls[i], expected[i])) << "border wall " << i;
  }
  // A width-0 wall still counts as hit within 0.5: x = 0.5 from the left border is on it
  // (inclusive), and 0.6 is not.
  EXPECT_TRUE(m.isOnWall(0.4F, 25));
  EXPECT_TRUE(m.isOnWall(0.5F, 25));
  EXPECT_FALSE(m.isOnWall(0.6F, 25));
  EXPECT_FALSE(m.isOnWall(50, 25));
  // From (10, 20) the left border is 10 away and the bottom border 20, so the minimum is 10.
  EXPECT_FLOAT_EQ(m.distanceToNearestWall(10, 20), 10);
  EXPECT_FLOAT_EQ(m.distanceToNearestWall(99, 25), 1);
  EXPECT_EQ(m.distanceToNearestLine(10, 20), kInf);
  EXPECT_TRUE(m.lines().empty());
  EXPECT_TRUE(m.segments.empty()) << "border walls are never stored";
}

TEST(WorldMapTest, NoBorderWallsUnlessBothSizesArePositive) {
  // A zero, negative or NaN size on either axis suppresses the whole border; only the one stored
  // wall remains.
  const struct {
    float w, h;
  } cases[] = {{100, 0}, {0, 50}, {100, -1}, {-100, 50}, {100, kNaN}, {kNaN, 50}};
  for (const auto& c : cases) {
    const WorldMap m = mapOf(c.w, c.h, {wall(5, 5, 6, 6, 1)});
    EXPECT_EQ(m.walls().size(), 1U) << c.w << " x " << c.h;
    EXPECT_FALSE(m.isOnWall(0, 0)) << c.w << " x " << c.h;
    // The stored wall's nearest point is its start (5, 5), so the expected distance is 5; any
    // border wall would give 0 instead.
    EXPECT_FLOAT_EQ(m.distanceToNearestWall(5, 0), 5) << c.w << " x " << c.h;
  }
}

TEST(WorldMapTest, BorderFollowsTheTableSizeAtOnce) {
  WorldMap m = mapOf(100, 50, {});
  EXPECT_FLOAT_EQ(m.distanceToNearestWall(90, 25), 10);
  m.widthCm = 200;
  // Once the width is 200, the right border is 110 away, so the top and bottom borders at 25
  // become the nearest.
  EXPECT_FLOAT_EQ(m.distanceToNearestWall(90, 25), 25);
  m.heightCm = 0;
  EXPECT_EQ(m.distanceToNearestWall(90, 25), kInf);
}

TEST(WorldMapTest, OnSurfaceTolerances) {
  // Horizontal segments along y = 0 from x = 0 to 10; probe at x = 5 and the given y.
  const struct {
    SegmentKind kind;
    float width;
    float y;
    bool on;
  } cases[] = {
      {SegmentKind::LINE, 1.0F, 0.75F, true},  {SegmentKind::LINE, 1.0F, 0.76F, false},
      {SegmentKind::LINE, 0.0F, 0.75F, true},  {SegmentKind::LINE, 2.0F, 1.0F, true},
      {SegmentKind::LINE, 2.0F, 1.01F, false}, {SegmentKind::LINE, kNaN, 0.75F, true},
      {SegmentKind::LINE, kNaN, 0.76F, false}, {SegmentKind::LINE, -4.0F, 0.75F, true},
      {SegmentKind::WALL, 0.4F, 0.5F, true},   {SegmentKind::WALL, 0.4F, 0.51F, false},
      {SegmentKind::WALL, 3.0F, 1.5F, true},   {SegmentKind::WALL, 3.0F, 1.51F, false},
      {SegmentKind::WALL, kNaN, 0.5F, true},   {SegmentKind::WALL, kNaN, 0.51F, false},
  };
  for (const auto& c : cases) {
    // No table size, so no border walls get in the way.
    const WorldMap m = mapOf(0, 0, {{c.kind, 0, 0, 10, 0, c.width}});
    const bool isLine = c.kind == SegmentKind::LINE;
    EXPECT_EQ(isLine ? m.isOnLine(5, c.y) : m.isOnWall(5, c.y), c.on)
        << (isLine ? "line" : "wall") << " of width " << c.width << " at distance " << c.y;
    // The probe must never report the other kind, even where its own kind is hit.
    EXPECT_FALSE(isLine ? m.isOnWall(5, c.y) : m.isOnLine(5, c.y)) << "kinds are separate";
  }
}

TEST(WorldMapTest, DistancesAreToTheSegmentNotItsExtension) {
  const struct {
    MapSegment seg;
    float x, y;
    float expected;
  } cases[] = {
      {line(0, 0, 10, 0, 1), 13, 4, 5},  // beyond the end
      {line(0, 0, 10, 0, 1), -3, 4, 5},  // before the start
      {line(0, 0, 10, 0, 1), 5, 4, 4},   // level with the middle
      {line(0, 0, 10, 0, 1), 10, 0, 0},  // on the end point
      {line(10, 0, 0, 0, 1), 13, 4, 5},  // reversed direction
      {line(0, 0, 0, 10, 1), 3, 14, 5},  // vertical
      {line(2, 2, 2, 2, 1), 5, 6, 5},    // zero length: a point
      {line(2, 2, 2, 2, 1), 2, 2, 0},   {line(0, 0, 10, 0, 2), 5, 1, 1},  // width not subtracted
  };
  // Each segment is run once as a line and once as a wall, to check that both kinds measure the
  // same way and that neither answers for the other.
  for (const auto& c : cases) {
    const WorldMap lines = mapOf(0, 0, {c.seg});
    MapSegment asWall = c.seg;
    asWall.kind = SegmentKind::WALL;
    const WorldMap walls = mapOf(0, 0, {asWall});
    EXPECT_FLOAT_EQ(lines.distanceToNearestLine(c.x, c.y), c.expected)
        << "(" << c.x << ", " << c.y << ")";
    EXPECT_FLOAT_EQ(walls.distanceToNearestWall(c.x, c.y), c.expected)
        << "(" << c.x << ", " << c.y << ")";
    EXPECT_EQ(lines.distanceToNearestWall(c.x, c.y), kInf);
    EXPECT_EQ(walls.distanceToNearestLine(c.x, c.y), kInf);
  }
}

TEST(WorldMapTest, ZeroLengthSegmentIsOnlyHitNearItsPoint) {
  // The width-2 point is hit within 1 (so 4.9 is in and 5.1 out); the width-0 wall point is hit
  // within the 0.5 floor.
  const WorldMap m = mapOf(0, 0, {line(4, 4, 4, 4, 2), wall(8, 8, 8, 8, 0)});
  EXPECT_TRUE(m.isOnLine(4.9F, 4));
  EXPECT_FALSE(m.isOnLine(5.1F, 4));
  EXPECT_TRUE(m.isOnWall(8, 8.5F));
  EXPECT_FALSE(m.isOnWall(8, 8.6F));
}

TEST(WorldMapTest, NearestOfSeveralIsTheMinimum) {
  const WorldMap m = mapOf(
      0, 0,
      {line(0, 0, 10, 0, 1), wall(0, 5, 10, 5, 1), line(0, 3, 10, 3, 1), wall(0, 20, 10, 20, 1)});
  // From y = 4 the lines at y = 0 and y = 3 are 4 and 1 away, and the wall at y = 5 is 1 away.
  EXPECT_FLOAT_EQ(m.distanceToNearestLine(5, 4), 1);
  EXPECT_FLOAT_EQ(m.distanceToNearestWall(5, 4), 1);
  EXPECT_FLOAT_EQ(m.distanceToNearestWall(5, 19), 1);
  EXPECT_FLOAT_EQ(m.distanceToNearestLine(5, -2), 2);
}

TEST(WorldMapTest, CoincidingLineAndWallStaySeparate) {
  const WorldMap m = mapOf(0, 0, {line(0, 0, 10, 0, 1), wall(0, 0, 10, 0, 1)});
  const WorldMap lineOnly = mapOf(0, 0, {line(0, 0, 10, 0, 1)});
  const WorldMap wallOnly = mapOf(0, 0, {wall(0, 0, 10, 0, 1)});
  // The y values straddle the 0.5 wall floor and the 0.75 line floor, so the line answer and the
  // wall answer must differ between them.
  for (float y : {0.0F, 0.5F, 0.6F, 0.75F, 0.8F}) {
    EXPECT_EQ(m.isOnLine(5, y), lineOnly.isOnLine(5, y)) << y;
    EXPECT_EQ(m.isOnWall(5, y), wallOnly.isOnWall(5, y)) << y;
    EXPECT_EQ(m.isOnBlackLine(5, y), m.isOnLine(5, y)) << y;
  }
  EXPECT_TRUE(m.isOnLine(5, 0.7F));
  EXPECT_FALSE(m.isOnWall(5, 0.7F));
}

TEST(WorldMapTest, NotANumberIsNeverAHit) {
  // The NaN segment comes first so that it must be skipped, not end the scan.
  const WorldMap m = mapOf(100, 50,
                           {line(kNaN, 0, 10, 0, 1), wall(kNaN, 0, 10, 0, 1),
                            line(0, 10, 10, 10, 1), wall(0, 20, 10, 20, 1)});
  EXPECT_FALSE(m.isOnLine(kNaN, 10));
  EXPECT_FALSE(m.isOnWall(5, kNaN));
  // isinf rather than equality, because only the infinite result of a NaN probe is checked here.
  EXPECT_TRUE(std::isinf(m.distanceToNearestLine(kNaN, 10)));
  EXPECT_TRUE(std::isinf(m.distanceToNearestWall(kNaN, kNaN)));
  EXPECT_FLOAT_EQ(m.distanceToNearestLine(5, 12), 2);
  EXPECT_FLOAT_EQ(m.distanceToNearestWall(5, 22), 2);
  EXPECT_TRUE(m.isOnLine(5, 10));
  EXPECT_TRUE(m.isOnWall(5, 20));
}

TEST(WorldMapTest, LinesAndWallsKeepStoredOrder) {
  const WorldMap m = mapOf(
      0, 0, {wall(1, 0, 0, 0, 1), line(2, 0, 0, 0, 1), wall(3, 0, 0, 0, 1), line(4, 0, 0, 0, 1)});
  const std::vector<MapSegment> lines = m.lines();
  const std::vector<MapSegment> walls = m.walls();
  ASSERT_EQ(lines.size(), 2U);
  ASSERT_EQ(walls.size(), 2U);
  EXPECT_TRUE(sameSegment(lines[0], m.segments[1]));
  EXPECT_TRUE(sameSegment(lines[1], m.segments[3]));
  EXPECT_TRUE(sameSegment(walls[0], m.segments[0]));
  EXPECT_TRUE(sameSegment(walls[1], m.segments[2]));
  // The stored walls come first and the border walls follow, so index 2 is the bottom border.
  const WorldMap bordered = mapOf(10, 10, m.segments);
  ASSERT_EQ(bordered.walls().size(), 6U);
  EXPECT_TRUE(sameSegment(bordered.walls()[2], wall(0, 0, 10, 0, 0)));
}

TEST(WorldMapTest, SensorFieldPosition) {
  const WorldMap m;
  const struct {
    float x, y, theta;
    SensorOffset offset;
    float ex, ey;
  } cases[] = {
      {0, 0, 0, {10, 5}, 10, 5},
      {0, 0, std::numbers::pi_v<float> / 2, {10, 5}, -5, 10},
      {0, 0, std::numbers::pi_v<float>, {10, 5}, -10, -5},
      {20, 30, 0, {0, 0}, 20, 30},
      {20, 30, std::numbers::pi_v<float> / 2, {0, 3}, 17, 30},  // strafe is to the left
  };
  for (const auto& c : cases) {
    const auto p = m.sensorFieldPosition(c.x, c.y, c.theta, c.offset);
    // A tolerance is needed because the float sine and cosine of pi/2 and pi are not exact.
    EXPECT_NEAR(p.x, c.ex, 1e-5F) << "theta " << c.theta;
    EXPECT_NEAR(p.y, c.ey, 1e-5F) << "theta " << c.theta;
  }
}

TEST(WorldMapTest, SensorQueriesLookAtTheSensorPoint) {
  const WorldMap m = mapOf(100, 50, {line(40, 0, 40, 50, 1), wall(60, 0, 60, 50, 2)});
  const SensorOffset ahead{10, 0};
  const SensorOffset left{0, 10};
  EXPECT_TRUE(m.sensorIsOnLine(30, 25, 0, ahead));
  EXPECT_FALSE(m.isOnLine(30, 25));
  EXPECT_FALSE(m.sensorIsOnLine(30, 25, std::numbers::pi_v<float>, ahead));
  EXPECT_TRUE(m.sensorIsOnWall(50, 25, 0, ahead));
  // Facing -pi/2, the left offset points along +x: (50 + 10, 25) lies on the wall at x = 60.
  EXPECT_TRUE(m.sensorIsOnWall(50, 25, -std::numbers::pi_v<float> / 2, left));
  EXPECT_FALSE(m.sensorIsOnWall(50, 25, std::numbers::pi_v<float> / 2, left));
  // Facing +y, the sensor sits at (50, 50.2), 0.2 beyond the top border and within its 0.5 reach.
  EXPECT_TRUE(m.sensorIsOnWall(50, 40.2F, std::numbers::pi_v<float> / 2, ahead)) << "border";
}

// The distance of a one-line map, checked against the plain definition; a NaN distance is
// never a hit, so the query answers infinity for it.
void expectPlainDistance(const float (&v)[6]) {
  const WorldMap m = mapOf(0, 0, {line(v[2], v[3], v[4], v[5], 1)});
  const float expected = plain::segmentDistance(v[0], v[1], v[2], v[3], v[4], v[5]);
  const float got = m.distanceToNearestLine(v[0], v[1]);
  // sameBits requires an identical result, including the sign of zero, except that a NaN reference
  // must come out as infinity.
  const bool same = std::isnan(expected) ? got == kInf : sameBits(got, expected);
  ASSERT_TRUE(same) << got << " vs " << expected << " for P(" << v[0] << ", " << v[1] << ") A("
                    << v[2] << ", " << v[3] << ") B(" << v[4] << ", " << v[5] << ")";
  // The line has width 1, so it is hit at 0.75 or less; a NaN reference compares false, which
  // matches a query that reports no hit.
  ASSERT_EQ(m.isOnLine(v[0], v[1]), expected <= 0.75F);
}

// Any float at all: both signs, subnormal to huge magnitudes.
float anyMagnitude(std::mt19937& rng) {
  std::uniform_real_distribution<float> mantissa(1.0F, 2.0F);
  // A mantissa in [1, 2) keeps the result below 2^128 and so finite; at the lowest exponents the
  // result can round to zero or to the smallest subnormal.
  std::uniform_int_distribution<int> exponent(-150, 127);
  std::bernoulli_distribution negative(0.5);
  const float v = std::ldexp(mantissa(rng), exponent(rng));
  return negative(rng) ? -v : v;
}

TEST(WorldMapTest, DistanceIsBitForBitThePlainDefinition) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> coord(-50.0F, 50.0F);
  std::uniform_int_distribution<int> pick(0, 9);
  const float special[] = {0.0F, -0.0F, 1.0F, 1e-30F, 3e38F, kInf, -kInf, kNaN, 10.0F, 5.0F};
  for (int i = 0; i < 400000; ++i) {
    float v[6];
    for (float& c : v) {
      const int p = pick(rng);
      // About one coordinate in ten is taken from the special values; on odd iterations another
      // tenth spans every magnitude; the rest fall in [-50, 50].
      c = p == 0 ? special[pick(rng)] : p == 1 && i % 2 ? anyMagnitude(rng) : coord(rng);
    }
    // The overrides run in order, so when several apply the last wins; at i = 0 all three leave P,
    // A and B equal.
    if (i % 7 == 0) {
      v[4] = v[2];
      v[5] = v[3];
    }   // zero length
    if (i % 11 == 0) {
      v[0] = v[2];
      v[1] = v[3];
    }  // on the start point: t = 0
    if (i % 13 == 0) {
      v[0] = v[4];
      v[1] = v[5];
    }  // on the end point: t = len2
    expectPlainDistance(v);
  }
}

TEST(WorldMapTest, DistanceAtTheEdgesOfTheFloatRange) {
  constexpr float kMax = std::numeric_limits<float>::max();
  constexpr float kTiny = std::numeric_limits<float>::denorm_min();
  struct Case {
    const char* what;
    float v[6];  // P, A, B
    float expected;
  };
  const Case cases[] = {
      {"zero length is a point", {4, 6, 1, 2, 1, 2}, 5.0F},
      {"zero length at the point itself", {1, 2, 1, 2, 1, 2}, 0.0F},
      {"squares beyond the float range", {3e38F, 0, 0, 0, 0, 0}, 3e38F},
      {"a length beyond the float range", {kMax, kMax, 0, 0, 0, 0}, kInf},
      {"a leg that overflows", {-kMax, 0, kMax, 0, kMax / 2, 0}, kInf},
      {"t overflows: measured to the end", {1, 1e30F, -1e30F, 0, 1e30F, 0}, 1.4142135e30F},
      {"subnormal legs", {kTiny, 0, 0, 0, 0, 0}, kTiny},
      {"subnormal squares", {3e-39F, 4e-39F, 0, 0, 0, 0}, 5e-39F},
      {"subnormal segment", {1, 0, 0, 0, kTiny, kTiny}, 1.0F},
      {"NaN point", {kNaN, 0, 0, 0, 1, 0}, kInf},
      {"NaN end", {0, 0, 0, 0, kNaN, 0}, kInf},
      {"infinite point beside a NaN leg", {kInf, kInf, 0, 0, kInf, 5}, kInf},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    expectPlainDistance(c.v);
    const WorldMap m = mapOf(0, 0, {line(c.v[2], c.v[3], c.v[4], c.v[5], 1)});
    const float got = m.distanceToNearestLine(c.v[0], c.v[1]);
    // An infinite expectation is compared exactly; otherwise the tolerance is relative, and it
    // becomes exactly zero for a zero or subnormal expectation.
    if (std::isinf(c.expected)) {
      EXPECT_EQ(got, c.expected);
    } else {
      EXPECT_NEAR(got, c.expected, c.expected * 1e-6F);
    }
  }
}

// The one-pass scans must answer exactly what the two separate queries answer.
TEST(WorldMapTest, ScansMatchTheSeparateQueries) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> coord(-10.0F, 110.0F);
  std::uniform_real_distribution<float> width(0.0F, 4.0F);
  for (int mapIndex = 0; mapIndex < 20; ++mapIndex) {
    // Every fourth map has width 0 and so no border; map k holds 3k random segments, a third of
    // them walls.
    WorldMap m = mapOf(mapIndex % 4 == 0 ? 0.0F : 100.0F, 80.0F, {});
    for (int i = 0; i < mapIndex * 3; ++i) {
      const SegmentKind kind = i % 3 == 0 ? SegmentKind::WALL : SegmentKind::LINE;
      m.segments.push_back({kind, coord(rng), coord(rng), coord(rng), coord(rng), width(rng)});
    }
    // A NaN segment placed after valid ones must be skipped by the scans just as the separate
    // queries skip it.
    if (mapIndex == 5) m.segments.push_back(line(kNaN, 0, 1, 1, 1));
    for (int probe = 0; probe < 2000; ++probe) {
      const float x = coord(rng);
      // Four probes per map use a NaN y, so the scans' no-hit and infinity answers are checked as
      // well.
      const float y = probe % 500 == 0 ? kNaN : coord(rng);
      const auto lines = m.scanLines(x, y);
      const auto walls = m.scanWalls(x, y);
      ASSERT_EQ(lines.onSurface, m.isOnLine(x, y)) << x << ", " << y;
      ASSERT_EQ(walls.onSurface, m.isOnWall(x, y)) << x << ", " << y;
      const float dl = m.distanceToNearestLine(x, y);
      const float dw = m.distanceToNearestWall(x, y);
      // sameBits demands the identical float, not just a close one, from the scan and the separate
      // query.
      ASSERT_TRUE(sameBits(lines.nearestCm, dl)) << x << ", " << y;
      ASSERT_TRUE(sameBits(walls.nearestCm, dw)) << x << ", " << y;
    }
  }
}

}  // namespace
