#pragma once
// Following an odometry source from reading to reading, across its resets and jumps.

#include <cstdint>
#include <optional>

#include "foundation/Pose.hpp"

namespace libvorn::localization {

// An odometry pose and the frame it is in: the source's reset count and where that frame's
// origin lies in the source's first frame (frame 0 at zero for a source that does not count
// its resets).
struct OdometryReading {
  foundation::Pose pose;
  std::uint64_t frame = 0;
  foundation::Pose frameOrigin = {};
  // False when a reset ran during the read: the pose may lie in either frame, so nothing is
  // measured from it and it is no baseline.
  bool settled = true;
};

// The baseline that the motion of each reading is measured from. Motion comes out in the axes
// of the frame the first baseline was taken in, which are the service's world axes.
class OdometryFollower {
 public:
  // What a reading adds to the filter.
  struct Step {
    std::optional<foundation::Pose> motion;  // none when the reading moved nothing it can know
    std::optional<float> jumpM;  // set when the step was taken for a jump: its length in m
    bool started = false;        // the reading became the first baseline
  };

  // Finite and settled: the only readings measured or taken as a baseline.
  static bool canFollow(const OdometryReading& reading);

  bool hasBaseline() const { return baselineTaken; }
  const OdometryReading& baseline() const { return baselineReading; }

  // The motion from the baseline to a reading that canFollow; none after a jump, after a reset
  // that the source does not count, or from a frame older than the baseline's. Needs a baseline.
  Step stepTo(const OdometryReading& reading) const;
  // The first baseline also fixes the axes that motion is given in.
  void takeBaseline(const OdometryReading& reading);

  // A tick's reading, which becomes the baseline unless it cannot be followed or is
  // `overtaken`: an observe took its baseline after this reading began. Measured from that
  // baseline, the older reading would take the robot back until a later reading brings it
  // forward again, and that later step may pass for a jump and be lost; so the observe's
  // baseline stays and the next reading measures all the motion since from it.
  Step followTick(const OdometryReading& reading, bool overtaken);

 private:
  Step stepWithinFrame(const OdometryReading& reading) const;
  // From a baseline in an earlier frame, through the frames' origins.
  Step stepAcrossResets(const OdometryReading& reading) const;

  OdometryReading baselineReading;
  bool baselineTaken = false;
  // The heading, in the source's first frame, of the frame the first baseline was taken in.
  float followedFrameHeading = 0.0F;
};

}  // namespace libvorn::localization
