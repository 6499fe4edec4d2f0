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

constexpr float kHalfPi = 1.5707964f;

class OdometryBridgeTest : public ::testing::Test {
 protected:
  // The clock goes first: a test's clock may read a local that no longer exists.
  void TearDown() override {
    platform().setClockSource({});
    platform().setAutoTickEnabled(false);
    platform().detachSim();
  }

  static MockPlatform& platform() { return MockPlatform::instance(); }

  static void attachWorld(const Pose2D& start) {
    libvorn::map::WorldMap map;
    map.widthCm = 300.0f;
    map.heightCm = 200.0f;
    platform().configureSim({}, {}, map, start);
  }

  static void placeRobot(const Pose2D& pose, float yawRate = 0.0f) {
    platform().withSimLocked([&](SimWorld* world) {
      world->setPose(pose);
      world->yawRate = yawRate;
    });
  }

  OdometryBridge bridge;
};

void expectZeroPose(const OdometrySnapshot& s) {
  EXPECT_EQ(s.x, 0.0f);
  EXPECT_EQ(s.y, 0.0f);
  EXPECT_EQ(s.heading, 0.0f);
}

TEST_F(OdometryBridgeTest, WithoutAWorldEverythingIsZeroAndResetsDoNothing) {
  platform().detachSim();
  const auto s = bridge.readOdometry();
  expectZeroPose(s);
  EXPECT_EQ(s.vx, 0.0f);
  EXPECT_EQ(s.vy, 0.0f);
  EXPECT_EQ(s.wz, 0.0f);
  bridge.resetCoprocessorOdometry();
  bridge.resetLocalOdometry();
  bridge.sendKinematicsConfig({}, {}, {});
  EXPECT_TRUE(bridge.waitForOdometryReset(0));
  EXPECT_TRUE(bridge.waitForOdometryReset(-1));
  EXPECT_FALSE(platform().hasSim());
}

TEST_F(OdometryBridgeTest, SnapshotIsInMetresInTheOriginFrame) {
  attachWorld({100.0f, 50.0f, kHalfPi});
  placeRobot({100.0f, 100.0f, kHalfPi}, 0.75f);  // 50 cm ahead along the origin heading
  const auto s = bridge.readOdometry();
  EXPECT_NEAR(s.x, 0.5f, 1e-5f);
  EXPECT_NEAR(s.y, 0.0f, 1e-5f);
  EXPECT_NEAR(s.heading, 0.0f, 1e-6f);
  EXPECT_EQ(s.vx, 0.0f);
  EXPECT_EQ(s.vy, 0.0f);
  EXPECT_EQ(s.wz, 0.75f);

  placeRobot({80.0f, 50.0f, kHalfPi});  // 20 cm to the origin's left
  const auto left = bridge.readOdometry();
  EXPECT_NEAR(left.x, 0.0f, 1e-5f);
  EXPECT_NEAR(left.y, 0.2f, 1e-5f);
}

TEST_F(OdometryBridgeTest, HeadingIsWrapped) {
  attachWorld({150.0f, 100.0f, 0.0f});
  placeRobot({150.0f, 100.0f, 3.5f});
  EXPECT_NEAR(bridge.readOdometry().heading, 3.5f - 6.2831855f, 1e-5f);
}

TEST_F(OdometryBridgeTest, EitherResetMovesTheOriginToTheRobot) {
  attachWorld({100.0f, 50.0f, 0.0f});
  placeRobot({130.0f, 90.0f, 1.0f}, -0.4f);
  bridge.resetCoprocessorOdometry();
  const auto s = bridge.readOdometry();
  expectZeroPose(s);
  EXPECT_EQ(s.wz, -0.4f);

  placeRobot({140.0f, 90.0f, 1.0f});
  ASSERT_GT(bridge.readOdometry().x, 0.0f);
  bridge.resetLocalOdometry();
  expectZeroPose(bridge.readOdometry());
}

TEST_F(OdometryBridgeTest, ReadsAdvanceTheWorldWhenAutoTickIsOn) {
  attachWorld({100.0f, 100.0f, 0.0f});
  placeRobot({100.0f, 100.0f, 0.0f});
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
