// Geometric queries of the table map: linear scans in single precision, no allocation.
#include "libvorn/map/WorldMap.hpp"

#include <array>
#include <cmath>
#include <limits>

namespace libvorn::map {

namespace {

constexpr float kLineToleranceFloorCm = 0.75F;
constexpr float kWallToleranceFloorCm = 0.5F;
constexpr float kBorderToleranceCm = 0.5F;
constexpr float kInfinity = std::numeric_limits<float>::infinity();

// |(x, y)| with the value hypotf gives for finite legs, at a fraction of its cost: the squares
// of two floats are exact in double, so nothing overflows or underflows before the one rounding
// to single precision. Only an infinite leg beside a NaN one differs (NaN where hypotf gives
// infinity), and no query can tell the two apart: neither is ever a hit or a new minimum.
inline float length(float x, float y) {
  const double dx = x;
  const double dy = y;
  return static_cast<float>(std::sqrt(dx * dx + dy * dy));
}

// Distance from P to segment AB, never extended past either end; NaN in, NaN out.
// The nearest point is picked by selects rather than branches (random maps mispredict),
// so that one length serves all three cases with the values each case would use.
inline float pointToSegmentDistance(float px, float py, float ax, float ay, float bx, float by) {
  const float dx = bx - ax;
  const float dy = by - ay;
  const float t = dx * (px - ax) + dy * (py - ay);
  const float len2 = dx * dx + dy * dy;
  const float u = t / len2;  // unused unless 0 < t < len2
  const bool beforeStart = t <= 0.0F;
  const bool pastEnd = t >= len2;
  const float qx = beforeStart ? ax : pastEnd ? bx : ax + u * dx;
  const float qy = beforeStart ? ay : pastEnd ? by : ay + u * dy;
  return length(px - qx, py - qy);
}

inline float distanceTo(const MapSegment& s, float x, float y) {
  return pointToSegmentDistance(x, y, s.startX, s.startY, s.endX, s.endY);
}

// Half the width, but never below the floor; a NaN width gets the floor.
inline float tolerance(float widthCm, float floorCm) {
  const float half = 0.5F * widthCm;
  return half > floorCm ? half : floorCm;
}

// A NaN distance never wins.
inline float nearer(float best, float d) { return d < best ? d : best; }

// NaN sizes count as not positive.
inline bool hasBorder(const WorldMap& m) { return m.widthCm > 0.0F && m.heightCm > 0.0F; }

// Built per call so that a changed table size shows at once.
inline std::array<MapSegment, 4> borderWalls(float w, float h) {
  return {{{SegmentKind::WALL, 0.0F, 0.0F, w, 0.0F, 0.0F},
           {SegmentKind::WALL, w, 0.0F, w, h, 0.0F},
           {SegmentKind::WALL, w, h, 0.0F, h, 0.0F},
           {SegmentKind::WALL, 0.0F, h, 0.0F, 0.0F, 0.0F}}};
}

// The on-surface test and the nearest distance of one pass; same answers as the two queries.
inline void fold(SurfaceScan& scan, float d, float toleranceCm) {
  scan.onSurface = scan.onSurface || d <= toleranceCm;
  scan.nearestCm = nearer(scan.nearestCm, d);
}

SurfaceScan scanStored(const std::vector<MapSegment>& segments, SegmentKind kind, float floorCm,
                       float x, float y) {
  SurfaceScan scan{false, kInfinity};
  for (const MapSegment& s : segments) {
    if (s.kind == kind) fold(scan, distanceTo(s, x, y), tolerance(s.widthCm, floorCm));
  }
  return scan;
}

}  // namespace

float onSurfaceToleranceCm(const MapSegment& segment) {
  return tolerance(segment.widthCm, segment.kind == SegmentKind::LINE ? kLineToleranceFloorCm
                                                                      : kWallToleranceFloorCm);
}

std::vector<MapSegment> WorldMap::lines() const {
  std::vector<MapSegment> out;
  out.reserve(segments.size());
  for (const MapSegment& s : segments) {
    if (s.kind == SegmentKind::LINE) out.push_back(s);
  }
  return out;
}

std::vector<MapSegment> WorldMap::walls() const {
  std::vector<MapSegment> out;
  for (const MapSegment& s : segments) {
    if (s.kind == SegmentKind::WALL) out.push_back(s);
  }
  if (hasBorder(*this)) {
    for (const MapSegment& b : borderWalls(widthCm, heightCm)) out.push_back(b);
  }
  return out;
}

bool WorldMap::isOnLine(float x, float y) const {
  for (const MapSegment& s : segments) {
    if (s.kind != SegmentKind::LINE) continue;
    if (distanceTo(s, x, y) <= tolerance(s.widthCm, kLineToleranceFloorCm)) return true;
  }
  return false;
}

bool WorldMap::isOnBlackLine(float x, float y) const { return isOnLine(x, y); }

bool WorldMap::isOnWall(float x, float y) const {
  for (const MapSegment& s : segments) {
    if (s.kind != SegmentKind::WALL) continue;
    if (distanceTo(s, x, y) <= tolerance(s.widthCm, kWallToleranceFloorCm)) return true;
  }
  if (!hasBorder(*this)) return false;
  for (const MapSegment& b : borderWalls(widthCm, heightCm)) {
    if (distanceTo(b, x, y) <= kBorderToleranceCm) return true;
  }
  return false;
}

float WorldMap::distanceToNearestLine(float x, float y) const {
  float best = kInfinity;
  for (const MapSegment& s : segments) {
    if (s.kind == SegmentKind::LINE) best = nearer(best, distanceTo(s, x, y));
  }
  return best;
}

float WorldMap::distanceToNearestWall(float x, float y) const {
  float best = kInfinity;
  for (const MapSegment& s : segments) {
    if (s.kind == SegmentKind::WALL) best = nearer(best, distanceTo(s, x, y));
  }
  if (hasBorder(*this)) {
    for (const MapSegment& b : borderWalls(widthCm, heightCm)) {
      best = nearer(best, distanceTo(b, x, y));
    }
  }
  return best;
}

FieldPosition WorldMap::sensorFieldPosition(float x, float y, float theta,
                                            const SensorOffset& offset) const {
  float s = 0.0F;
  float c = 0.0F;
  ::sincosf(theta, &s, &c);
  return sensorFieldPosition(x, y, s, c, offset);
}

FieldPosition WorldMap::sensorFieldPosition(float x, float y, float sinTheta, float cosTheta,
                                            const SensorOffset& offset) {
  const float f = offset.forward_cm;
  const float l = offset.strafe_cm;
  return {x + f * cosTheta - l * sinTheta, y + f * sinTheta + l * cosTheta};
}

bool WorldMap::sensorIsOnLine(float x, float y, float theta, const SensorOffset& offset) const {
  const FieldPosition p = sensorFieldPosition(x, y, theta, offset);
  return isOnLine(p.x, p.y);
}

bool WorldMap::sensorIsOnWall(float x, float y, float theta, const SensorOffset& offset) const {
  const FieldPosition p = sensorFieldPosition(x, y, theta, offset);
  return isOnWall(p.x, p.y);
}

SurfaceScan WorldMap::scanLines(float x, float y) const {
  return scanStored(segments, SegmentKind::LINE, kLineToleranceFloorCm, x, y);
}

SurfaceScan WorldMap::scanWalls(float x, float y) const {
  SurfaceScan scan = scanStored(segments, SegmentKind::WALL, kWallToleranceFloorCm, x, y);
  if (hasBorder(*this)) {
    for (const MapSegment& b : borderWalls(widthCm, heightCm)) {
      fold(scan, distanceTo(b, x, y), kBorderToleranceCm);
    }
  }
  return scan;
}

}  // namespace libvorn::map
