/*
 * Passes each number of a WorldMap to the geometry requireFinite helpers. The table width and
 * height go first, then the five numbers of each segment in index order, each labelled from the
 * given name.
 */
#include "libvorn/map/MapCheck.hpp"

#include <cstddef>
#include <string>

#include "libvorn/geometry/RequireFinite.hpp"

namespace libvorn::map {

void requireFiniteMap(const WorldMap& map, std::string_view name) {
  const std::string prefix(name);
  geometry::requireFinite(prefix + ".widthCm", map.widthCm);
  geometry::requireFinite(prefix + ".heightCm", map.heightCm);
  // For name "map", segment 2's endX is labelled from "map.segments", index 2 and "endX".
  const std::string segments = prefix + ".segments";
  for (std::size_t i = 0; i < map.segments.size(); ++i) {
    const MapSegment& s = map.segments[i];
    geometry::requireFiniteAt(segments, i, "startX", s.startX);
    geometry::requireFiniteAt(segments, i, "startY", s.startY);
    geometry::requireFiniteAt(segments, i, "endX", s.endX);
    geometry::requireFiniteAt(segments, i, "endY", s.endY);
    geometry::requireFiniteAt(segments, i, "widthCm", s.widthCm);
  }
}

}  // namespace libvorn::map
