#include "libvorn/localization/OdometryFollower.hpp"

#include <cmath>

#include "libvorn/geometry/Angle.hpp"
#include "libvorn/odometry/IOdometryResets.hpp"

namespace libvorn::localization {

using foundation::Pose;
using geometry::wrapAngleHalfOpen;

namespace {

// A reading this close to zero, in position (m) and heading (rad), is a fresh odometry origin...
constexpr float kResetReadingTolerance = 1e-4F;
// ...provided the baseline lay at least this far from zero.
constexpr float kResetBaselineMinimum = 0.001F;
// A change of position larger than this between two readings is a jump, not motion.
constexpr float kJumpDistanceM = 0.5F;

bool isFinite(const Pose& pose) { return pose.position.allFinite() && std::isfinite(pose.heading); }

// A motion in a frame turned by `turn` against the axes it is applied in; unchanged, bit for
// bit, when the frames agree.
Pose turned(const Pose& motion, double turn) {
  if (turn == 0.0) return motion;
  const double c = std::cos(turn);
  const double s = std::sin(turn);
  const double x = motion.position.x();
  const double y = motion.position.y();
  Pose out = motion;
  out.position.x() = static_cast<float>(c * x - s * y);
  out.position.y() = static_cast<float>(s * x + c * y);
  return out;
}

// A change of position `length` m long and of heading, as motion turned by `turn` into the
// axes it is applied in; or a jump, when it is too long to be motion.
OdometryFollower::Step stepBetween(const Eigen::Vector3f& change, float headingChange, float length,
                                   double turn) {
  OdometryFollower::Step step;
  if (length > kJumpDistanceM) {
    step.jumpM = length;
    return step;
  }
  Pose motion;
  motion.position = {change.x(), change.y(), 0.0F};
  motion.heading = headingChange;
  step.motion = turned(motion, turn);
  return step;
}

}  // namespace

bool OdometryFollower::canFollow(const OdometryReading& reading) {
  return isFinite(reading.pose) && reading.settled;
}

OdometryFollower::Step OdometryFollower::stepTo(const OdometryReading& reading) const {
  return reading.frame == baselineReading.frame ? stepWithinFrame(reading)
                                                : stepAcrossResets(reading);
}

OdometryFollower::Step OdometryFollower::stepWithinFrame(const OdometryReading& reading) const {
  const Pose& pose = reading.pose;
  const Pose& b = baselineReading.pose;
  const bool wasReset =
      pose.position.norm() < kResetReadingTolerance &&
      std::fabs(pose.heading) < kResetReadingTolerance &&
      (b.position.norm() > kResetBaselineMinimum || std::fabs(b.heading) > kResetBaselineMinimum);
  if (wasReset) return {};
  const Eigen::Vector3f change = pose.position - b.position;
  return stepBetween(change, static_cast<float>(wrapAngleHalfOpen(pose.heading - b.heading)),
                     change.norm(),
                     static_cast<double>(reading.frameOrigin.heading) - followedFrameHeading);
}

OdometryFollower::Step OdometryFollower::stepAcrossResets(const OdometryReading& reading) const {
  if (reading.frame < baselineReading.frame) return {};  // older than the baseline
  // The old baseline to the pose that the first reset handed over, through the origins of any
  // frames between, to the reading: all in the source's first frame.
  const Pose from = odometry::placedAt(baselineReading.frameOrigin, baselineReading.pose);
  const Pose to = odometry::placedAt(reading.frameOrigin, reading.pose);
  const Eigen::Vector3f change = to.position - from.position;
  return stepBetween(change, static_cast<float>(wrapAngleHalfOpen(to.heading - from.heading)),
                     change.norm(), -static_cast<double>(followedFrameHeading));
}

void OdometryFollower::takeBaseline(const OdometryReading& reading) {
  if (!baselineTaken) followedFrameHeading = reading.frameOrigin.heading;
  baselineReading = reading;
  baselineTaken = true;
}

OdometryFollower::Step OdometryFollower::followTick(const OdometryReading& reading,
                                                    bool overtaken) {
  if (!canFollow(reading)) return {};  // the baseline stays until a reading shows the robot
  if (!baselineTaken) {
    takeBaseline(reading);
    Step start;
    start.started = true;
    return start;
  }
  if (overtaken) return {};
  const Step step = stepTo(reading);
  takeBaseline(reading);
  return step;
}

}  // namespace libvorn::localization
