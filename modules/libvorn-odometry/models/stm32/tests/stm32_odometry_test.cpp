// Stm32Odometry over a fake bridge, IMU and kinematics model that record what they are asked.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/logging.hpp"
#include "libvorn/odometry/Stm32Odometry.hpp"

namespace {

using libvorn::hal::imu::TurnAxisConfig;
using libvorn::hal::imu::TurnAxisMode;
using libvorn::hal::odometry_bridge::OdometrySnapshot;
using libvorn::kinematics::KinematicsConfig;
using libvorn::odometry::IOdometry;
using libvorn::odometry::stm32::Stm32Odometry;
using libvorn::odometry::stm32::Stm32OdometryConfig;

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;
// The source path every log record in these tests must carry, checked by loggedMessages.
constexpr const char* kUnit = "modules/libvorn-odometry/models/stm32/src/stm32_odometry";

using Events = std::vector<std::string>;

// Logs each wait with its timeout and keeps the turn axis set at that moment, so a test can tell
// whether the axis was written before or after the wait.
struct FakeImu : libvorn::hal::imu::IIMU {
  explicit FakeImu(Events& log) : events(log) {}
  void read(float*, float*, float*) override {}
  void calibrate() override {}
  float getHeading() override { return heading; }
  void getLinearAcceleration(float*) override {}
  void getIntegratedVelocity(float*) override {}
  void resetIntegratedVelocity() override {}
  bool waitForReady(int timeoutMs) override {
    events.push_back("waitForReady " + std::to_string(timeoutMs));
    axisDuringWait = turnAxis;
    return ready;
  }
  Events& events;
  bool ready = true;
  float heading = 0.0F;
  TurnAxisConfig axisDuringWait{};
};

// Only getKinematicsConfig matters here; it returns config, which SetUp marks so an upload can be
// compared entry by entry.
struct FakeKinematics : libvorn::kinematics::IKinematics {
  std::size_t wheelCount() const override { return 2; }
  libvorn::kinematics::VelocityCommandResult applyVelocityCommand(const ChassisVelocity&,
                                                                  double) override {
    return {};
  }
  ChassisVelocity estimateState() override { return {}; }
  void hardStop() override {}
  void reservedSlot() override {}
  bool supportsLateralMotion() const override { return false; }
  double getWheelRadius() const override { return 0.03; }
  std::vector<IMotor*> getMotors() const override { return {}; }
  KinematicsConfig getKinematicsConfig() const override { return config; }
  void applyPowerCommand(const ChassisVelocity&, int) override {}
  KinematicsConfig config;
};

// Logs every call but reads into the shared event list and counts the reads. It can throw from a
// named operation and records the watched odometry's reset count at each bridge reset.
struct FakeBridge : libvorn::hal::odometry_bridge::IOdometryBridge {
  explicit FakeBridge(Events& log) : events(log) {}
  OdometrySnapshot readOdometry() override {
    ++reads;
    failIf("readOdometry");
    return snapshot;
  }
  void resetLocalOdometry() override {
    events.push_back("resetLocalOdometry");
    if (watched) countsSeen.push_back(watched->getFrame().resetCount);
    failIf("resetLocalOdometry");
  }
  bool waitForOdometryReset(int timeoutMs) override {
    events.push_back("waitForOdometryReset " + std::to_string(timeoutMs));
    return confirms;
  }
  void sendKinematicsConfig(const std::array<std::array<float, 4>, 3>& m34,
                            const std::array<float, 4>& v4,
                            const std::array<std::array<float, 3>, 4>& m43) override {
    events.push_back("sendKinematicsConfig");
    uploaded = {m34, v4, m43};
  }
  void resetCoprocessorOdometry() override {
    events.push_back("resetCoprocessorOdometry");
    if (watched) countsSeen.push_back(watched->getFrame().resetCount);
    // The throw comes before the snapshot is cleared, so a failed coprocessor reset leaves the
    // position unchanged.
    failIf("resetCoprocessorOdometry");
    snapshot = {};  // the coprocessor counts from here
  }
  // Throws only when failing names this operation; clearing failing turns the failure off.
  void failIf(const std::string& operation) const {
    if (operation == failing) throw std::runtime_error(operation + " failed");
  }
  Events& events;
  std::string failing;  // the operation that throws
  const libvorn::odometry::IOdometryResets* watched = nullptr;  // its reset count, at each reset
  std::vector<std::uint64_t> countsSeen;
  OdometrySnapshot snapshot;
  bool confirms = true;
  int reads = 0;
  KinematicsConfig uploaded;
};

// Returns the recorded messages in order, checking that each one came from the odometry source at
// warn level.
std::vector<std::string> loggedMessages() {
  std::vector<std::string> out;
  for (const auto& r : logging::records()) {
    EXPECT_EQ(r.file, kUnit);
    EXPECT_EQ(r.level, logging::Level::warn);
    out.push_back(r.message);
  }
  return out;
}

class Stm32OdometryTest : public ::testing::Test {
 protected:
  // Warnings are recorded without echo from an empty record. Nonzero entries in all three
  // kinematics arrays make an upload of the wrong data visible.
  void SetUp() override {
    logging::set_echo(false);
    logging::set_level(logging::Level::warn);
    logging::clear_records();
    kinematics->config.matrix3x4[1][2] = 1.5F;
    kinematics->config.vector4[3] = -2.0F;
    kinematics->config.matrix4x3[2][0] = 0.25F;
  }

  // Clears the events and log records after construction, so a test sees only what follows it.
  std::unique_ptr<Stm32Odometry> make(Stm32OdometryConfig config = {}) {
    auto odometry = std::make_unique<Stm32Odometry>(imu, kinematics, bridge, std::move(config));
    events.clear();
    logging::clear_records();
    return odometry;
  }

  // Every later read returns this position and heading, with zero velocities.
  void moveTo(float x, float y, float heading = 0.0F) {
    bridge->snapshot = {x, y, heading, 0, 0, 0};
  }

  Events events;
  std::shared_ptr<FakeImu> imu = std::make_shared<FakeImu>(events);
  std::shared_ptr<FakeKinematics> kinematics = std::make_shared<FakeKinematics>();
  std::shared_ptr<FakeBridge> bridge = std::make_shared<FakeBridge>(events);
};

// '-Body_Z' parses to body_z with sign −1. It replaces the earlier body_x before the 250 ms wait,
// and then the matrices are uploaded unchanged, with nothing logged.
TEST_F(Stm32OdometryTest, ConstructionWritesTurnAxisWaitsThenUploads) {
  imu->turnAxis = {TurnAxisMode::body_x, 1.0F};
  Stm32Odometry odometry(imu, kinematics, bridge, {250, "-Body_Z"});

  EXPECT_EQ(imu->turnAxis.mode, TurnAxisMode::body_z);
  EXPECT_EQ(imu->turnAxis.sign, -1.0F);
  EXPECT_EQ(imu->axisDuringWait.mode, TurnAxisMode::body_z)
      << "construction writes the turn axis before the IMU wait";
  EXPECT_EQ(imu->axisDuringWait.sign, -1.0F);
  EXPECT_EQ(events, (Events{"waitForReady 250", "sendKinematicsConfig"}));
  EXPECT_EQ(bridge->uploaded.matrix3x4, kinematics->config.matrix3x4);
  EXPECT_EQ(bridge->uploaded.vector4, kinematics->config.vector4);
  EXPECT_EQ(bridge->uploaded.matrix4x3, kinematics->config.matrix4x3);
  EXPECT_EQ(odometry.getPathLength(), 0.0);
  EXPECT_TRUE(loggedMessages().empty());
}

// An IMU that is not ready only brings a warning quoting the timeout; the upload still follows.
TEST_F(Stm32OdometryTest, ImuNotReadyAtConstructionWarnsAndGoesOn) {
  imu->ready = false;
  Stm32Odometry odometry(imu, kinematics, bridge, {42, "world_z"});
  EXPECT_EQ(loggedMessages(), (Events{"Stm32Odometry::ctor - IMU not ready after 42ms timeout"}));
  EXPECT_EQ(events.back(), "sendKinematicsConfig");
}

// Arguments are checked imu, then kinematics, then bridge, so the first null decides the message;
// a refused construction touches no device and keeps no IMU reference.
TEST_F(Stm32OdometryTest, NullArgumentsAreRefusedImuFirst) {
  struct Case {
    bool imu, kinematics, bridge;
    const char* message;
  };
  const Case cases[] = {
      {false, false, false, "imu cannot be null"},
      {false, true, true, "imu cannot be null"},
      {true, false, false, "kinematics cannot be null"},
      {true, false, true, "kinematics cannot be null"},
      {true, true, false, "bridge cannot be null"},
  };
  for (const auto& c : cases) {
    try {
      Stm32Odometry odometry(c.imu ? imu : nullptr, c.kinematics ? kinematics : nullptr,
                             c.bridge ? bridge : nullptr, {});
      ADD_FAILURE() << "expected " << c.message;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  EXPECT_TRUE(events.empty()) << "a refused construction touched a device";
  EXPECT_EQ(imu.use_count(), 1) << "a refused construction kept the IMU";
}

// A bad axis text throws before the wait and upload, and the IMU keeps its earlier axis.
TEST_F(Stm32OdometryTest, InvalidTurnAxisFailsBeforeWaitAndUpload) {
  imu->turnAxis = {TurnAxisMode::body_y, -1.0F};
  EXPECT_THROW(Stm32Odometry(imu, kinematics, bridge, {1000, "--x"}), std::invalid_argument);
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(imu->turnAxis.mode, TurnAxisMode::body_y);
  EXPECT_EQ(imu->turnAxis.sign, -1.0F);
}

// Only positions count: (0,0) to (0.3,0.4) adds 0.5, then to (0,0.4) adds 0.3, for 0.8. A dt of
// NaN, −1 or 0 changes nothing, and an update without motion adds nothing.
TEST_F(Stm32OdometryTest, OdometerAddsStraightLineDistanceAndIgnoresDt) {
  auto odometry = make();
  moveTo(0.0F, 0.0F);
  odometry->update(0.02);
  EXPECT_EQ(odometry->getPathLength(), 0.0);
  moveTo(0.3F, 0.4F);
  odometry->update(std::numeric_limits<double>::quiet_NaN());
  EXPECT_NEAR(odometry->getPathLength(), 0.5, 1e-6);
  moveTo(0.0F, 0.4F);
  odometry->update(-1.0);
  EXPECT_NEAR(odometry->getPathLength(), 0.8, 1e-6);
  odometry->update(0.0);  // no motion
  EXPECT_NEAR(odometry->getPathLength(), 0.8, 1e-6);
}

// With no previous position the first update only stores it, so even a point 5 m away adds
// nothing.
TEST_F(Stm32OdometryTest, FirstUpdateOnlyStoresThePosition) {
  auto odometry = make();
  moveTo(3.0F, 4.0F);
  odometry->update(0.02);
  EXPECT_EQ(odometry->getPathLength(), 0.0);
}

// Reset keeps the total of 1.0 and the last position (1,0). The coprocessor then reads (0,0), so
// the next update adds 1.0 for 2.0, and (0.3,0.4) adds 0.5 more.
TEST_F(Stm32OdometryTest, ResetKeepsOdometerAndPreviousPosition) {
  auto odometry = make();
  moveTo(0.0F, 0.0F);
  odometry->update(0.02);
  moveTo(1.0F, 0.0F);
  odometry->update(0.02);
  ASSERT_NEAR(odometry->getPathLength(), 1.0, 1e-6);

  odometry->reset();
  EXPECT_NEAR(odometry->getPathLength(), 1.0, 1e-6);
  moveTo(0.0F, 0.0F);  // the coprocessor now counts from the reset pose
  odometry->update(0.02);
  EXPECT_NEAR(odometry->getPathLength(), 2.0, 1e-6) << "the step from (1, 0) to (0, 0) counts";
  moveTo(0.3F, 0.4F);
  odometry->update(0.02);
  EXPECT_NEAR(odometry->getPathLength(), 2.5, 1e-6);
}

// Reset waits with the configured 77 ms, resets the coprocessor, uploads again, waits 500 ms for
// confirmation and resets locally. The axis 'y' replaces world_z only after the wait, the IMU
// heading is untouched, and confirmation is logged at warn level.
TEST_F(Stm32OdometryTest, ResetHandshakeInOrderWithConfirmation) {
  auto odometry = make({77, "y"});
  imu->turnAxis = {TurnAxisMode::world_z, -1.0F};  // another user changed it meanwhile
  imu->heading = 1.25F;
  const double before = odometry->getAbsoluteHeading();

  odometry->reset();
  EXPECT_EQ(events, (Events{"waitForReady 77", "resetCoprocessorOdometry", "sendKinematicsConfig",
                            "waitForOdometryReset 500", "resetLocalOdometry"}));
  EXPECT_EQ(imu->turnAxis.mode, TurnAxisMode::body_y);
  EXPECT_EQ(imu->turnAxis.sign, 1.0F);
  EXPECT_EQ(imu->axisDuringWait.mode, TurnAxisMode::world_z)
      << "reset writes the turn axis only after the IMU wait";
  EXPECT_EQ(imu->axisDuringWait.sign, -1.0F);
  EXPECT_EQ(odometry->getAbsoluteHeading(), before);
  EXPECT_EQ(before, 1.25);
  EXPECT_EQ(loggedMessages(), (Events{"Stm32Odometry::reset — STM32 odometry reset confirmed"}));
}

// Neither an IMU that is not ready nor a missing confirmation stops the reset: each warns, the
// local reset still runs last, and no confirmation is claimed.
TEST_F(Stm32OdometryTest, ResetTimeoutStillResetsLocallyAndDoesNotClaimConfirmation) {
  auto odometry = make({5, "world_z"});
  imu->ready = false;
  bridge->confirms = false;
  odometry->reset();
  EXPECT_EQ(events.back(), "resetLocalOdometry");
  EXPECT_EQ(loggedMessages(),
            (Events{"Stm32Odometry::reset - IMU not ready after 5ms timeout",
                    "Stm32Odometry::reset — timed out waiting for STM32 reset confirmation"}));
}

// Each reset raises the count twice. Both bridge resets see it odd, 1 in the first reset and 3 in
// the second, and it ends even at 4, a timed-out confirmation included.
TEST_F(Stm32OdometryTest, ResetCountIsOddWhileTheFrameMoves) {
  auto odometry = make();
  bridge->watched = odometry.get();
  EXPECT_EQ(odometry->getFrame().resetCount, 0U);
  odometry->reset();
  bridge->confirms = false;  // a timed-out confirmation still ends the reset
  odometry->reset();
  EXPECT_EQ(bridge->countsSeen, (std::vector<std::uint64_t>{1, 1, 3, 3}));
  EXPECT_EQ(odometry->getFrame().resetCount, 4U);
}

// One snapshot is read before the coprocessor reset clears it, and it moves the origin from zero
// to (1,0) with heading 1.5.
TEST_F(Stm32OdometryTest, EachResetMovesTheFrameOriginOnByThePoseItBeganAt) {
  auto odometry = make();
  moveTo(1.0F, 0.0F, 1.5F);
  bridge->reads = 0;
  odometry->reset();
  EXPECT_EQ(bridge->reads, 1) << "one snapshot, read before the coprocessor counts from zero";
  auto frame = odometry->getFrame();
  EXPECT_EQ(frame.origin.position, Eigen::Vector3f(1.0F, 0.0F, 0.0F));
  EXPECT_EQ(frame.origin.heading, 1.5F);
  // The second frame's x axis points along heading 1.5 of the first: its (0.5, 0) lies 0.5
  // further along that heading, and the turns add up, wrapped.
  moveTo(0.5F, 0.0F, 2.0F);
  odometry->reset();
  frame = odometry->getFrame();
  EXPECT_NEAR(frame.origin.position.x(), 1.0 + 0.5 * std::cos(1.5), 1e-6);
  EXPECT_NEAR(frame.origin.position.y(), 0.5 * std::sin(1.5), 1e-6);
  // Headings 1.5 + 2.0 = 3.5 pass pi, so the origin heading wraps to 3.5 − 2π.
  EXPECT_NEAR(frame.origin.heading, 3.5 - kTwoPi, 1e-6);
  // Two resets, each adding two to the count.
  EXPECT_EQ(frame.resetCount, 4U);
}

// A throw from the first read ends the reset before the count rises. From the coprocessor reset,
// the count still closes at 2 and the origin stays. From the local reset, after the frame moved,
// the count closes at 2 and the origin moves to the reached pose.
TEST_F(Stm32OdometryTest, AFailedResetEndsItsCountAndMovesTheOriginOnlyIfTheFrameMoved) {
  struct Case {
    const char* failing;
    std::uint64_t count;  // after the failed reset
    bool moved;
  };
  const Case cases[] = {{"readOdometry", 0, false},
                        {"resetCoprocessorOdometry", 2, false},
                        {"resetLocalOdometry", 2, true}};
  for (const Case& c : cases) {
    auto odometry = make();
    moveTo(0.2F, 0.1F, 0.3F);
    bridge->failing = c.failing;
    EXPECT_THROW(odometry->reset(), std::runtime_error) << c.failing;
    bridge->failing.clear();
    const auto frame = odometry->getFrame();
    EXPECT_EQ(frame.resetCount, c.count) << c.failing;
    EXPECT_EQ(frame.origin.position.x(), c.moved ? 0.2F : 0.0F) << c.failing;
    EXPECT_EQ(frame.origin.heading, c.moved ? 0.3F : 0.0F) << c.failing;
  }
}

// At level error both warnings, from construction and from reset, are dropped rather than
// recorded.
TEST_F(Stm32OdometryTest, DisabledWarningsAreNotLogged) {
  logging::set_level(logging::Level::error);
  imu->ready = false;
  bridge->confirms = false;
  auto odometry = make();
  odometry->reset();
  EXPECT_TRUE(logging::records().empty());
}

// Headings outside the range lose or gain 2π, as with 4.0 and −4.0, while −3.0 and 0.0 stay.
TEST_F(Stm32OdometryTest, HeadingIsWrappedIntoMinusPiToPi) {
  auto odometry = make();
  struct Case {
    float snapshot;
    double expected;
  };
  const Case cases[] = {{4.0F, 4.0 - kTwoPi}, {-3.0F, -3.0}, {0.0F, 0.0}, {-4.0F, -4.0 + kTwoPi}};
  for (const auto& c : cases) {
    moveTo(0, 0, c.snapshot);
    EXPECT_NEAR(odometry->getHeading(), c.expected, 1e-12) << "snapshot heading " << c.snapshot;
  }

  // The float nearest pi lies just above the double pi, so it wraps to just above −pi.
  const float justAbovePi = static_cast<float>(kPi);
  ASSERT_GT(static_cast<double>(justAbovePi), kPi);
  moveTo(0, 0, justAbovePi);
  const double wrapped = odometry->getHeading();
  EXPECT_GT(wrapped, -kPi);
  EXPECT_LT(wrapped, -kPi + 1e-6);
}

// The error is the target minus the wrapped heading, wrapped again: pi gives −pi, 3.5 gives 3.5 −
// 2π, and 0.1 − (−0.1) gives 0.2.
TEST_F(Stm32OdometryTest, HeadingErrorIsWrapped) {
  auto odometry = make();
  moveTo(0, 0, 0.0F);
  EXPECT_EQ(odometry->getHeadingError(kPi), -kPi);
  EXPECT_NEAR(odometry->getHeadingError(3.5), 3.5 - kTwoPi, 1e-12);
  moveTo(0, 0, -0.1F);
  EXPECT_NEAR(odometry->getHeadingError(0.1), 0.2, 1e-6);
}

// getPose passes the heading through unwrapped, so 4.0 stays 4.0, and z is zero.
TEST_F(Stm32OdometryTest, PoseIsTheSnapshotUnwrappedWithZeroZ) {
  auto odometry = make();
  moveTo(1.5F, -0.25F, 4.0F);
  const auto pose = odometry->getPose();
  EXPECT_EQ(pose.position.x(), 1.5F);
  EXPECT_EQ(pose.position.y(), -0.25F);
  EXPECT_EQ(pose.position.z(), 0.0F);
  EXPECT_EQ(pose.heading, 4.0F);
}

// With the origin heading still zero, forward is x = 3, lateral is y = 4, and distance is the
// hypotenuse 5.
TEST_F(Stm32OdometryTest, DistanceFromOrigin) {
  auto odometry = make();
  moveTo(3.0F, 4.0F);
  const auto d = odometry->getDistanceFromOrigin();
  EXPECT_EQ(d.forward, 3.0);
  EXPECT_EQ(d.lateral, 4.0);
  EXPECT_EQ(d.distance, 5.0);
}

// update, getPose, getHeading, getHeadingError and getDistanceFromOrigin each read the bridge
// once; path length and absolute heading read it not at all.
TEST_F(Stm32OdometryTest, EachGetterReadsOneSnapshot) {
  auto odometry = make();
  bridge->reads = 0;
  odometry->update(0.0);
  EXPECT_EQ(bridge->reads, 1);
  (void)odometry->getPose();
  EXPECT_EQ(bridge->reads, 2);
  (void)odometry->getHeading();
  EXPECT_EQ(bridge->reads, 3);
  (void)odometry->getHeadingError(0.5);
  EXPECT_EQ(bridge->reads, 4);
  (void)odometry->getDistanceFromOrigin();
  EXPECT_EQ(bridge->reads, 5);
  (void)odometry->getPathLength();
  (void)odometry->getAbsoluteHeading();
  EXPECT_EQ(bridge->reads, 5);
}

// The test's own pointers were moved in, so dropping the one IOdometry pointer destroys the
// odometry and frees all three devices.
TEST_F(Stm32OdometryTest, LastHolderThroughTheInterfaceReleasesEverything) {
  std::weak_ptr<FakeImu> weakImu = imu;
  std::weak_ptr<FakeKinematics> weakKinematics = kinematics;
  std::weak_ptr<FakeBridge> weakBridge = bridge;
  std::shared_ptr<IOdometry> odometry = std::make_shared<Stm32Odometry>(
      std::move(imu), std::move(kinematics), std::move(bridge), Stm32OdometryConfig{});
  EXPECT_FALSE(weakBridge.expired());
  odometry.reset();
  EXPECT_TRUE(weakImu.expired());
  EXPECT_TRUE(weakKinematics.expired());
  EXPECT_TRUE(weakBridge.expired());
}

}  // namespace
