#pragma once
// For tests: an IOdometry that does nothing; a test overrides what it looks at.

#include "libvorn/odometry/IOdometry.hpp"

namespace libvorn::odometry::testing {

class OdometryStub : public IOdometry {
 public:
  void update(double) override {}
  foundation::Pose getPose() const override { return {}; }
  DistanceFromOrigin getDistanceFromOrigin() const override { return {}; }
  double getHeading() const override { return 0.0; }
  double getHeadingError(double) const override { return 0.0; }
  double getAbsoluteHeading() const override { return 0.0; }
  double getPathLength() const override { return 0.0; }
  void reset() override {}
};

}  // namespace libvorn::odometry::testing
