#pragma once

#include <cstdint>

namespace libvorn::odometry {

// Offered beside IOdometry by sources whose reset() moves their frame, so that a follower can
// tell a reset from motion even while the robot moves: a follower that reads the count before
// and after getPose knows which frame that pose is in. Kept apart from IOdometry so that its
// slots stay as they are.
class IOdometryResets {
 public:
  virtual ~IOdometryResets() = default;
  // Grows by one when a reset begins and by one when it ends: odd while the frame moves.
  // Safe to call from any thread at any time; never throws.
  virtual std::uint64_t getResetCount() const = 0;
};

}  // namespace libvorn::odometry
