// The stand-in kinematics against the simulator's own wheel model, through motors that talk to
// a SimWorld directly.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "libvorn/geometry/RefusalChecks.hpp"
#include "libvorn/kinematics/DifferentialKinematics.hpp"
#include "libvorn/kinematics/MecanumKinematics.hpp"
#include "libvorn/sim/SimWorld.hpp"

using libvorn::geometry::testing::expectRefused;

namespace libvorn::kinematics {
namespace {

using foundation::ChassisVelocity;
using foundation::MotorCalibration;

// Records every speed, velocity and brake call and forwards it to its port in the SimWorld. Tests
// can check both what a model commanded and where the simulated robot went.
class SimMotor : public hal::motor::IMotor {
 public:
  SimMotor(sim::SimWorld& world, int port) : simWorld(world), motorPort(port) {}
  void setSpeed(int speed) override {
    speeds.push_back(speed);
    simWorld.setMotorCommand(static_cast<std::uint8_t>(motorPort), speed);
  }
  void setVelocity(int v) override {
    velocities.push_back(v);
    simWorld.setMotorVelocityCommand(static_cast<std::uint8_t>(motorPort), v);
  }
  void moveToPosition(int, int) override {}
  void moveRelative(int, int) override {}
  int getPosition() const override {
    return simWorld.motorPositionTicks(static_cast<std::uint8_t>(motorPort));
  }
  int getBemf() const override { return 0; }
  bool isDone() const override { return true; }
  void brake() override {
    ++brakes;
    simWorld.setMotorCommand(static_cast<std::uint8_t>(motorPort), 0);
  }
  void off() override {}
  void resetPositionCounter() override {}
  // Every SimMotor starts with a default MotorCalibration, the value the config test compares
  // vector4 against.
  const MotorCalibration& getCalibration() const override { return calibration; }
  void setCalibration(const MotorCalibration& c) override { calibration = c; }
  int getPort() const override { return motorPort; }
  bool isInverted() const override { return false; }

  MotorCalibration calibration{};
  std::vector<int> speeds;
  std::vector<int> velocities;
  int brakes = 0;

 private:
  sim::SimWorld& simWorld;
  int motorPort;
};

// Builds a world with the two- or four-wheel layout, one SimMotor per port and the matching model.
// The sizes are r = 0.03 m with track and base 0.15 m, which the expected numbers below assume.
struct Rig {
  explicit Rig(bool fourWheels) {
    sim::SimMotorMap map;
    // The value 1 selects the four-wheel layout and 0 the two-wheel one.
    map.wheelLayout = fourWheels ? 1 : 0;
    world.configure(sim::RobotConfig{}, map);
    world.setPose({0.0F, 0.0F, 0.0F});
    for (int port = 0; port < (fourWheels ? 4 : 2); ++port)
      motors.push_back(std::make_unique<SimMotor>(world, port));
    // Ports 0 to 3 go in as front-left, front-right, rear-left and rear-right.
    if (fourWheels)
      model = std::make_unique<MecanumKinematics>(*motors[0], *motors[1], *motors[2], *motors[3],
                                                  0.03, 0.15, 0.15);
    else
      model = std::make_unique<DifferentialKinematics>(*motors[0], *motors[1], 0.03, 0.15);
  }

  // Drives at `cmd` for `seconds` in 10 ms steps, as a Drive with the default loops would.
  void drive(const ChassisVelocity& cmd, double seconds) {
    // Example: 2 s gives lround(200) = 200 steps, and 0.1 s gives 10.
    for (int i = 0; i < static_cast<int>(std::lround(seconds / 0.01)); ++i) {
      // Each step reads the estimate, then sends the command, then advances the world by the same
      // 10 ms.
      model->estimateState();
      model->applyVelocityCommand(cmd, 0.01);
      world.tick(0.01F);
    }
  }

  sim::SimWorld world;
  std::vector<std::unique_ptr<SimMotor>> motors;
  // Held as MatrixKinematics so every test can reach either model through one pointer.
  std::unique_ptr<MatrixKinematics> model;
};

struct MotionCase {
  const char* name;
  bool fourWheels;
  ChassisVelocity cmd;
  // Distances are in cm and dTheta in radians. For example, 0.2 m/s for 2 s is 40 cm, and 1 rad/s
  // for 2 s is 2 rad.
  float dxCm, dyCm, dTheta;  // expected after 2 s
};

class MotionTest : public ::testing::TestWithParam<MotionCase> {};

// Commands are whole ticks per 1/200 s (0.87 rad/s of wheel speed) and the wheels lag by
// their 0.1 s time constant; for these commands 2 s of motion lands within 10 % of the ideal.
TEST_P(MotionTest, FollowsTheCommandedBodyVelocity) {
  const MotionCase& c = GetParam();
  Rig rig(c.fourWheels);
  rig.drive(c.cmd, 2.0);
  const sim::Pose2D p = rig.world.pose;
  // The tolerance is 10 % of the expected value plus a floor, so an axis expected at zero may
  // drift up to 0.5 cm.
  EXPECT_NEAR(p.x, c.dxCm, 0.1F * std::fabs(c.dxCm) + 0.5F);
  EXPECT_NEAR(p.y, c.dyCm, 0.1F * std::fabs(c.dyCm) + 0.5F);
  EXPECT_NEAR(p.theta, c.dTheta, 0.1F * std::fabs(c.dTheta) + 0.02F);

  // After 2 s the wheels have settled, so the forward-matrix estimate must match the commanded
  // body velocity within 10 % plus a floor.
  const ChassisVelocity est = rig.model->estimateState();
  EXPECT_NEAR(est.vx, c.cmd.vx, 0.1 * std::fabs(c.cmd.vx) + 0.005);
  EXPECT_NEAR(est.vy, c.cmd.vy, 0.1 * std::fabs(c.cmd.vy) + 0.005);
  EXPECT_NEAR(est.wz, c.cmd.wz, 0.1 * std::fabs(c.cmd.wz) + 0.02);
}

// Each case is named by its name field, so a failure shows the layout and motion, such as
// MecanumLeft.
INSTANTIATE_TEST_SUITE_P(
    Layouts, MotionTest,
    ::testing::Values(MotionCase{"DiffForward", false, {0.2, 0.0, 0.0}, 40.0F, 0.0F, 0.0F},
                      MotionCase{"DiffBackward", false, {-0.1, 0.0, 0.0}, -20.0F, 0.0F, 0.0F},
                      MotionCase{"DiffTurnLeft", false, {0.0, 0.0, 1.0}, 0.0F, 0.0F, 2.0F},
                      MotionCase{"DiffTurnRight", false, {0.0, 0.0, -1.0}, 0.0F, 0.0F, -2.0F},
                      MotionCase{"MecanumForward", true, {0.2, 0.0, 0.0}, 40.0F, 0.0F, 0.0F},
                      MotionCase{"MecanumLeft", true, {0.0, 0.2, 0.0}, 0.0F, 40.0F, 0.0F},
                      MotionCase{"MecanumRight", true, {0.0, -0.2, 0.0}, 0.0F, -40.0F, 0.0F},
                      MotionCase{"MecanumTurn", true, {0.0, 0.0, -1.0}, 0.0F, 0.0F, -2.0F}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST(MatrixKinematicsTest, DifferentialQueries) {
  Rig rig(false);
  EXPECT_EQ(rig.model->wheelCount(), 2U);
  EXPECT_FALSE(rig.model->supportsLateralMotion());
  EXPECT_EQ(rig.model->getWheelRadius(), 0.03);
  const auto motors = rig.model->getMotors();
  ASSERT_EQ(motors.size(), 2U);
  EXPECT_EQ(motors[0], rig.motors[0].get());
  EXPECT_EQ(motors[1], rig.motors[1].get());
}

TEST(MatrixKinematicsTest, MecanumQueries) {
  Rig rig(true);
  EXPECT_EQ(rig.model->wheelCount(), 4U);
  EXPECT_TRUE(rig.model->supportsLateralMotion());
  ASSERT_EQ(rig.model->getMotors().size(), 4U);
  EXPECT_EQ(rig.model->getMotors()[3], rig.motors[3].get());
}

TEST(MatrixKinematicsTest, ConfigHoldsForwardTicksAndInverse) {
  Rig rig(false);
  // With r = 0.03 and track = 0.15: r/2 = 0.015, r/track = 0.2 and h/r = 0.075 / 0.03 = 2.5.
  const KinematicsConfig c = rig.model->getKinematicsConfig();
  // vx from the wheel speeds, then wz; the unused wheels are zero.
  EXPECT_FLOAT_EQ(c.matrix3x4[0][0], 0.015F);
  EXPECT_FLOAT_EQ(c.matrix3x4[0][1], 0.015F);
  EXPECT_FLOAT_EQ(c.matrix3x4[2][0], -0.2F);
  EXPECT_FLOAT_EQ(c.matrix3x4[2][1], 0.2F);
  EXPECT_EQ(c.matrix3x4[0][2], 0.0F);
  EXPECT_FLOAT_EQ(c.vector4[0], static_cast<float>(MotorCalibration{}.ticks_to_rad));
  EXPECT_EQ(c.vector4[2], 0.0F);
  EXPECT_FLOAT_EQ(c.matrix4x3[0][2], -2.5F);
  EXPECT_FLOAT_EQ(c.matrix4x3[1][2], 2.5F);
  EXPECT_EQ(c.matrix4x3[3][0], 0.0F);
}

TEST(MatrixKinematicsTest, PowerCommandScalesTheFastestWheelToThePercent) {
  struct Case {
    bool fourWheels;
    ChassisVelocity direction;
    int percent;
    std::vector<int> speeds;
  };
  // Two-wheel forward gives equal shares. The turn gives shares -1 and 1. 250 clamps to 100. A
  // zero direction gives largest 0, so every share is 0. A leftward mecanum strafe gives the +, -,
  // -, + pattern.
  const Case cases[] = {
      {false, {1.0, 0.0, 0.0}, 50, {50, 50}},    {false, {0.0, 0.0, 1.0}, 40, {-40, 40}},
      {false, {0.1, 0.0, 0.0}, 250, {100, 100}},  // percent clamped to the motor's range
      {false, {0.0, 0.0, 0.0}, 50, {0, 0}},      {true, {0.0, 1.0, 0.0}, 60, {60, -60, -60, 60}},
  };
  for (const auto& c : cases) {
    Rig rig(c.fourWheels);
    rig.model->applyPowerCommand(c.direction, c.percent);
    std::vector<int> speeds;
    // Motors are read in port order, so speeds lists each wheel's setSpeed calls in wheel order.
    for (const auto& m : rig.motors)
      speeds.insert(speeds.end(), m->speeds.begin(), m->speeds.end());
    EXPECT_EQ(speeds, c.speeds) << "percent " << c.percent;
  }
}

TEST(MatrixKinematicsTest, HardStopBrakesEveryMotor) {
  Rig rig(true);
  // Ten steps first put the wheels in motion. The test then counts one brake on each SimMotor
  // after hardStop.
  rig.drive({0.2, 0.0, 0.0}, 0.1);
  rig.model->hardStop();
  for (const auto& m : rig.motors) EXPECT_EQ(m->brakes, 1);
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(MatrixKinematicsTest, BadGeometryIsRefused) {
  struct Case {
    double radius, track, base;  // base unused by the two-wheel model
    bool mecanum;
    std::string message;
  };
  const std::string diffSizes = "wheel_radius_m and track_width_m must be > 0";
  const std::string mecanumSizes = "wheel_radius_m, track_width_m and wheel_base_m must be > 0";
  // 1e-310 makes 1/r overflow to inf in the inverse. 1e-320 makes -r/track overflow to -inf in the
  // forward matrix only. 1e308 + 1e308 overflows k to inf, so -k/r is -inf.
  const Case cases[] = {
      {0.0, 0.15, 0.0, false, diffSizes},
      {0.03, -1.0, 0.0, false, diffSizes},
      {kInf, 0.15, 0.0, false, "wheel_radius_m must be finite, got inf"},
      {kNaN, 0.15, 0.0, false, "wheel_radius_m must be finite, got nan"},
      {-kInf, -kInf, 0.0, false, "wheel_radius_m must be finite, got -inf"},  // in argument order
      {0.03, kInf, 0.0, false, "track_width_m must be finite, got inf"},
      {0.0, kNaN, 0.0, false, "track_width_m must be finite, got nan"},  // finite checks first
      // Finite sizes whose ratios overflow.
      {1e-310, 0.15, 0.0, false, "wheel speed per body velocity must be finite, got inf"},
      {0.03, 1e-320, 0.0, false, "body velocity per wheel speed must be finite, got -inf"},
      {0.03, 0.15, kNaN, true, "wheel_base_m must be finite, got nan"},
      {0.03, 0.15, -kInf, true, "wheel_base_m must be finite, got -inf"},
      {0.03, -kInf, 0.15, true, "track_width_m must be finite, got -inf"},
      {0.03, 0.15, 0.0, true, mecanumSizes},
      {0.03, 1e308, 1e308, true, "wheel speed per body velocity must be finite, got -inf"},
  };
  sim::SimWorld world;
  // The mecanum cases reuse a and b twice, since only construction is under test.
  SimMotor a(world, 0), b(world, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    if (c.mecanum)
      expectRefused([&] { (void)MecanumKinematics(a, b, a, b, c.radius, c.track, c.base); },
                    c.message);
    else
      expectRefused([&] { (void)DifferentialKinematics(a, b, c.radius, c.track); }, c.message);
  }
  // Huge and tiny sizes whose ratios stay finite are accepted.
  EXPECT_NO_THROW(DifferentialKinematics(a, b, 1e150, 1e-150));
}

TEST(MatrixKinematicsTest, NonFiniteCommandIsRefusedBeforeAnyWheelMoves) {
  const std::pair<const char*, double ChassisVelocity::*> fields[] = {
      {"vx", &ChassisVelocity::vx}, {"vy", &ChassisVelocity::vy}, {"wz", &ChassisVelocity::wz}};
  for (bool fourWheels : {false, true}) {
    Rig rig(fourWheels);
    // Driving first makes the estimate nonzero, so an unchanged estimate shows the refusals
    // touched nothing.
    rig.drive({0.2, 0.1, 0.5}, 0.1);
    // Only commands sent after this point are checked for.
    for (const auto& m : rig.motors) m->velocities.clear();
    const ChassisVelocity before = rig.model->estimateState();
    for (const auto& [name, field] : fields) {
      for (double bad : {kNaN, kInf, -kInf}) {
        ChassisVelocity v{0.2, 0.1, 0.5};
        v.*field = bad;
        const std::string message = std::string("ChassisVelocity.") + name +
                                    " must be finite, got " +
                                    (std::isnan(bad) ? "nan"
                                     : bad > 0       ? "inf"
                                                     : "-inf");
        SCOPED_TRACE(message);
        // Both commands must be refused with the same field message.
        expectRefused([&] { rig.model->applyVelocityCommand(v, 0.01); }, message);
        expectRefused([&] { rig.model->applyPowerCommand(v, 50); }, message);
      }
    }
    // Wheel 1's speed overflows and wheel 0's does not: not even wheel 0 is commanded.
    expectRefused([&] { rig.model->applyVelocityCommand({5e306, 0.0, 2e307}, 0.01); },
                  "wheel speed must be finite, got inf");
    // Two-wheel overflow: wheel 0 is 33.3 * 5e306 - 2.5 * 2e307 ≈ 1.17e308, while wheel 1 is ≈
    // 2.17e308, past the double limit. No velocity and no speed may have reached any motor.
    for (const auto& m : rig.motors) {
      EXPECT_TRUE(m->velocities.empty());
      EXPECT_TRUE(m->speeds.empty());
    }
    // The world was not ticked and nothing was commanded, so the estimate must be bit-for-bit the
    // same.
    const ChassisVelocity after = rig.model->estimateState();
    EXPECT_EQ(after.vx, before.vx);
    EXPECT_EQ(after.wz, before.wz);
  }
}

TEST(MatrixKinematicsTest, NonFiniteDtCommandsButLeavesTheEstimate) {
  for (double dt : {kNaN, kInf, -kInf}) {
    Rig rig(false);
    rig.drive({0.2, 0.0, 0.5}, 0.1);
    const ChassisVelocity before = rig.model->estimateState();
    // The world moves on, yet a non-finite dt counts as no time passed, so the estimate from the
    // last command must not change.
    rig.world.tick(0.01F);
    rig.model->applyVelocityCommand({0.1, 0.0, 0.0}, dt);
    const ChassisVelocity after = rig.model->estimateState();
    EXPECT_EQ(after.vx, before.vx) << "dt " << dt;
    EXPECT_EQ(after.wz, before.wz) << "dt " << dt;
    // 3.3 rad/s of wheel speed: four ticks per 1/200 s.
    EXPECT_EQ(rig.motors[0]->velocities.back(), 4) << "dt " << dt;
  }
}

}  // namespace
}  // namespace libvorn::kinematics
