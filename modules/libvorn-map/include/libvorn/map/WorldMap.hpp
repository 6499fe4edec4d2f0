#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "libvorn/map/FtmapParseError.hpp"

namespace libvorn::map {

// The largest map text the loaders take, in bytes: room for some 12000 segments, a thousand
// times a real table's file, while the costliest text of this size takes about 225 MB and
// under a second to parse (bench/ftmap_reader_bench). Larger ones are refused unparsed.
inline constexpr std::size_t kFtmapMaxBytes = std::size_t{1} << 20;

enum class SegmentKind : std::uint8_t { LINE = 0, WALL = 1 };

// One line drawn on the table or one wall standing on it, in map-frame centimetres.
struct MapSegment {
  SegmentKind kind = SegmentKind::LINE;
  float startX = 0.0F;
  float startY = 0.0F;
  float endX = 0.0F;
  float endY = 0.0F;
  float widthCm = 0.0F;  // drawn width of a line, thickness of a wall
};

// Where a sensor is mounted relative to the robot's pose point.
struct SensorOffset {
  float forward_cm = 0.0F;  // along the heading
  float strafe_cm = 0.0F;   // positive to the robot's left
};

// A point on the table, cm.
struct FieldPosition {
  float x = 0.0F;
  float y = 0.0F;
};

// Both answers of one kind of surface at a point, from a single pass over the map:
// exactly what isOnLine/distanceToNearestLine (or the wall pair) return.
struct SurfaceScan {
  bool onSurface = false;
  float nearestCm = 0.0F;
};

// How near a point must come to a segment to lie on it: half the width, but at least 0.75 cm
// for a line and 0.5 cm for a wall (so 0.5 cm for the border walls); a NaN width gets the floor.
float onSurfaceToleranceCm(const MapSegment& segment);

// The playing table: lines and walls in centimetres, y from the table's map-frame origin.
// The four table edges act as walls of width 0 while both sizes are positive; they are
// never stored, only produced by the wall queries.
struct WorldMap {
  // One entry of a ready-made map list; y counts the file's way and is flipped on load.
  struct FtmapDictEntry {
    std::string kind;  // "line" or "wall"
    float startX = 0.0F;
    float startY = 0.0F;
    float endX = 0.0F;
    float endY = 0.0F;
    float widthCm = 0.0F;
  };

  float widthCm = 0.0F;
  float heightCm = 0.0F;
  std::vector<MapSegment> segments;  // lines and walls interleaved, in reading order

  std::vector<MapSegment> lines() const;
  std::vector<MapSegment> walls() const;  // stored walls, then the border walls

  bool isOnLine(float x, float y) const;
  bool isOnBlackLine(float x, float y) const;  // the simulator's name for isOnLine
  bool isOnWall(float x, float y) const;
  float distanceToNearestLine(float x, float y) const;
  float distanceToNearestWall(float x, float y) const;

  FieldPosition sensorFieldPosition(float x, float y, float theta,
                                    const SensorOffset& offset) const;
  // The same position from the heading's sine and cosine, for callers that place several
  // sensors of one robot.
  static FieldPosition sensorFieldPosition(float x, float y, float sinTheta, float cosTheta,
                                           const SensorOffset& offset);
  bool sensorIsOnLine(float x, float y, float theta, const SensorOffset& offset) const;
  bool sensorIsOnWall(float x, float y, float theta, const SensorOffset& offset) const;

  SurfaceScan scanLines(float x, float y) const;
  SurfaceScan scanWalls(float x, float y) const;

  // Loaders replace the contents; they throw FtmapParseError or the YAML library's errors.
  // Texts and files above kFtmapMaxBytes, anything but a regular file, and numbers that are
  // not finite are refused with FtmapParseError.
  void parseFtmap(const std::string& text);
  void loadFtmap(const std::filesystem::path& path);
  void loadFromDict(float widthCm, float heightCm, const std::vector<FtmapDictEntry>& entries);
};

}  // namespace libvorn::map
