/*
 * Helpers for the localization tests: building a pose, copying a Localization's particle cloud
 * while holding its state lock, comparing two clouds particle by particle, and giving a small
 * table map.
 */
#pragma once
// Small helpers shared by the localization tests.

#include <vector>

#include "foundation/Pose.hpp"
#include "libvorn/geometry/PlainReference.hpp"
#include "libvorn/localization/Localization.hpp"
#include "libvorn/map/WorldMap.hpp"

namespace libvorn::localization::testing {

using geometry::testing::sameBits;

inline foundation::Pose makePose(float x, float y, float z, float heading) {
  foundation::Pose p;
  p.position = {x, y, z};
  p.heading = heading;
  return p;
}

inline std::vector<Localization::Particle> cloudOf(const Localization& loc) {
  // The lock is held until the return statement has copied the cloud out, so the copy is taken
  // under one lock.
  auto lock = loc.lockState();
  return loc.particlesLocked();
}

// Clouds match only if they have the same length and every particle matches at the same index.
// Positions and headings are compared with `!=`, so a NaN coordinate never matches. Weights are
// compared with sameBits instead.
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
  m.widthCm = 200.0F;
  m.heightCm = 100.0F;
  m.segments = {{map::SegmentKind::LINE, 20.0F, 50.0F, 180.0F, 50.0F, 2.0F},
                {map::SegmentKind::WALL, 100.0F, 0.0F, 100.0F, 30.0F, 3.0F}};
  return m;
}

}  // namespace libvorn::localization::testing
