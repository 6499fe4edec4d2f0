#pragma once

#include <cmath>
#include <cstdint>

#include "foundation/Pose.hpp"

namespace libvorn::odometry {

// Offered beside IOdometry by sources whose reset() moves their frame, so that a follower can
// tell a reset from motion even while the robot moves, and keep the motion on both sides of
// it: a follower that reads the frame before and after getPose knows which frame that pose is
// in and where that frame lies. Kept apart from IOdometry so that its slots stay as they are.
class IOdometryResets {
 public:
  struct Frame {
    // Grows by one when a reset begins and by one when it ends: odd while the frame moves.
    std::uint64_t resetCount = 0;
    // Where this frame's origin lies in the frame the source began in: each completed reset
    // places the pose it had reached when it began onto the origin before it. Kept while the
    // count is odd; a reset's own motion between its reading and its end is not in it.
    foundation::Pose origin;
  };

  virtual ~IOdometryResets() = default;
  // Safe to call from any thread at any time; never throws.
  virtual Frame getFrame() const = 0;
};

// `pose`, read in a frame whose origin lies at `origin`, in the frame `origin` is given in
// (z and the heading add; the heading stays within [-pi, pi]).
inline foundation::Pose placedAt(const foundation::Pose& origin, const foundation::Pose& pose) {
  const double turn = origin.heading;
  const double c = std::cos(turn);
  const double s = std::sin(turn);
  const double x = pose.position.x();
  const double y = pose.position.y();
  foundation::Pose placed;
  placed.position = {static_cast<float>(origin.position.x() + (c * x - s * y)),
                     static_cast<float>(origin.position.y() + (s * x + c * y)),
                     origin.position.z() + pose.position.z()};
  constexpr double kTwoPi = 6.283185307179586;
  placed.heading = static_cast<float>(std::remainder(turn + pose.heading, kTwoPi));
  return placed;
}

}  // namespace libvorn::odometry
