#pragma once

namespace libvorn::odometry {

// Position relative to the odometry origin, resolved along and across the origin heading.
struct DistanceFromOrigin {
  double forward = 0.0;   // metres along the origin heading
  double lateral = 0.0;   // metres to the left of it
  double distance = 0.0;  // straight-line metres from the origin
};

}  // namespace libvorn::odometry
