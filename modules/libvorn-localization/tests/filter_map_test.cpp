// The filter's column layout of the map must answer exactly what the map's own scans answer.
#include "libvorn/localization/FilterMap.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "libvorn/geometry/PlainReference.hpp"
#include "libvorn/map/WorldMap.hpp"

namespace {

using libvorn::geometry::testing::sameBits;
using libvorn::localization::FilterMap;
using libvorn::map::MapSegment;
using libvorn::map::SegmentKind;
using libvorn::map::SurfaceScan;
using libvorn::map::WorldMap;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

bool sameScan(const SurfaceScan& a, const SurfaceScan& b) {
  return a.onSurface == b.onSurface && sameBits(a.nearestCm, b.nearestCm);
}

void expectSameScans(const WorldMap& m, const FilterMap& f, float x, float y) {
  ASSERT_TRUE(sameScan(f.scanLines(x, y), m.scanLines(x, y))) << "lines at " << x << ", " << y;
  ASSERT_TRUE(sameScan(f.scanWalls(x, y), m.scanWalls(x, y))) << "walls at " << x << ", " << y;
}

// Random maps of every size around the block width, with odd widths and odd table sizes.
TEST(FilterMapTest, ScansMatchTheMapOnRandomMaps) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> coord(-10.0F, 110.0F), width(-1.0F, 5.0F);
  const float tableSizes[] = {100.0F, 0.0F, -5.0F, kNaN, kInf};
  const float oddWidths[] = {kNaN, kInf, 0.0F, 1.5F, 1.0F};
  for (int mapIndex = 0; mapIndex < 60; ++mapIndex) {
    WorldMap m;
    m.widthCm = tableSizes[mapIndex % 5];
    m.heightCm = 80.0F;
    for (int i = 0; i < mapIndex; ++i) {
      const SegmentKind kind = i % 3 == 0 ? SegmentKind::WALL : SegmentKind::LINE;
      const float w = i % 7 == 0 ? oddWidths[i % 5] : width(rng);
      const float ax = coord(rng), ay = coord(rng);
      const bool point = i % 9 == 0;
      m.segments.push_back({kind, ax, ay, point ? ax : coord(rng), point ? ay : coord(rng), w});
    }
    if (mapIndex == 17) m.segments.push_back({SegmentKind::LINE, kNaN, 0, 1, 1, 1});
    if (mapIndex == 23) m.segments.push_back({SegmentKind::WALL, 0, 0, kInf, 5, 1});
    const FilterMap f(m);
    for (int probe = 0; probe < 3000; ++probe) {
      const float x = probe % 997 == 0 ? kNaN : coord(rng);
      const float y = probe % 1009 == 0 ? kInf : coord(rng);
      expectSameScans(m, f, x, y);
    }
  }
}

// The on-surface answer turns where the rounded length passes the tolerance: probe the floats
// around a circle of that radius about a segment's end, and around the border.
TEST(FilterMapTest, OnSurfaceAtTheToleranceBoundary) {
  struct Case {
    SegmentKind kind;
    float widthCm;
  };
  const Case cases[] = {{SegmentKind::LINE, 1.0F}, {SegmentKind::LINE, 2.0F},
                        {SegmentKind::LINE, 3.3F}, {SegmentKind::WALL, 0.4F},
                        {SegmentKind::WALL, 3.0F}, {SegmentKind::WALL, 7.77F},
                        {SegmentKind::LINE, kNaN}, {SegmentKind::WALL, 1e30F}};
  auto nudged = [](float v, int steps) {
    for (; steps > 0; --steps) v = std::nextafter(v, kInf);
    for (; steps < 0; ++steps) v = std::nextafter(v, -kInf);
    return v;
  };
  for (const Case& c : cases) {
    WorldMap m;
    m.widthCm = 300.0F;
    m.heightCm = 200.0F;
    m.segments = {{c.kind, 100.3F, 50.7F, 190.0F, 50.7F, c.widthCm}};
    const FilterMap f(m);
    const float tolerance = libvorn::map::onSurfaceToleranceCm(m.segments[0]);
    const float radius = std::fmin(tolerance, 90.0F);
    for (int a = 0; a < 64; ++a) {
      const double angle = 1.6 + 3.0 * a / 64.0;  // behind the start point
      const float px = 100.3F + static_cast<float>(radius * std::cos(angle));
      const float py = 50.7F + static_cast<float>(radius * std::sin(angle));
      for (int i = -3; i <= 3; ++i) {
        for (int j = -3; j <= 3; ++j) {
          expectSameScans(m, f, nudged(px, i), nudged(py, j));
          expectSameScans(m, f, nudged(0.5F, i), nudged(py, j));  // the border
        }
      }
    }
  }
}

TEST(FilterMapTest, EmptyAndBorderOnlyMaps) {
  WorldMap empty;
  const FilterMap none(empty);
  EXPECT_TRUE(sameScan(none.scanLines(1, 1), {false, kInf}));
  EXPECT_TRUE(sameScan(none.scanWalls(1, 1), {false, kInf}));
  WorldMap table;
  table.widthCm = 100.0F;
  table.heightCm = 50.0F;
  const FilterMap border(table);
  EXPECT_TRUE(sameScan(border.scanWalls(0.4F, 25.0F), {true, 0.4F}));
  EXPECT_TRUE(sameScan(border.scanWalls(10.0F, 20.0F), {false, 10.0F}));
  EXPECT_TRUE(sameScan(border.scanLines(10.0F, 20.0F), {false, kInf}));
}

// The part of the map kept for a box must scan the points of the box as the whole map does,
// one point at a time and all in one pass.
void expectPartScansAsTheWhole(const WorldMap& m, const FilterMap& f, const FilterMap::Box& box,
                               const float* xs, const float* ys, std::size_t count) {
  FilterMap::Columns lineScratch, wallScratch;
  const FilterMap::Columns& lines = f.lineColumns().near(box, lineScratch);
  const FilterMap::Columns& walls = f.wallColumns().near(box, wallScratch);
  std::vector<SurfaceScan> lineScans(count), wallScans(count);
  lines.scanEach(xs, ys, count, lineScans.data());
  walls.scanEach(xs, ys, count, wallScans.data());
  for (std::size_t i = 0; i < count; ++i) {
    const float x = xs[i], y = ys[i];
    const SurfaceScan wantLines = m.scanLines(x, y), wantWalls = m.scanWalls(x, y);
    ASSERT_TRUE(sameScan(lines.scan(x, y), wantLines) && sameScan(lineScans[i], wantLines))
        << "lines at " << x << ", " << y << ": " << lineScans[i].nearestCm << " against "
        << wantLines.nearestCm;
    ASSERT_TRUE(sameScan(walls.scan(x, y), wantWalls) && sameScan(wallScans[i], wantWalls))
        << "walls at " << x << ", " << y << ": " << wallScans[i].nearestCm << " against "
        << wantWalls.nearestCm;
  }
}

// A segment from `(x, y)` in `direction` to either side, each half `halfLength` long.
MapSegment through(SegmentKind kind, double x, double y, double direction, double halfLength) {
  const double ex = halfLength * std::cos(direction), ey = halfLength * std::sin(direction);
  return {kind,
          static_cast<float>(x - ex),
          static_cast<float>(y - ey),
          static_cast<float>(x + ex),
          static_cast<float>(y + ey),
          1.0F};
}

// Random maps and boxes of every size, boxes that reach a segment's tolerance, near-ties
// between segments, segments up to 100 km long across the table, and boxes that are not
// finite.
TEST(FilterMapTest, PartNearABoxScansItsPointsAsTheWholeMap) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> coord(0.0F, 300.0F), width(0.0F, 4.0F), unit(0.0F, 1.0F);
  const float halfSizes[] = {0.0F, 1e-3F, 0.5F, 5.0F, 40.0F};
  for (int mapIndex = 0; mapIndex < 40; ++mapIndex) {
    WorldMap m;
    m.widthCm = 300.0F;
    m.heightCm = 200.0F;
    for (int i = 0; i < 2 + mapIndex; ++i) {
      const SegmentKind kind = i % 2 == 0 ? SegmentKind::LINE : SegmentKind::WALL;
      m.segments.push_back({kind, coord(rng), coord(rng), coord(rng), coord(rng), width(rng)});
    }
    for (const SegmentKind kind : {SegmentKind::LINE, SegmentKind::WALL}) {
      const double halfLength = 0.5 * std::pow(10.0, 1.0 + 6.0 * unit(rng));  // to 1e7 long
      m.segments.push_back(through(kind, coord(rng), coord(rng), 6.3 * unit(rng), halfLength));
    }
    // Two walls and two lines a hair apart, so the nearest of each pair is a near-tie.
    m.segments.push_back({SegmentKind::LINE, 50.0F, 100.0F, 90.0F, 100.0F, 1.0F});
    m.segments.push_back({SegmentKind::LINE, 50.0F, 100.00002F, 90.0F, 100.00002F, 1.0F});
    m.segments.push_back({SegmentKind::WALL, 200.0F, 30.0F, 200.0F, 80.0F, 1.0F});
    m.segments.push_back({SegmentKind::WALL, 200.00002F, 30.0F, 200.00002F, 80.0F, 1.0F});
    if (mapIndex == 7) m.segments.push_back({SegmentKind::LINE, kNaN, 0, 1, 1, 1});
    if (mapIndex == 9) m.segments.push_back({SegmentKind::WALL, 0, 0, kInf, 5, 1});
    if (mapIndex == 13) m.segments.push_back({SegmentKind::LINE, 1e30F, 0, 1e30F, 1, 1});
    const FilterMap f(m);
    for (int boxIndex = 0; boxIndex < 60; ++boxIndex) {
      float cx = coord(rng), cy = coord(rng);
      if (boxIndex % 3 == 0) {  // just off a segment's end, about its tolerance away
        const MapSegment& s = m.segments[boxIndex % m.segments.size()];
        cx = s.startX - libvorn::map::onSurfaceToleranceCm(s) - 0.3F;
        cy = s.startY;
      }
      if (boxIndex % 4 == 0) cy = 70.0F + 60.0F * unit(rng);  // between the near-tie pairs
      const float h = halfSizes[boxIndex % 5];
      FilterMap::Box box{cx - h, cy - h, cx + h, cy + h};
      if (boxIndex == 59) {  // each side in turn NaN or infinite
        float* const sides[] = {&box.minX, &box.minY, &box.maxX, &box.maxY};
        *sides[mapIndex % 4] = mapIndex % 8 < 4 ? kNaN : kInf;
      }
      constexpr int kProbes = 40;
      float xs[kProbes], ys[kProbes];
      for (int probe = 0; probe < kProbes; ++probe) {
        const bool corner = probe < 4;
        xs[probe] = corner ? (probe & 1 ? box.minX : box.maxX) : cx - h + 2 * h * unit(rng);
        ys[probe] = corner ? (probe & 2 ? box.minY : box.maxY) : cy - h + 2 * h * unit(rng);
      }
      SCOPED_TRACE(testing::Message() << "map " << mapIndex << ", box " << boxIndex);
      expectPartScansAsTheWhole(m, f, box, xs, ys, kProbes);
      if (testing::Test::HasFatalFailure()) return;
    }
  }
}

// A very long segment is scanned up to a few float ulps of its coordinates away from where it
// lies, so it must not hide a short segment that is nearer than that: a short one placed just
// beyond the long one's exact distance, at every length up to 1e7 cm. The first case is a
// kilometre-long line that used to hide a point 7.3 cm away.
TEST(FilterMapTest, PartNearABoxKeepsWhatAVeryLongSegmentCouldHide) {
  std::mt19937 rng(19);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int trial = 0; trial < 10000; ++trial) {
    WorldMap m;
    float x = 1.51929438F, y = 2.71036053F;
    if (trial == 0) {
      m.segments = {{SegmentKind::LINE, -31638.7051F, -77945.8281F, 31628.25F, 77956.7266F, 1},
                    {SegmentKind::LINE, -1.21931005F, -4.03811359F, -1.21931005F, -4.03811359F, 1}};
    } else {
      const SegmentKind kind = trial % 2 ? SegmentKind::LINE : SegmentKind::WALL;
      const bool onTable = trial % 4 == 3;  // else near the origin, where floats are finest
      x = static_cast<float>(onTable ? 300.0 * unit(rng) : 20.0 * unit(rng) - 10.0);
      y = static_cast<float>(onTable ? 200.0 * unit(rng) : 20.0 * unit(rng) - 10.0);
      const double halfLength = std::pow(10.0, 1.0 + 6.0 * unit(rng));
      const double r = 1.0 + 20.0 * unit(rng), side = 6.3 * unit(rng);
      // The long one passes r from the point, the short one just beyond, by up to what the
      // long one's rounding could add; both square to the way to the point.
      const double cx = x + r * std::cos(side), cy = y + r * std::sin(side);
      const MapSegment longOne = through(kind, cx, cy, side + 1.5707963, halfLength);
      const double scale = std::max({std::fabs(longOne.startX), std::fabs(longOne.startY),
                                     std::fabs(longOne.endX), std::fabs(longOne.endY)});
      const double gap = r + 6e-8 * scale * unit(rng), at = 6.3 * unit(rng);
      const MapSegment shortOne =
          through(kind, x + gap * std::cos(at), y + gap * std::sin(at), at + 1.5707963,
                  trial % 3 == 0 ? 0.0 : 0.5 + 2.0 * unit(rng));
      m.segments = trial % 4 < 2 ? std::vector{longOne, shortOne} : std::vector{shortOne, longOne};
      if (trial % 5 == 0) m.widthCm = 300.0F, m.heightCm = 200.0F;
    }
    const FilterMap f(m);
    const float h = trial % 3 == 0 ? 0.0F : 0.25F;
    const float xs[] = {x, x - h, x + h}, ys[] = {y, y + h, y - h};
    SCOPED_TRACE(testing::Message() << "trial " << trial);
    expectPartScansAsTheWhole(m, f, {x - h, y - h, x + h, y + h}, xs, ys, 3);
    if (testing::Test::HasFatalFailure()) return;
  }
}

}  // namespace
