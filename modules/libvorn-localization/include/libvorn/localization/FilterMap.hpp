#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "libvorn/map/WorldMap.hpp"

namespace libvorn::localization {

// The table map laid out for the filter's per-particle scans: lines and walls (border walls
// included) apart, as columns with every per-segment constant computed once, so that the
// compiler packs several segments (one point's scan) or several points (a batch's scan) into
// each instruction. The scans answer exactly what WorldMap::scanLines and WorldMap::scanWalls
// answer for the map it was built from.
class FilterMap {
 public:
  // A rectangle of points, in map centimetres.
  struct Box {
    float minX, minY, maxX, maxY;
  };

  // Segments of one kind as columns, padded with NaN segments (never near anything) to whole
  // blocks.
  class Columns {
   public:
    void add(const map::MapSegment& s, float toleranceCm);
    void pad();
    map::SurfaceScan scan(float x, float y) const;
    // What scan() answers for each of `count` points (at most kBatch), vectorised across them.
    static constexpr std::size_t kBatch = 256;
    void scanEach(const float* xs, const float* ys, std::size_t count, map::SurfaceScan* out) const;
    // The columns that scan every point of `box` exactly as these do: these, or into them
    // only the segments that could be the nearest to or under such a point. `into` is reused.
    const Columns& near(const Box& box, Columns& into) const;

   private:
    void clear();
    void copySegment(const Columns& from, std::size_t k);

    std::size_t segments = 0;  // before the padding
    std::vector<float> ax, ay, bx, by, dx, dy, len2;
    // The largest squared length (in double) whose rounded length is within the tolerance.
    std::vector<double> reach2;
  };

  explicit FilterMap(const map::WorldMap& map);
  static std::optional<FilterMap> of(const std::optional<map::WorldMap>& map) {
    return map ? std::optional<FilterMap>(*map) : std::nullopt;
  }

  map::SurfaceScan scanLines(float x, float y) const { return lines.scan(x, y); }
  map::SurfaceScan scanWalls(float x, float y) const { return walls.scan(x, y); }
  const Columns& lineColumns() const { return lines; }
  const Columns& wallColumns() const { return walls; }

 private:
  Columns lines;
  Columns walls;
};

}  // namespace libvorn::localization
