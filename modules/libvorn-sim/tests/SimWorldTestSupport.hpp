#pragma once

#include "libvorn/map/WorldMap.hpp"

namespace libvorn::sim {

inline constexpr float kHalfPi = 1.5707964F;

// A table of that size in cm: its border and nothing on it.
inline map::WorldMap boxMap(float width, float height) {
  map::WorldMap m;
  m.widthCm = width;
  m.heightCm = height;
  return m;
}

}  // namespace libvorn::sim
