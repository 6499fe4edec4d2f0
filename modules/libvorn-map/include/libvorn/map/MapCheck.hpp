#pragma once

#include <string_view>

#include "libvorn/map/WorldMap.hpp"

namespace libvorn::map {

// Throws std::invalid_argument, naming the field as `name` says the map
// ("WorldMap.segments[2].startX must be finite, got nan"), unless the table size and every number
// of every segment are finite. A map stores anything; whoever builds on it refuses such a map
// before taking it.
void requireFiniteMap(const WorldMap& map, std::string_view name = "WorldMap");

}  // namespace libvorn::map
