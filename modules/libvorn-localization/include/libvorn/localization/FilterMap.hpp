#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "libvorn/map/WorldMap.hpp"

namespace libvorn::localization {

// The table map laid out for the filter's per-particle scans: lines and walls (border walls
// included) apart, as columns with every per-segment constant computed once, so that the
// compiler can scan several segments per instruction. The scans answer exactly what
// WorldMap::scanLines and WorldMap::scanWalls answer for the map it was built from.
class FilterMap {
 public:
  explicit FilterMap(const map::WorldMap& map);
  static std::optional<FilterMap> of(const std::optional<map::WorldMap>& map) {
    return map ? std::optional<FilterMap>(*map) : std::nullopt;
  }

  map::SurfaceScan scanLines(float x, float y) const { return lines.scan(x, y); }
  map::SurfaceScan scanWalls(float x, float y) const { return walls.scan(x, y); }

 private:
  // Columns padded with NaN segments to whole blocks; a NaN segment is never near anything.
  struct Columns {
    void add(const map::MapSegment& s, float toleranceCm);
    void pad();
    map::SurfaceScan scan(float x, float y) const;

    std::vector<float> ax, ay, bx, by, dx, dy, len2;
    // The largest squared length (in double) whose rounded length is within the tolerance.
    std::vector<double> reach2;
  };

  Columns lines;
  Columns walls;
};

}  // namespace libvorn::localization
