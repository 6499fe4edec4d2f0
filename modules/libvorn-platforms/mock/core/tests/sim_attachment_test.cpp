// The mock platform's simulated world: attachment, relative pose, explicit steps and auto-tick.
#include <chrono>
#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <string>
#include <thread>

#include "MockPlatformFixture.hpp"
#include "libvorn/sim/SimWorld.hpp"

namespace platform::mock::core::testing {
namespace {

using libvorn::map::WorldMap;
using libvorn::sim::Pose2D;
using libvorn::sim::RobotConfig;
using libvorn::sim::SimMotorMap;
using libvorn::sim::SimWorld;

// Pairs the platform's world with a standalone reference SimWorld that has the same start,
// geometry and commands, so each case can demand identical floats after the same steps. clockNow
// is the manual clock that the auto-tick cases move by hand.
class SimAttachmentTest : public MockPlatformFixture {
 protected:
  void SetUp() override {
    MockPlatformFixture::SetUp();
    clockNow = 0.0;
  }

  // Left wheel at full power, right wheel at half: the robot curves at once.
  void attachMovingWorld() {
    attachWorld({100.0F, 50.0F, 0.3F});
    platform.setMotor(0, MotorDir::FORWARD, 400);
    platform.setMotor(1, MotorDir::FORWARD, 200);
    // The reference gets percent commands 100 and 50, which are what duty 400 and 200 map to, so
    // both worlds are driven alike.
    reference.configure(RobotConfig{}, SimMotorMap{});
    reference.setPose({100.0F, 50.0F, 0.3F});
    reference.setMotorCommand(0, 100);
    reference.setMotorCommand(1, 50);
  }

  void useManualClock() {
    // The lambda reads clockNow through this on every call, so a case sets each dt exactly by
    // changing clockNow between triggers.
    platform.setClockSource([this] { return clockNow; });
  }

  std::size_t steps() {
    // The trajectory holds the start pose plus one entry per step, so a freshly attached world
    // counts 0 steps.
    return platform.withSimLocked([](SimWorld* w) { return w->trajectory.size() - 1; });
  }

  // The platform's world has made exactly the steps the reference made.
  void expectSameAsReference() {
    // Exact equality is intended: the same steps in the same order give the same floats, and any
    // extra or missing step shows in the pose or in the count.
    const Pose2D p = platform.simPose();
    EXPECT_EQ(p.x, reference.pose.x);
    EXPECT_EQ(p.y, reference.pose.y);
    EXPECT_EQ(p.theta, reference.pose.theta);
    EXPECT_EQ(steps(), reference.trajectory.size() - 1);
  }

  double clockNow = 0.0;
  SimWorld reference;
};

// With no world attached, steps, origin resets and auto-tick triggers do nothing, and the pose and
// yaw-rate getters return zeros.
TEST_F(SimAttachmentTest, NothingWithoutAWorld) {
  EXPECT_FALSE(platform.hasSim());
  EXPECT_EQ(platform.sim(), nullptr);
  platform.tickSim(0.02F);
  platform.resetSimOrigin();
  platform.autoTickIfEnabled();
  for (const Pose2D& p : {platform.simPose(), platform.simRelativePose()}) {
    EXPECT_EQ(p.x, 0.0F);
    EXPECT_EQ(p.y, 0.0F);
    EXPECT_EQ(p.theta, 0.0F);
  }
  EXPECT_EQ(platform.simYawRate(), 0.0F);
}

TEST_F(SimAttachmentTest, RelativePoseIsInTheOriginFrame) {
  // The origin faces +y and the world moves 10 along +y. With s = 1 and c = cos(π/2), a tiny
  // nonzero float, x = 10 and y = 10c ≈ 0, hence the tolerance on y; equal headings give theta
  // exactly 0.
  attachWorld({100.0F, 50.0F, std::numbers::pi_v<float> / 2});
  platform.sim()->setPose({100.0F, 60.0F, std::numbers::pi_v<float> / 2});
  const Pose2D rel = platform.simRelativePose();
  EXPECT_NEAR(rel.x, 10.0F, 1e-5F);
  EXPECT_NEAR(rel.y, 0.0F, 1e-5F);
  EXPECT_EQ(rel.theta, 0.0F);

  // To the origin's left is +y.
  platform.sim()->setPose({90.0F, 50.0F, std::numbers::pi_v<float>});
  // Here dx = -10 and dy = 0, so y = -dx·s = 10.
  EXPECT_NEAR(platform.simRelativePose().y, 10.0F, 1e-5F);

  // The reset copies the current pose into the origin, so every difference becomes exactly 0.
  platform.resetSimOrigin();
  const Pose2D zero = platform.simRelativePose();
  EXPECT_EQ(zero.x, 0.0F);
  EXPECT_EQ(zero.y, 0.0F);
  EXPECT_EQ(zero.theta, 0.0F);
}

TEST_F(SimAttachmentTest, RelativeThetaWraps) {
  struct Case {
    float origin, world, expected;
  };
  // Differences of 6 and -6 come back by one turn (6 − 2π ≈ -0.283), while 1.0 is already in range
  // and stays as it is.
  for (const Case& c : {Case{-3.0F, 3.0F, 6.0F - 6.2831855F}, Case{3.0F, -3.0F, -6.0F + 6.2831855F},
                        Case{0.5F, 1.5F, 1.0F}}) {
    // Each case attaches a fresh world, which also moves the origin to that case's start.
    attachWorld({0.0F, 0.0F, c.origin});
    platform.sim()->setPose({0.0F, 0.0F, c.world});
    EXPECT_FLOAT_EQ(platform.simRelativePose().theta, c.expected) << c.origin << " -> " << c.world;
  }
}

// Stepping a whole turn at a time would never bring these differences into range.
TEST_F(SimAttachmentTest, RelativeThetaOfFarOutOriginsComesBack) {
  attachWorld({0.0F, 0.0F, 1e9F});
  platform.sim()->setPose({0.0F, 0.0F, 0.5F});  // 0.5 - 1e9 is -1e9 in single precision
  const float far = platform.simRelativePose().theta;
  // The wrap must land in [-π, π] and agree to within 1e-3 with the remainder of -1e9 by 2π,
  // computed in double.
  EXPECT_LE(std::abs(far), 3.1415927F);
  EXPECT_NEAR(far, std::remainder(-1e9, 2.0 * std::numbers::pi), 1e-3);

  // Poses given from outside are finite; one the world reached by itself may not be.
  platform.sim()->pose.theta = std::numeric_limits<float>::infinity();
  platform.resetSimOrigin();
  platform.sim()->setPose({0.0F, 0.0F, 0.5F});
  EXPECT_TRUE(std::isnan(platform.simRelativePose().theta));
}

TEST_F(SimAttachmentTest, NonFiniteStartPoseKeepsTheWorldAttached) {
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  constexpr float kInf = std::numeric_limits<float>::infinity();
  const Pose2D bad[] = {{kNaN, 50.0F, 0.0F}, {100.0F, -kInf, 0.0F}, {100.0F, 50.0F, kNaN}};

  // Each bad start is refused before a world is built, so none gets attached.
  for (const Pose2D& start : bad) EXPECT_THROW(attachWorld(start), std::invalid_argument);
  EXPECT_FALSE(platform.hasSim());

  attachMovingWorld();
  platform.tickSim(0.1F);
  reference.tick(0.1F);
  const SimWorld* world = platform.sim();
  const Pose2D relative = platform.simRelativePose();
  // Each refusal leaves the same world object, with its pose, its steps and its origin, because
  // configureSim checks before it builds or swaps anything.
  for (const Pose2D& start : bad) {
    EXPECT_THROW(attachWorld(start), std::invalid_argument);
    EXPECT_EQ(platform.sim(), world);
    expectSameAsReference();
    EXPECT_EQ(platform.simRelativePose().x, relative.x);
    EXPECT_EQ(platform.simRelativePose().theta, relative.theta);
  }
  try {
    attachWorld(bad[1]);
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "start pose must be finite, got (100, -inf, 0)");
  }
  // Still driven by the commands given before the refusals.
  platform.tickSim(0.1F);
  reference.tick(0.1F);
  expectSameAsReference();
}

TEST_F(SimAttachmentTest, NonFiniteConfigIsRefusedByNameAndKeepsTheWorld) {
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  constexpr float kInf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* field;
    // Member pointers pick the field to spoil; in each case exactly one of the two is set and the
    // other stays null.
    float RobotConfig::* robot;
    float SimMotorMap::* motors;
  };
  const Case cases[] = {
      {"RobotConfig.widthCm", &RobotConfig::widthCm, nullptr},
      {"RobotConfig.lengthCm", &RobotConfig::lengthCm, nullptr},
      {"RobotConfig.rotationCenterForwardCm", &RobotConfig::rotationCenterForwardCm, nullptr},
      {"RobotConfig.rotationCenterStrafeCm", &RobotConfig::rotationCenterStrafeCm, nullptr},
      {"RobotConfig.wheelRadiusM", &RobotConfig::wheelRadiusM, nullptr},
      {"RobotConfig.trackWidthM", &RobotConfig::trackWidthM, nullptr},
      {"RobotConfig.wheelBaseM", &RobotConfig::wheelBaseM, nullptr},
      {"SimMotorMap.maxWheelSpeed", nullptr, &SimMotorMap::maxWheelSpeed},
      {"SimMotorMap.motorTimeConstantS", nullptr, &SimMotorMap::motorTimeConstantS},
      {"SimMotorMap.ticksToRad", nullptr, &SimMotorMap::ticksToRad},
      {"SimMotorMap.sampleRateHz", nullptr, &SimMotorMap::sampleRateHz},
      {"SimMotorMap.viscousFriction", nullptr, &SimMotorMap::viscousFriction},
      {"SimMotorMap.coulombFriction", nullptr, &SimMotorMap::coulombFriction},
      {"SimMotorMap.bemfNoiseStd", nullptr, &SimMotorMap::bemfNoiseStd},
  };
  attachMovingWorld();
  platform.tickSim(0.1F);
  reference.tick(0.1F);
  const SimWorld* world = platform.sim();
  for (const Case& c : cases) {
    for (const float bad : {kNaN, kInf, -kInf}) {
      RobotConfig robot;
      SimMotorMap motors;
      if (c.robot) robot.*c.robot = bad;
      if (c.motors) motors.*c.motors = bad;
      // NaN is tested first because NaN > 0 is false, so NaN would otherwise be spelled "-inf".
      const std::string expected = std::string(c.field) + " must be finite, got " +
                                   (std::isnan(bad) ? "nan"
                                    : bad > 0       ? "inf"
                                                    : "-inf");
      try {
        platform.configureSim(robot, motors, WorldMap{}, {1.0F, 2.0F, 0.0F});
        ADD_FAILURE() << c.field << " " << bad << " accepted";
      } catch (const std::invalid_argument& e) {
        EXPECT_EQ(e.what(), expected);
      }
      EXPECT_EQ(platform.sim(), world) << c.field;
      expectSameAsReference();

      // The world refuses it too, keeping the geometry it had.
      SimWorld direct;
      // SimWorld::configure refuses on its own as well, and the spoiled field still reads its
      // default afterwards, so nothing is assigned before the check.
      EXPECT_THROW(direct.configure(robot, motors), std::invalid_argument) << c.field;
      if (c.robot) {
        EXPECT_EQ(direct.robotConfig.*c.robot, RobotConfig{}.*c.robot) << c.field;
      } else {
        EXPECT_EQ(direct.motorMap.*c.motors, SimMotorMap{}.*c.motors) << c.field;
      }
    }
  }
  // The origin is still the first start, and the commands given before still drive it.
  EXPECT_NE(platform.simRelativePose().x, 0.0F);
  platform.tickSim(0.1F);
  reference.tick(0.1F);
  expectSameAsReference();
}

TEST_F(SimAttachmentTest, NonFiniteMapIsRefusedByNameAndKeepsTheWorld) {
  attachMovingWorld();
  platform.tickSim(0.1F);
  reference.tick(0.1F);
  const SimWorld* world = platform.sim();
  WorldMap bad;
  bad.widthCm = 200.0F;
  bad.heightCm = std::numeric_limits<float>::quiet_NaN();
  try {
    platform.configureSim(RobotConfig{}, SimMotorMap{}, bad, {1.0F, 2.0F, 0.0F});
    ADD_FAILURE() << "accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "WorldMap.heightCm must be finite, got nan");
  }
  bad.heightCm = 100.0F;
  // A wall segment carrying one infinite value fails the same map check; its message is not
  // compared here.
  bad.segments = {{libvorn::map::SegmentKind::WALL, 0.0F, 0.0F,
                   std::numeric_limits<float>::infinity(), 0.0F, 1.0F}};
  EXPECT_THROW(platform.configureSim(RobotConfig{}, SimMotorMap{}, bad, {1.0F, 2.0F, 0.0F}),
               std::invalid_argument);
  EXPECT_EQ(platform.sim(), world);
  platform.tickSim(0.1F);
  reference.tick(0.1F);
  expectSameAsReference();
}

// A NaN or infinite explicit step is refused, with or without a world; 0 and negative steps
// still do nothing.
TEST_F(SimAttachmentTest, NonFiniteExplicitStepIsRefused) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  const float refused[] = {std::numeric_limits<float>::quiet_NaN(), kInf, -kInf};
  // These throw even with no world attached, because tickSim checks dt before it takes the lock
  // and looks for a world.
  for (const float dt : refused) EXPECT_THROW(platform.tickSim(dt), std::invalid_argument) << dt;
  attachMovingWorld();
  for (const float dt : refused) {
    try {
      platform.tickSim(dt);
      ADD_FAILURE() << dt << " accepted";
    } catch (const std::invalid_argument& e) {
      // rfind from position 0 is a prefix test, so only the start of the message is pinned, not
      // how the value is printed.
      EXPECT_EQ(std::string(e.what()).rfind("dt must be finite, got ", 0), 0U) << e.what();
    }
  }
  // Zero and negative steps are accepted, yet they leave the world exactly where the reference is.
  platform.tickSim(0.0F);
  platform.tickSim(-1.0F);
  expectSameAsReference();
  platform.tickSim(0.1F);
  reference.tick(0.1F);
  expectSameAsReference();
}

TEST_F(SimAttachmentTest, ConfigureReplacesTheWorldAndStartsFromItsOwnCommands) {
  attachMovingWorld();
  platform.tickSim(0.1F);
  // Replacing the world drops its steps and puts the origin at the new start, so the relative pose
  // and the step count are 0 at once.
  attachWorld({5.0F, 6.0F, 0.7F});
  const Pose2D rel = platform.simRelativePose();
  EXPECT_EQ(rel.x, 0.0F);
  EXPECT_EQ(rel.theta, 0.0F);
  EXPECT_EQ(platform.simPose().x, 5.0F);
  EXPECT_EQ(steps(), 0U);
  // Slot 0 still holds the full-power command, yet the new world has none.
  EXPECT_EQ(platform.motorSlot(0).duty, 400U);
  // The new world is not fed the stored slots; it waits for fresh commands.
  EXPECT_EQ(platform.sim()->portTargetOmega[0], 0.0F);

  platform.detachSim();
  EXPECT_FALSE(platform.hasSim());
  EXPECT_EQ(platform.sim(), nullptr);
}

TEST_F(SimAttachmentTest, ExplicitStepsIgnoreAutoTick) {
  attachMovingWorld();
  // SetUp left auto-tick off, yet tickSim still steps, and the yaw rate matches the reference
  // exactly.
  platform.tickSim(0.02F);
  reference.tick(0.02F);
  expectSameAsReference();
  EXPECT_EQ(platform.simYawRate(), reference.yawRate);
  EXPECT_NE(platform.simYawRate(), 0.0F);
}

TEST_F(SimAttachmentTest, AutoTickTakesOneCappedStepPerTrigger) {
  attachMovingWorld();
  useManualClock();
  // While auto-tick is off, neither an explicit trigger nor a gyro read steps, even as the clock
  // moves to 0.02.
  platform.autoTickIfEnabled();  // off: nothing
  clockNow = 0.02;
  platform.getGyroZ();
  expectSameAsReference();

  platform.setAutoTickEnabled(true);
  EXPECT_TRUE(platform.isAutoTickEnabled());
  platform.autoTickIfEnabled();  // re-armed at 0.02: no catch-up
  expectSameAsReference();

  // The dt of 1.0 is cut to the 0.05 cap that SetUp installed, and the remaining 0.95 s is not
  // carried over to later triggers.
  clockNow = 1.02;  // a jump of 1 s moves the world by one step of 0.05 s
  platform.autoTickIfEnabled();
  reference.tick(0.05F);
  expectSameAsReference();

  // Every sensor trigger steps: gyro z, analog reads.
  clockNow = 1.04;
  platform.getGyroZ();
  // The reference mirrors autoTickLocked by computing dt in double and then casting it to float,
  // so both take identical steps.
  reference.tick(static_cast<float>(1.04 - 1.02));
  clockNow = 1.05;
  platform.getAnalog(0);
  reference.tick(static_cast<float>(1.05 - 1.04));
  expectSameAsReference();
}

TEST_F(SimAttachmentTest, ClockGoingBackwardsGivesNoStepAndIsFollowed) {
  attachMovingWorld();
  useManualClock();
  clockNow = 1.0;
  // Enabling at 1.0 arms the last tick time at 1.0.
  platform.setAutoTickEnabled(true);
  clockNow = 0.5;
  // A dt of -0.5 takes no step, yet the last tick time still moves to 0.5.
  platform.autoTickIfEnabled();
  expectSameAsReference();
  clockNow = 0.52;  // measured from 0.5, not from 1.0
  platform.autoTickIfEnabled();
  reference.tick(static_cast<float>(0.52 - 0.5));
  expectSameAsReference();
}

// An infinite cap would let one trigger take a step of any length (and an infinite one).
TEST_F(SimAttachmentTest, MaxStepTakesOnlyFinitePositiveValues) {
  attachMovingWorld();
  useManualClock();
  platform.setAutoTickEnabled(true);
  // Zero, negative, NaN and infinite caps are ignored, so each 1 s jump is still cut to 0.05.
  for (float ignored : {0.0F, -1.0F, std::numeric_limits<float>::quiet_NaN(),
                        std::numeric_limits<float>::infinity()}) {
    platform.setAutoTickMaxStep(ignored);
    clockNow += 1.0;
    platform.autoTickIfEnabled();
    reference.tick(0.05F);
  }
  // A finite positive cap takes effect on the very next trigger.
  platform.setAutoTickMaxStep(0.01F);
  clockNow += 1.0;
  platform.autoTickIfEnabled();
  reference.tick(0.01F);
  expectSameAsReference();
}

TEST_F(SimAttachmentTest, EmptyClockSourceReinstallsTheDefaultClock) {
  attachMovingWorld();
  useManualClock();
  // An empty function puts back the steady-clock default rather than leaving no clock, and
  // enabling then arms against that clock.
  platform.setClockSource({});
  platform.setAutoTickEnabled(true);
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  platform.autoTickIfEnabled();
  // The 10 ms sleep yields one step of the elapsed time, capped at 0.05.
  EXPECT_EQ(steps(), 1U);  // the steady clock moved on, the stopped manual clock would not
  EXPECT_NE(platform.simPose().x, 100.0F);
}

TEST_F(SimAttachmentTest, ThrowingClockLeavesTheLockFree) {
  attachMovingWorld();
  platform.setAutoTickEnabled(true);
  int calls = 0;
  // setClockSource reads the clock once to arm the last tick time, which uses up the one good
  // call, so every later call throws.
  platform.setClockSource([&calls]() -> double {
    if (calls++ > 0) throw std::runtime_error("clock broke");
    return 0.0;
  });
  // The lock_guard releases simMutex while the exception leaves, and getGyroZ, being a trigger,
  // passes the same exception on.
  EXPECT_THROW(platform.autoTickIfEnabled(), std::runtime_error);
  EXPECT_THROW(platform.getGyroZ(), std::runtime_error);
  EXPECT_TRUE(platform.hasSim());  // would deadlock if the mutex were still held
  // Installing the default clock replaces the throwing one, and triggers work again.
  platform.setClockSource({});
  platform.autoTickIfEnabled();
  EXPECT_TRUE(platform.hasSim());
}

}  // namespace
}  // namespace platform::mock::core::testing
