#pragma once

#include <Eigen/Core>
#include <cstdint>
#include <vector>

#include "foundation/Pose.hpp"
#include "libvorn/map/WorldMap.hpp"

namespace libvorn::localization {

// A soft absolute pose fix, optionally with line and wall readings to weigh against the map.
struct Observation {
  // Every value other than LINE is treated as WALL.
  enum class SurfaceKind : std::uint8_t { LINE = 0, WALL = 1 };

  // A boolean reading of a robot-mounted line or wall sensor.
  struct SurfaceMeasurement {
    SurfaceKind kind = SurfaceKind::LINE;
    map::SensorOffset sensor;
    bool detected = true;
    double sigma_cm = 1.0;  // used as at least 0.001
  };

  foundation::Pose pose;
  // Standard deviations on x, y (m) and heading (rad); a non-finite axis is left untouched.
  Eigen::Vector3d sigma = Eigen::Vector3d::Constant(0.001);
  std::vector<SurfaceMeasurement> surface_measurements;
};

}  // namespace libvorn::localization
