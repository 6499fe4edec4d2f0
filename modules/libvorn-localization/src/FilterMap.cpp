// The scans run over whole blocks of segments with one accumulator per lane, so that g++
// vectorises the block loop; each lane does the scalar operations in the scalar order, and the
// minimum and the "any hit" do not depend on the order in which lanes are combined.
#include "libvorn/localization/FilterMap.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace libvorn::localization {

namespace {

constexpr std::size_t kBlock = 4;  // one 16-byte vector of floats; small maps pad little
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Rounding the square root to float is monotonic, so a rounded length is within the tolerance
// exactly when the squared length is at most this bound; found once by bisecting the bit
// patterns of the non-negative doubles, which are ordered as integers.
double reachSquared(float toleranceCm) {
  auto within = [toleranceCm](double s2) {
    return static_cast<float>(std::sqrt(s2)) <= toleranceCm;
  };
  if (within(kInfinity)) return kInfinity;
  std::uint64_t in = 0;  // +0.0; every tolerance is at least half a centimetre
  std::uint64_t out = std::bit_cast<std::uint64_t>(kInfinity);
  while (out - in > 1) {
    const std::uint64_t mid = in + (out - in) / 2;
    (within(std::bit_cast<double>(mid)) ? in : out) = mid;
  }
  return std::bit_cast<double>(in);
}

// Squared distance from a point to one segment, each step in the map's own rounding order;
// inlined into both scans so that each still vectorises.
[[gnu::always_inline]] inline double squaredDistance(float x, float y, float ax, float ay, float bx,
                                                     float by, float dx, float dy, float len2) {
  const float t = dx * (x - ax) + dy * (y - ay);
  const float u = t / len2;
  const bool beforeStart = t <= 0.0F;
  const bool pastEnd = t >= len2;
  const float qx = beforeStart ? ax : pastEnd ? bx : ax + u * dx;
  const float qy = beforeStart ? ay : pastEnd ? by : ay + u * dy;
  const double ex = x - qx;
  const double ey = y - qy;
  return ex * ex + ey * ey;
}

// Distance in double from a point to a segment, for bounds only.
double pointSegmentDistance(double x, double y, double ax, double ay, double bx, double by) {
  const double dx = bx - ax, dy = by - ay;
  const double len2 = dx * dx + dy * dy;
  const double t = len2 > 0.0 ? std::clamp((dx * (x - ax) + dy * (y - ay)) / len2, 0.0, 1.0) : 0.0;
  return std::hypot(x - (ax + t * dx), y - (ay + t * dy));
}

// How far a scan's single-precision distance may stray from the exact one, either way, for a
// point and a segment whose coordinates are at most `magnitude` in size: each step rounds by
// half a float ulp of values below a few times that size, which sums to a few dozen 2^-24ths
// of it; the nearest point may also slide along the segment by as much, and what underflows
// moves it by less than the absolute term. A margin of some forty times.
double slackCm(double magnitude) { return 1e-4 * magnitude + 1e-3; }

// Coordinates up to this size (100 km) keep every squared length of a scan finite.
constexpr double kBoundedCm = 1e7;

}  // namespace

FilterMap::FilterMap(const map::WorldMap& map) {
  for (const map::MapSegment& s : map.lines()) lines.add(s, map::onSurfaceToleranceCm(s));
  for (const map::MapSegment& s : map.walls()) walls.add(s, map::onSurfaceToleranceCm(s));
  lines.pad();
  walls.pad();
}

void FilterMap::Columns::add(const map::MapSegment& s, float toleranceCm) {
  const float sdx = s.endX - s.startX;
  const float sdy = s.endY - s.startY;
  ax.push_back(s.startX);
  ay.push_back(s.startY);
  bx.push_back(s.endX);
  by.push_back(s.endY);
  dx.push_back(sdx);
  dy.push_back(sdy);
  len2.push_back(sdx * sdx + sdy * sdy);
  reach2.push_back(reachSquared(toleranceCm));
  ++segments;
}

void FilterMap::Columns::copySegment(const Columns& from, std::size_t k) {
  ax.push_back(from.ax[k]);
  ay.push_back(from.ay[k]);
  bx.push_back(from.bx[k]);
  by.push_back(from.by[k]);
  dx.push_back(from.dx[k]);
  dy.push_back(from.dy[k]);
  len2.push_back(from.len2[k]);
  reach2.push_back(from.reach2[k]);
}

void FilterMap::Columns::clear() {
  segments = 0;
  for (auto* column : {&ax, &ay, &bx, &by, &dx, &dy, &len2}) column->clear();
  reach2.clear();
}

// A segment is left out only when, for every point of the box, its scanned distance is beyond
// its tolerance and beyond the scanned distance of a segment that is kept: its least exact
// distance less its slack against the other's greatest exact distance plus that one's slack.
const FilterMap::Columns& FilterMap::Columns::near(const Box& box, Columns& into) const {
  double boxSize = 0.0;
  for (const float side : {box.minX, box.minY, box.maxX, box.maxY}) {
    // Checked side by side: a maximum of several would pass over a NaN.
    if (!(std::fabs(side) <= kBoundedCm)) return *this;
    boxSize = std::max(boxSize, double{std::fabs(side)});
  }
  auto magnitude = [this](std::size_t k) -> double {  // NaN for a NaN segment
    const float m =
        std::max({std::fabs(ax[k]), std::fabs(ay[k]), std::fabs(bx[k]), std::fabs(by[k])});
    return std::isnan(ax[k] + ay[k] + bx[k] + by[k]) ? std::nan("") : m;
  };
  if (segments == 0) return *this;
  const double corners[4][2] = {
      {box.minX, box.minY}, {box.minX, box.maxY}, {box.maxX, box.minY}, {box.maxX, box.maxY}};
  // The least, over segments, of the farthest that a point of the box can be scanned from it.
  // Only segments of moderate size, whose scans are certainly finite, stand in for the others.
  double nearestFar = kInfinity;
  for (std::size_t k = 0; k < segments; ++k) {
    if (!(magnitude(k) <= kBoundedCm)) continue;
    double far = 0.0;
    for (const auto& c : corners)  // distance is convex, so a corner is the farthest point
      far = std::max(far, pointSegmentDistance(c[0], c[1], ax[k], ay[k], bx[k], by[k]));
    // That segment's own rounding counts too: a long one may be scanned farther than it is.
    far += slackCm(std::max(boxSize, magnitude(k)));
    if (far < nearestFar) nearestFar = far;
  }
  into.clear();
  for (std::size_t k = 0; k < segments; ++k) {
    const double gapX = std::max({0.0, std::min(ax[k], bx[k]) - double{box.maxX},
                                  double{box.minX} - std::max(ax[k], bx[k])});
    const double gapY = std::max({0.0, std::min(ay[k], by[k]) - double{box.maxY},
                                  double{box.minY} - std::max(ay[k], by[k])});
    const double close = std::hypot(gapX, gapY);  // no point of the box is nearer
    const double slack = slackCm(std::max(boxSize, magnitude(k)));
    const bool beyondOthers = close > nearestFar + slack;
    const bool beyondTolerance = close > std::sqrt(reach2[k]) + slack;
    // A NaN segment may go: it is never a hit nor the nearest.
    if (beyondOthers && beyondTolerance) continue;
    into.copySegment(*this, k);
    ++into.segments;
  }
  if (into.segments == segments) return *this;
  into.pad();
  return into;
}

void FilterMap::Columns::pad() {
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  while (ax.size() % kBlock != 0) {
    for (auto* column : {&ax, &ay, &bx, &by, &dx, &dy, &len2}) column->push_back(kNaN);
    reach2.push_back(0.0);
  }
}

// Per segment as in WorldMap's distance: nearest point by selects, then the squared length in
// double; the rounded length is taken once, of the smallest square.
map::SurfaceScan FilterMap::Columns::scan(float x, float y) const {
  double nearest2[kBlock];
  std::int64_t hit[kBlock];
  for (std::size_t i = 0; i < kBlock; ++i) {
    nearest2[i] = kInfinity;
    hit[i] = 0;
  }
  const float* const sax = ax.data();
  const float* const say = ay.data();
  const float* const sbx = bx.data();
  const float* const sby = by.data();
  const float* const sdx = dx.data();
  const float* const sdy = dy.data();
  const float* const slen2 = len2.data();
  const double* const sreach2 = reach2.data();
  const std::size_t n = ax.size();
  for (std::size_t base = 0; base < n; base += kBlock) {
    for (std::size_t i = 0; i < kBlock; ++i) {
      // Every column is read unconditionally, so the selects need no branches.
      const std::size_t k = base + i;
      const double s2 =
          squaredDistance(x, y, sax[k], say[k], sbx[k], sby[k], sdx[k], sdy[k], slen2[k]);
      hit[i] |= s2 <= sreach2[k] ? 1 : 0;
      nearest2[i] = s2 < nearest2[i] ? s2 : nearest2[i];  // a NaN never wins
    }
  }
  double best2 = kInfinity;
  bool onSurface = false;
  for (std::size_t i = 0; i < kBlock; ++i) {
    if (nearest2[i] < best2) best2 = nearest2[i];
    onSurface = onSurface || hit[i] != 0;
  }
  return {onSurface, static_cast<float>(std::sqrt(best2))};
}

// The lane body of scan() with the segment fixed and the point varying; the minimum and the
// "any hit" do not depend on the order of the segments. The points go in whole blocks, the last
// one padded with NaN points, so that the loop over a block packs with no scalar remainder: g++
// at -O2 vectorises only such loops.
void FilterMap::Columns::scanEach(const float* xs, const float* ys, std::size_t count,
                                  map::SurfaceScan* out) const {
  constexpr std::size_t kLanes = 8;  // a multiple of the floats in a vector, up to 32 bytes
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  static_assert(kBatch % kLanes == 0);
  float px[kBatch], py[kBatch];
  double nearest2[kBatch];
  std::int64_t hit[kBatch];
  const std::size_t blocks = (count + kLanes - 1) / kLanes;
  for (std::size_t i = 0; i < blocks * kLanes; ++i) {
    px[i] = i < count ? xs[i] : kNaN;  // a NaN point is never near anything
    py[i] = i < count ? ys[i] : kNaN;
    nearest2[i] = kInfinity;
    hit[i] = 0;
  }
  for (std::size_t k = 0; k < segments; ++k) {
    const float sax = ax[k], say = ay[k], sbx = bx[k], sby = by[k];
    const float sdx = dx[k], sdy = dy[k], slen2 = len2[k];
    const double sreach2 = reach2[k];
    for (std::size_t block = 0; block < blocks * kLanes; block += kLanes) {
      for (std::size_t lane = 0; lane < kLanes; ++lane) {
        const std::size_t i = block + lane;
        const double s2 = squaredDistance(px[i], py[i], sax, say, sbx, sby, sdx, sdy, slen2);
        hit[i] |= s2 <= sreach2 ? 1 : 0;
        nearest2[i] = s2 < nearest2[i] ? s2 : nearest2[i];  // a NaN never wins
      }
    }
  }
  for (std::size_t i = 0; i < count; ++i)
    out[i] = {hit[i] != 0, static_cast<float>(std::sqrt(nearest2[i]))};
}

}  // namespace libvorn::localization
