#pragma once
// Small helpers shared by the localization tests.

#include <cmath>
#include <cstring>

#include "WorldMap.hpp"

namespace libvorn::localization::testing {

inline bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// A 200 x 100 cm table with one horizontal line at y = 50 and a short wall at x = 100.
inline map::WorldMap exampleMap() {
  map::WorldMap m;
  m.widthCm = 200.0f;
  m.heightCm = 100.0f;
  m.segments = {{map::SegmentKind::LINE, 20.0f, 50.0f, 180.0f, 50.0f, 2.0f},
                {map::SegmentKind::WALL, 100.0f, 0.0f, 100.0f, 30.0f, 3.0f}};
  return m;
}

}  // namespace libvorn::localization::testing
