#pragma once
// Small helpers shared by the localization tests.

#include <cstring>
#include <vector>

#include "libvorn/localization/Localization.hpp"
#include "libvorn/map/WorldMap.hpp"
#include "foundation/Pose.hpp"

namespace libvorn::localization::testing {

inline bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

inline foundation::Pose makePose(float x, float y, float z, float heading) {
  foundation::Pose p;
  p.position = {x, y, z};
  p.heading = heading;
  return p;
}

inline std::vector<Localization::Particle> cloudOf(const Localization& loc) {
  auto lock = loc.lockState();
  return loc.particlesLocked();
}

inline bool sameCloud(const std::vector<Localization::Particle>& a,
                      const std::vector<Localization::Particle>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].x != b[i].x || a[i].y != b[i].y || a[i].z != b[i].z || a[i].heading != b[i].heading ||
        !sameBits(a[i].weight, b[i].weight))
      return false;
  }
  return true;
}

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
