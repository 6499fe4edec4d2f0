#pragma once

#include "foundation/Pose.hpp"
#include "libvorn/odometry/DistanceFromOrigin.hpp"

namespace libvorn::odometry {

// The one interface between odometry sources and their users. The slot order is part of the
// interface: modules compiled apart reach implementations through these slots.
// getPose must be safe to call from another thread while any other operation runs, and must
// not throw.
class IOdometry {
 public:
  virtual ~IOdometry() = default;

  virtual void update(double dt) = 0;
  // Pose in the odometry frame (metres, radians CCW); exactly zero right after reset().
  virtual foundation::Pose getPose() const = 0;
  virtual DistanceFromOrigin getDistanceFromOrigin() const = 0;
  virtual double getHeading() const = 0;
  virtual double getHeadingError(double target) const = 0;
  // IMU heading, unaffected by reset().
  virtual double getAbsoluteHeading() const = 0;
  // Odometer in metres since construction; never decreases, not cleared by reset().
  virtual double getPathLength() const = 0;
  // Makes the current place and heading the new origin; may block.
  virtual void reset() = 0;
};

}  // namespace libvorn::odometry
