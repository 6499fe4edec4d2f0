#include "libvorn/map/MapCheck.hpp"

#include <cmath>
#include <cstddef>
#include <string>
#include <utility>

#include "libvorn/geometry/RequireFinite.hpp"

namespace libvorn::map {

void requireFiniteMap(const WorldMap& map) {
  geometry::requireFinite("WorldMap.widthCm", map.widthCm);
  geometry::requireFinite("WorldMap.heightCm", map.heightCm);
  for (std::size_t i = 0; i < map.segments.size(); ++i) {
    const MapSegment& s = map.segments[i];
    const std::pair<const char*, float> fields[] = {{"startX", s.startX},
                                                    {"startY", s.startY},
                                                    {"endX", s.endX},
                                                    {"endY", s.endY},
                                                    {"widthCm", s.widthCm}};
    for (const auto& [field, value] : fields) {
      // The name is built only for a refusal.
      if (!std::isfinite(value)) {
        geometry::requireFinite("WorldMap.segments[" + std::to_string(i) + "]." + field, value);
      }
    }
  }
}

}  // namespace libvorn::map
