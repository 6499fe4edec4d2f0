// The mock OdometryBridge over the process-wide mock platform and its simulated world.
#include <gtest/gtest.h>

#include <cmath>

#include "libvorn/mock/MockPlatform.hpp"
#include "libvorn/mock/OdometryBridge.hpp"
#include "libvorn/sim/SimWorld.hpp"

namespace {

using libvorn::hal::odometry_bridge::OdometryBridge;
using libvorn::hal::odometry_bridge::OdometrySnapshot;
using libvorn::sim::Pose2D;
using libvorn::sim::SimWorld;
using platform::mock::core::MockPlatform;

// Start heading that turns the world frame a quarter turn from the origin frame, so world +y
// becomes forward.
constexpr float kHalfPi = 1.5707964F;

class OdometryBridgeTest : public ::testing::Test {
 protected:
  // The clock goes first: a test's clock may read a local that no longer exists.
  void TearDown() override {
    platform().setClockSource({});
    // The platform is shared by the whole process, so auto-tick goes off and the world is detached
    // so that no later test inherits them.
    platform().setAutoTickEnabled(false);
    platform().detachSim();
  }

  static MockPlatform& platform() { return MockPlatform::instance(); }

  // The robot starts at start in an empty 300 by 200 cm world, and readings are then relative to
  // that start pose.
  static void attachWorld(const Pose2D& start) {
    libvorn::map::WorldMap map;
    map.widthCm = 300.0F;
    map.heightCm = 200.0F;
    platform().configureSim({}, {}, map, start);
  }

  // Moves the robot under the simulation lock and leaves the origin where it was.
  static void placeRobot(const Pose2D& pose, float yawRate = 0.0F) {
    platform().withSimLocked([&](SimWorld* world) {
      world->setPose(pose);
      world->yawRate = yawRate;
    });
  }

  OdometryBridge bridge;
};

void expectZeroPose(const OdometrySnapshot& s) {
  EXPECT_EQ(s.x, 0.0F);
  EXPECT_EQ(s.y, 0.0F);
  EXPECT_EQ(s.heading, 0.0F);
}

// Without a world each call is harmless: reads are all zero, resets and upload change nothing, and
// the wait confirms for any timeout, zero or negative included.
TEST_F(OdometryBridgeTest, WithoutAWorldEverythingIsZeroAndResetsDoNothing) {
  platform().detachSim();
  const auto s = bridge.readOdometry();
  expectZeroPose(s);
  EXPECT_EQ(s.vx, 0.0F);
  EXPECT_EQ(s.vy, 0.0F);
  EXPECT_EQ(s.wz, 0.0F);
  bridge.resetCoprocessorOdometry();
  bridge.resetLocalOdometry();
  bridge.sendKinematicsConfig({}, {}, {});
  EXPECT_TRUE(bridge.waitForOdometryReset(0));
  EXPECT_TRUE(bridge.waitForOdometryReset(-1));
  EXPECT_FALSE(platform().hasSim());
}

TEST_F(OdometryBridgeTest, SnapshotIsInMetresInTheOriginFrame) {
  attachWorld({100.0F, 50.0F, kHalfPi});
  // The origin faces world +y, so 50 cm further in world y is 0.5 m forward (x); the yaw rate 0.75
  // passes through as wz.
  placeRobot({100.0F, 100.0F, kHalfPi}, 0.75F);  // 50 cm ahead along the origin heading
  const auto s = bridge.readOdometry();
  EXPECT_NEAR(s.x, 0.5F, 1e-5F);
  EXPECT_NEAR(s.y, 0.0F, 1e-5F);
  EXPECT_NEAR(s.heading, 0.0F, 1e-6F);
  EXPECT_EQ(s.vx, 0.0F);
  EXPECT_EQ(s.vy, 0.0F);
  EXPECT_EQ(s.wz, 0.75F);

  // World x 80 against the origin's 100 is 20 cm toward world −x, which is the origin's left: +0.2
  // m in y.
  placeRobot({80.0F, 50.0F, kHalfPi});  // 20 cm to the origin's left
  const auto left = bridge.readOdometry();
  EXPECT_NEAR(left.x, 0.0F, 1e-5F);
  EXPECT_NEAR(left.y, 0.2F, 1e-5F);
}

// A relative heading of 3.5 rad lies beyond pi, so it reads as 3.5 − 2π, about −2.78.
TEST_F(OdometryBridgeTest, HeadingIsWrapped) {
  attachWorld({150.0F, 100.0F, 0.0F});
  placeRobot({150.0F, 100.0F, 3.5F});
  EXPECT_NEAR(bridge.readOdometry().heading, 3.5F - 6.2831855F, 1e-5F);
}

// After either reset the current pose reads as zero but the yaw rate stays; moving 10 cm first
// gives the local reset something to clear.
TEST_F(OdometryBridgeTest, EitherResetMovesTheOriginToTheRobot) {
  attachWorld({100.0F, 50.0F, 0.0F});
  placeRobot({130.0F, 90.0F, 1.0F}, -0.4F);
  bridge.resetCoprocessorOdometry();
  const auto s = bridge.readOdometry();
  expectZeroPose(s);
  EXPECT_EQ(s.wz, -0.4F);

  placeRobot({140.0F, 90.0F, 1.0F});
  ASSERT_GT(bridge.readOdometry().x, 0.0F);
  bridge.resetLocalOdometry();
  expectZeroPose(bridge.readOdometry());
}

// Both motors driven at 60 with a test-owned clock: with auto-tick on, x never falls across 20
// reads and ends higher; with it off, a further second of clock moves nothing.
TEST_F(OdometryBridgeTest, ReadsAdvanceTheWorldWhenAutoTickIsOn) {
  attachWorld({100.0F, 100.0F, 0.0F});
  placeRobot({100.0F, 100.0F, 0.0F});
  platform().withSimLocked([](SimWorld* world) {
    for (std::uint8_t port = 0; port < 2; ++port) world->setMotorCommand(port, 60);
  });
  double now = 0.0;
  platform().setClockSource([&now] { return now; });
  platform().setAutoTickEnabled(true);

  const auto first = bridge.readOdometry();
  float previous = first.x;
  for (int i = 0; i < 20; ++i) {
    now += 0.02;
    const float x = bridge.readOdometry().x;
    EXPECT_GE(x, previous) << "read " << i;
    previous = x;
  }
  EXPECT_GT(previous, first.x) << "auto-tick did not move the robot";

  platform().setAutoTickEnabled(false);
  now += 1.0;
  EXPECT_EQ(bridge.readOdometry().x, previous) << "moved with auto-tick off";
}

}  // namespace
