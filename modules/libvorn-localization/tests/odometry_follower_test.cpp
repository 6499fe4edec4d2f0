// The odometry follower on its own: what each reading adds, across resets, jumps and stale reads.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <optional>
#include <vector>

#include "libvorn/geometry/Angle.hpp"
#include "libvorn/localization/OdometryFollower.hpp"
#include "libvorn/odometry/IOdometryResets.hpp"

using libvorn::foundation::Pose;
using libvorn::geometry::wrapAngleHalfOpen;
using libvorn::localization::OdometryFollower;
using libvorn::localization::OdometryReading;

namespace {

// z defaults to 0, so only the cases about z have to give it.
Pose makePose(float x, float y, float heading, float z = 0.0F) {
  Pose p;
  p.position = {x, y, z};
  p.heading = heading;
  return p;
}

// Only the pose is given; every other member of OdometryReading keeps its default.
OdometryReading at(float x, float y, float heading) { return {makePose(x, y, heading)}; }

// The pose, then the frame counter, then the frame's origin, as the reading's second and third
// members.
OdometryReading inFrame(std::uint64_t frame, const Pose& origin, float x, float y, float heading) {
  return {makePose(x, y, heading), frame, origin};
}

// Expected displacement on world x and y, and the expected heading change. Each is compared within
// 1e-4, and dh only after wrapping.
struct Motion {
  float dx, dy, dh;
};

// What a reading should add, and whether it should become the baseline.
struct Outcome {
  // Compared with Step::started.
  bool started;
  // Absent means the step must carry no motion at all, since presence is asserted before any value
  // is read.
  std::optional<Motion> motion;
  // The expected jump length in metres, checked the same way as motion.
  std::optional<float> jumpM;
  // True: the reading must be the baseline after the step. False: the baseline from before the
  // step must stay.
  bool becomesBaseline;
};

Outcome starts() { return {true, std::nullopt, std::nullopt, true}; }
Outcome moves(float dx, float dy, float dh) {
  return {false, Motion{dx, dy, dh}, std::nullopt, true};
}
Outcome moves(const Motion& m) { return {false, m, std::nullopt, true}; }
// A jump carries a length but no motion, and the reading still becomes the baseline.
Outcome jumps(float lengthM) { return {false, std::nullopt, lengthM, true}; }
// Taken as the baseline, with no motion applied.
Outcome rebases() { return {false, std::nullopt, std::nullopt, true}; }
// Nothing is added and the baseline is left as it was.
Outcome isIgnored() { return {false, std::nullopt, std::nullopt, false}; }

struct Case {
  const char* what;
  std::vector<OdometryReading> earlier;  // followed by ticks first
  OdometryReading reading;
  // Passed to followTick only for the checked reading; the earlier readings always pass false.
  bool overtaken;
  Outcome expected;
};

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kQuarterTurn = std::numbers::pi_v<float> / 2.0F;

// The reading of frame 4 whose origin a reset from (0.3, 0.1, 0.4) handed over, and where it
// lies in the first frame.
const Pose kHandedOver = makePose(0.32F, 0.11F, 0.45F);
// Places the frame-4 reading in the first frame through placedAt, then subtracts the frame-2
// baseline (0.3, 0.1, 0.4) component by component. The heading difference is left unwrapped, and
// the test wraps it when comparing.
Motion motionThroughHandOver() {
  const Pose to = libvorn::odometry::placedAt(kHandedOver, makePose(0.03F, 0.01F, 0.2F));
  return {to.position.x() - 0.3F, to.position.y() - 0.1F, to.heading - 0.4F};
}

// Works on a copy. A reading with settled cleared is refused by canFollow.
OdometryReading unsettled(OdometryReading reading) {
  reading.settled = false;
  return reading;
}

}  // namespace

// Each case starts a fresh follower, feeds it the earlier readings as not overtaken, then checks
// the one step that the case's own reading produces and what the baseline is afterwards.
TEST(OdometryFollowerTest, EachReadingAddsWhatItKnows) {
  const Pose origin2 = makePose(0.0F, 0.0F, 0.0F);
  // Worked numbers: the wrapped heading is -3.1 - 3.1 = -6.2, plus 2π, about 0.0832. The z jump is
  // sqrt(0.3² + 0.45²), about 0.54083. The counted-reset jump goes from (0.3, 0) to origin (1, 0),
  // which is 0.7. The quarter-turned origin carries x 0.1 onto world y 0.1.
  const Case cases[] = {
      {"the first reading starts following", {}, at(0.3F, 0.1F, 0.4F), false, starts()},
      {"even when overtaken", {}, at(0.3F, 0.1F, 0.4F), true, starts()},
      {"motion", {at(0.2F, 0.0F, 0.0F)}, at(0.3F, 0.05F, 0.1F), false, moves(0.1F, 0.05F, 0.1F)},
      {"the heading change is wrapped",
       {at(0.0F, 0.0F, 3.1F)},
       at(0.0F, 0.0F, -3.1F),
       false,
       moves(0.0F, 0.0F, 0.0832F)},
      {"zeros after a baseline away from them are a reset",
       {at(1.0F, 0.5F, 0.2F)},
       at(0.0F, 0.0F, 0.0F),
       false,
       rebases()},
      {"a heading alone away from zero makes zeros a reset",
       {at(0.0F, 0.0F, 0.01F)},
       at(0.0F, 0.0F, 0.0F),
       false,
       rebases()},
      {"zeros at the origin are a zero motion",
       {at(0.0F, 0.0F, 0.0F)},
       at(0.0F, 0.0F, 0.0F),
       false,
       moves(0.0F, 0.0F, 0.0F)},
      {"0.4 m is motion",
       {at(0.2F, 0.0F, 0.0F)},
       at(0.6F, 0.0F, 0.0F),
       false,
       moves(0.4F, 0.0F, 0.0F)},
      {"0.6 m is a jump", {at(0.2F, 0.0F, 0.0F)}, at(0.8F, 0.0F, 0.0F), false, jumps(0.6F)},
      {"z counts in the length of a jump",
       {at(0.0F, 0.0F, 0.0F)},
       {makePose(0.3F, 0.0F, 0.0F, 0.45F)},
       false,
       jumps(0.54083F)},
      {"a NaN position is ignored",
       {at(0.2F, 0.1F, 0.0F)},
       at(kNan, 0.1F, 0.0F),
       false,
       isIgnored()},
      {"an infinite heading is ignored",
       {at(0.2F, 0.1F, 0.0F)},
       at(0.2F, 0.1F, kInf),
       false,
       isIgnored()},
      {"a non-finite first reading starts nothing", {}, at(kNan, 0.0F, 0.0F), false, isIgnored()},
      {"a reading taken while a reset ran is ignored",
       {at(0.2F, 0.1F, 0.0F)},
       unsettled(at(0.001F, 0.0F, 0.0F)),
       false,
       isIgnored()},
      {"an overtaken reading is ignored",
       {at(0.2F, 0.1F, 0.0F)},
       at(0.1F, 0.1F, 0.0F),
       true,
       isIgnored()},
      {"a counted reset carries the motion through the frame's origin",
       {inFrame(2, origin2, 0.3F, 0.1F, 0.4F)},
       inFrame(4, kHandedOver, 0.03F, 0.01F, 0.2F),
       false,
       moves(motionThroughHandOver())},
      {"zeros in a counted new frame are motion, not a reset",
       {inFrame(2, origin2, 0.3F, 0.1F, 0.0F)},
       inFrame(4, makePose(0.3F, 0.1F, 0.0F), 0.0F, 0.0F, 0.0F),
       false,
       moves(0.0F, 0.0F, 0.0F)},
      {"a step across counted resets over 0.5 m is a jump",
       {inFrame(2, origin2, 0.3F, 0.0F, 0.0F)},
       inFrame(4, makePose(1.0F, 0.0F, 0.0F), 0.0F, 0.0F, 0.0F),
       false,
       jumps(0.7F)},
      {"a frame older than the baseline's applies nothing",
       {inFrame(4, origin2, 0.3F, 0.0F, 0.0F)},
       inFrame(2, origin2, 0.35F, 0.0F, 0.0F),
       false,
       rebases()},
      {"motion in a frame turned from the first is turned into the first's axes",
       {at(0.0F, 0.0F, 0.0F), inFrame(2, makePose(0.0F, 0.0F, kQuarterTurn), 0.0F, 0.0F, 0.0F)},
       inFrame(2, makePose(0.0F, 0.0F, kQuarterTurn), 0.1F, 0.0F, 0.0F),
       false,
       moves(0.0F, 0.1F, 0.0F)},
      {"the world axes are those of the first frame followed, turned or not",
       {inFrame(2, makePose(2.0F, -1.0F, 2.5F), 0.0F, 0.0F, 0.0F)},
       inFrame(2, makePose(2.0F, -1.0F, 2.5F), 0.1F, 0.0F, 0.0F),
       false,
       moves(0.1F, 0.0F, 0.0F)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OdometryFollower follower;
    // The steps of earlier readings are discarded; they only set up the baseline.
    for (const OdometryReading& r : c.earlier) (void)follower.followTick(r, false);
    // Copied before the step, so that an ignored reading can be checked against the baseline it
    // must leave in place.
    const OdometryReading before = follower.baseline();
    const OdometryFollower::Step step = follower.followTick(c.reading, c.overtaken);
    EXPECT_EQ(step.started, c.expected.started);
    // ASSERT rather than EXPECT, so the optional is never dereferenced when it is empty.
    ASSERT_EQ(step.motion.has_value(), c.expected.motion.has_value());
    if (c.expected.motion) {
      EXPECT_NEAR(step.motion->position.x(), c.expected.motion->dx, 1e-4);
      EXPECT_NEAR(step.motion->position.y(), c.expected.motion->dy, 1e-4);
      // Motion is always planar, even when the reading carries a z.
      EXPECT_EQ(step.motion->position.z(), 0.0F) << "z never moves";
      // The difference is wrapped so that headings a full turn apart compare equal, as with the
      // unwrapped difference from motionThroughHandOver.
      EXPECT_NEAR(wrapAngleHalfOpen(step.motion->heading - c.expected.motion->dh), 0.0, 1e-4);
    }
    ASSERT_EQ(step.jumpM.has_value(), c.expected.jumpM.has_value());
    if (c.expected.jumpM) {
      EXPECT_NEAR(*step.jumpM, *c.expected.jumpM, 1e-4);
    }
    const OdometryReading& expected = c.expected.becomesBaseline ? c.reading : before;
    // This holds because every earlier reading in the table is itself followable. A non-finite
    // first reading with nothing before it leaves no baseline.
    EXPECT_EQ(follower.hasBaseline(), c.expected.becomesBaseline || !c.earlier.empty());
    // Position, heading and frame are compared exactly; the frame's origin is not compared.
    EXPECT_EQ(follower.baseline().pose.position, expected.pose.position);
    EXPECT_EQ(follower.baseline().pose.heading, expected.pose.heading);
    EXPECT_EQ(follower.baseline().frame, expected.frame);
  }
}

TEST(OdometryFollowerTest, ObserveMeasuresWithoutMovingTheBaseline) {
  // observe weighs the motion first and takes its baseline only after the observation.
  OdometryFollower follower;
  (void)follower.followTick(at(0.1F, 0.0F, 0.0F), false);
  // stepTo measures against the baseline but does not move it, as the next check shows.
  const OdometryFollower::Step step = follower.stepTo(at(0.25F, 0.05F, 0.1F));
  ASSERT_TRUE(step.motion);
  EXPECT_NEAR(step.motion->position.x(), 0.15F, 1e-6);
  EXPECT_EQ(follower.baseline().pose.position.x(), 0.1F);
  // Only takeBaseline moves it, so a caller can measure, observe, and then commit.
  follower.takeBaseline(at(0.25F, 0.05F, 0.1F));
  EXPECT_EQ(follower.baseline().pose.position.x(), 0.25F);
}

// Any finite values pass, however large. A NaN or an infinity in x, y, z or heading is refused,
// and so is an unsettled reading.
TEST(OdometryFollowerTest, OnlyFiniteSettledReadingsCanBeFollowed) {
  EXPECT_TRUE(OdometryFollower::canFollow(at(1e30F, -1e30F, 3.0F)));
  EXPECT_FALSE(OdometryFollower::canFollow(unsettled(at(0.0F, 0.0F, 0.0F))));
  for (const Pose& p : {makePose(kNan, 0.0F, 0.0F), makePose(0.0F, -kInf, 0.0F),
                        makePose(0.0F, 0.0F, 0.0F, kNan), makePose(0.0F, 0.0F, kNan)})
    EXPECT_FALSE(OdometryFollower::canFollow({p}));
}
