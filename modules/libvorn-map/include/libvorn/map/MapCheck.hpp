#pragma once

#include "libvorn/map/WorldMap.hpp"

namespace libvorn::map {

// Throws std::invalid_argument, naming the field ("WorldMap.segments[2].startX must be finite,
// got nan"), unless the table size and every number of every segment are finite. A map stores
// anything; whoever builds a world on it refuses such a map before taking it.
void requireFiniteMap(const WorldMap& map);

}  // namespace libvorn::map
