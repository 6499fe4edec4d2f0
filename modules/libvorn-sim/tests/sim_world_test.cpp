/*
 * Tests SimWorld as a whole. setMotorCommand and setMotorVelocityCommand set per-port targets,
 * which ports map to wheels. tick then moves each wheel towards its target, integrates the chassis
 * pose with the wheel layout, stops the robot at the map's walls and appends the pose to
 * trajectory. Encoder and back-EMF readings come from wheelAngle and wheelOmega. Non-finite or
 * oversized steps, poses and maps are refused with std::invalid_argument, and the world keeps its
 * state.
 */
#include "libvorn/sim/SimWorld.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "SimWorldTestSupport.hpp"

namespace libvorn::sim {
namespace {

using map::MapSegment;
using map::SegmentKind;
using map::WorldMap;

// A motor model that reaches any target within one 10 ms tick.
SimMotorMap instantMotors() {
  // A time constant of 0 is raised to the 0.0001 s floor, so a 10 ms tick leaves only e^−100 of
  // the gap to the target.
  SimMotorMap m;
  m.motorTimeConstantS = 0.0F;
  return m;
}

// configure replaces both records; these tests call it before any pose or command.
SimWorld worldWith(const RobotConfig& config, const SimMotorMap& motors) {
  SimWorld w;
  w.configure(config, motors);
  return w;
}

TEST(SimWorldTest, StartsFromTheRecordDefaults) {
  const SimWorld w;
  const RobotConfig& c = w.robotConfig;
  EXPECT_EQ(c.widthCm, 18.0F);
  EXPECT_EQ(c.lengthCm, 18.0F);
  EXPECT_EQ(c.rotationCenterForwardCm, 0.0F);
  EXPECT_EQ(c.rotationCenterStrafeCm, 0.0F);
  EXPECT_EQ(c.wheelRadiusM, 0.03F);
  EXPECT_EQ(c.trackWidthM, 0.15F);
  EXPECT_EQ(c.wheelBaseM, 0.15F);

  const SimMotorMap& m = w.motorMap;
  EXPECT_EQ(m.wheelLayout, 0);
  EXPECT_EQ(m.leftPort, 0);
  EXPECT_EQ(m.rightPort, 1);
  EXPECT_FALSE(m.leftInverted || m.rightInverted);
  EXPECT_EQ(m.wheelPorts, (std::array<std::uint8_t, 4>{0, 1, 2, 3}));
  EXPECT_EQ(m.wheelInverted, (std::array<bool, 4>{}));
  EXPECT_EQ(m.maxWheelSpeed, 30.0F);
  EXPECT_EQ(m.motorTimeConstantS, 0.1F);
  // One encoder tick is 2π/1440 rad, so 1440 ticks make one turn.
  EXPECT_FLOAT_EQ(m.ticksToRad * 1440.0F, 2.0F * 3.1415927F);
  EXPECT_EQ(m.sampleRateHz, 200.0F);
  EXPECT_EQ(m.viscousFriction, 0.0F);
  EXPECT_EQ(m.coulombFriction, 0.0F);
  EXPECT_EQ(m.bemfNoiseStd, 0.0F);

  EXPECT_EQ(w.worldMap.widthCm, 0.0F);
  EXPECT_TRUE(w.worldMap.segments.empty());
  EXPECT_EQ(w.pose.x, 0.0F);
  EXPECT_EQ(w.pose.theta, 0.0F);
  EXPECT_EQ(w.portTargetOmega, (std::array<float, 4>{}));
  EXPECT_EQ(w.wheelOmega, (std::array<float, 4>{}));
  EXPECT_EQ(w.wheelAngle, (std::array<float, 4>{}));
  EXPECT_EQ(w.yawRate, 0.0F);
  EXPECT_TRUE(w.trajectory.empty());
  EXPECT_TRUE(w.sensors.empty());
  // The generator is checked as seeded with 42 by comparing its first draw with a fresh
  // mt19937(42).
  std::mt19937 reference(42);
  std::mt19937 copy = w.rng;
  EXPECT_EQ(copy(), reference());
}

// setMotorCommand takes a percentage of maxWheelSpeed (30 rad/s) clamped to ±100 %, so 150 gives
// 30 and INT32_MIN gives −30. setMotorVelocityCommand takes ticks per sample: 10 × 2π/1440 × 200 ≈
// 8.727 rad/s. Ports above 3 leave every target unchanged.
TEST(SimWorldTest, MotorCommands) {
  SimWorld w;
  w.setMotorCommand(0, 50);
  EXPECT_FLOAT_EQ(w.portTargetOmega[0], 15.0F);
  w.setMotorCommand(1, 150);
  EXPECT_FLOAT_EQ(w.portTargetOmega[1], 30.0F);
  w.setMotorCommand(2, -150);
  EXPECT_FLOAT_EQ(w.portTargetOmega[2], -30.0F);
  w.setMotorCommand(3, std::numeric_limits<std::int32_t>::min());
  EXPECT_FLOAT_EQ(w.portTargetOmega[3], -30.0F);
  w.setMotorVelocityCommand(3, 10);
  EXPECT_NEAR(w.portTargetOmega[3], 8.727F, 1e-3F);
  w.setMotorVelocityCommand(2, 1000);  // velocity commands are not clamped
  EXPECT_NEAR(w.portTargetOmega[2], 872.66F, 1e-2F);

  const std::array<float, 4> before = w.portTargetOmega;
  w.setMotorCommand(4, 100);
  w.setMotorVelocityCommand(255, 100);
  EXPECT_EQ(w.portTargetOmega, before);
}

// With instant motors, one tick brings wheel 0 to 8.727 rad/s. motorBemf turns that back into 10
// ticks per sample, since both conversions use ticksToRad × sampleRateHz.
TEST(SimWorldTest, VelocityCommandAndBackEmfShareOneUnit) {
  SimWorld w = worldWith(RobotConfig{}, instantMotors());
  w.setMotorVelocityCommand(0, 10);
  w.setMotorVelocityCommand(1, -7);
  w.tick(0.01F);
  EXPECT_NEAR(w.wheelOmega[0], 8.727F, 1e-3F);
  EXPECT_EQ(w.motorBemf(0), 10);
  EXPECT_EQ(w.motorBemf(1), -7);
}

// The left wheel starts at startOmega and is given percent. After ticks steps of dt, its speed
// must lie within tolerance of expected.
struct ResponseCase {
  const char* name;
  SimMotorMap motors;
  float startOmega;
  int percent;
  float dt;
  int ticks;
  float expected;
  float tolerance;
};

SimMotorMap withFriction(float viscous, float coulomb) {
  SimMotorMap m;
  m.viscousFriction = viscous;
  m.coulombFriction = coulomb;
  return m;
}

SimMotorMap withTimeConstant(float tau) {
  SimMotorMap m;
  m.motorTimeConstantS = tau;
  return m;
}

const float kGain = (1.0F - std::exp(-0.1F)) / 0.01F;

class SimWheelResponseTest : public testing::TestWithParam<ResponseCase> {};

// Only wheel 0, on port 0, is commanded and checked.
TEST_P(SimWheelResponseTest, LeftWheelSpeed) {
  const ResponseCase& c = GetParam();
  SimWorld w = worldWith(RobotConfig{}, c.motors);
  w.wheelOmega[0] = c.startOmega;
  w.setMotorCommand(0, c.percent);
  for (int i = 0; i < c.ticks; ++i) w.tick(c.dt);
  EXPECT_NEAR(w.wheelOmega[0], c.expected, c.tolerance);
}

// Each tick closes the fraction 1 − e^−dt/τ of the gap: 30 × 0.0952 ≈ 2.855 after one tick, and 30
// × (1 − e^−1) after ten. Overcoming Coulomb friction takes dt × 50 = 0.5 rad/s off the first
// tick. With viscous friction the steady state balances g(30 − ω) = 5ω, so ω = 30g/(g + 5) ≈
// 19.67.
INSTANTIATE_TEST_SUITE_P(
    Cases, SimWheelResponseTest,
    testing::Values(
        ResponseCase{"FirstOrderFromRest", SimMotorMap{}, 0, 100, 0.01F, 1,
                     30.0F * (1.0F - std::exp(-0.1F)), 1e-5F},
        ResponseCase{"ExactDiscreteResponseOverManyTicks", SimMotorMap{}, 0, 100, 0.01F, 10,
                     30.0F * (1.0F - std::exp(-1.0F)), 1e-4F},
        // A time constant of 0 acts as 0.0001 s: 1 ms later the wheel is within 0.005 %.
        ResponseCase{"TimeConstantFloor", withTimeConstant(0.0F), 0, 100, 0.001F, 1, 30.0F,
                     30.0F * 0.00005F},
        ResponseCase{"NegativeTimeConstantActsAsFloor", withTimeConstant(-1.0F), 0, 100, 0.001F, 1,
                     30.0F, 30.0F * 0.00005F},
        // Drive acceleration 0.3 × 9.5 rad/s² stays below the 50 rad/s² of Coulomb friction.
        ResponseCase{"StuckUnderCoulombFriction", withFriction(0, 50), 0, 1, 0.01F, 20, 0.0F, 0.0F},
        ResponseCase{"CoulombFrictionOvercome", withFriction(0, 50), 0, 100, 0.01F, 1,
                     30.0F * (1.0F - std::exp(-0.1F)) - 0.5F, 1e-4F},
        // A coasting wheel whose friction would turn it back stops instead.
        ResponseCase{"CoastingStopsRatherThanReversing", withFriction(0, 500), 2.0F, 0, 0.01F, 1,
                     0.0F, 0.0F},
        // Steady state where the drive gain g = (1 − e^−0.1) / 0.01 balances 5 ω of friction.
        ResponseCase{"ViscousFrictionLowersTheSteadyState", withFriction(5, 0), 0, 100, 0.01F, 400,
                     30.0F * kGain / (kGain + 5.0F), 1e-3F}),
    [](const testing::TestParamInfo<ResponseCase>& caseInfo) { return caseInfo.param.name; });

// With target 0 and no friction, each tick multiplies the speed by 1 − 0.0952 = e^−0.1, so it
// never crosses zero. After 300 ticks, 20 × e^−30 is far below 0.01.
TEST(SimWorldTest, FreeWheelDecaysWithoutChangingSign) {
  SimWorld w;
  w.wheelOmega = {20.0F, -20.0F, 0, 0};
  float previous = 20.0F;
  for (int i = 0; i < 300; ++i) {
    w.tick(0.01F);
    EXPECT_GE(w.wheelOmega[0], 0.0F);
    EXPECT_LE(w.wheelOmega[0], previous);
    EXPECT_LE(w.wheelOmega[1], 0.0F);
    previous = w.wheelOmega[0];
  }
  EXPECT_LT(previous, 0.01F);
}

// Layout 0 is two-wheel and layout 1 four-wheel. Each case sets a velocity command for every port
// and a start heading, then expects a pose and yaw rate.
struct ChassisCase {
  const char* name;
  std::uint8_t layout;
  float trackWidthM;
  std::array<int, 4> velocityByPort;  // ticks per sample
  float startTheta;
  // Expected after one 10 ms tick, from (0, 0).
  float x;
  float y;
  float theta;
  float yawRate;
};

class SimChassisTest : public testing::TestWithParam<ChassisCase> {};

// Instant motors bring the wheels to their commands within the first tick, so the pose moves by
// the full speed over 0.01 s. The trajectory then holds the start pose and the new one.
TEST_P(SimChassisTest, OneTickOfMotion) {
  const ChassisCase& c = GetParam();
  RobotConfig config;
  config.trackWidthM = c.trackWidthM;
  SimMotorMap motors = instantMotors();
  motors.wheelLayout = c.layout;
  SimWorld w = worldWith(config, motors);
  w.setPose({0, 0, c.startTheta});
  // 100 ticks per sample is 87.27 rad/s, 2.618 m/s on 3 cm wheels.
  for (std::uint8_t port = 0; port < 4; ++port)
    w.setMotorVelocityCommand(port, c.velocityByPort[port]);
  w.tick(0.01F);
  EXPECT_NEAR(w.pose.x, c.x, 1e-3F);
  EXPECT_NEAR(w.pose.y, c.y, 1e-3F);
  EXPECT_NEAR(w.pose.theta, c.theta, 1e-4F);
  EXPECT_NEAR(w.yawRate, c.yawRate, 1e-3F * std::max(1.0F, std::fabs(c.yawRate)));
  ASSERT_EQ(w.trajectory.size(), 2U);
  EXPECT_EQ(w.trajectory.back().x, w.pose.x);
}

constexpr float kV = 2.6179938F;  // m/s at 100 ticks per sample
// The distance covered in one 10 ms tick at kV, in cm: 100 × 2.618 × 0.01 ≈ 2.618.
constexpr float kStep = 100.0F * kV * 0.01F;

// Two-wheel spin at ±kV gives 2kV/0.15 ≈ 34.9 rad/s. A zero track acts as 0.0001 m, so ±1 tick per
// sample gives about 523.6 rad/s, and the heading after 0.01 s is wrapped by std::remainder into
// ±π. Commands to ports 2 and 3 move nothing in the two-wheel layout. The four-wheel strafe, with
// ports 0 and 3 forward and 1 and 2 back, goes to the robot's left: +y at heading 0, −x at a
// quarter turn. The four-wheel spin expects about 17.45 rad/s.
INSTANTIATE_TEST_SUITE_P(
    Cases, SimChassisTest,
    testing::Values(
        ChassisCase{"TwoWheelStraight", 0, 0.15F, {100, 100, 0, 0}, 0, kStep, 0, 0, 0},
        ChassisCase{"TwoWheelStraightAtQuarterTurn",
                    0,
                    0.15F,
                    {100, 100, 0, 0},
                    kHalfPi,
                    0,
                    kStep,
                    kHalfPi,
                    0},
        ChassisCase{"TwoWheelSpinInPlace",
                    0,
                    0.15F,
                    {-100, 100, 0, 0},
                    0,
                    0,
                    0,
                    2 * kV / 0.15F * 0.01F,
                    2 * kV / 0.15F},
        ChassisCase{"TwoWheelTrackFloor",
                    0,
                    0.0F,
                    {-1, 1, 0, 0},
                    0,
                    0,
                    0,
                    std::remainder(2 * kV / 100 / 0.0001F * 0.01F, 6.2831855F),
                    2 * kV / 100 / 0.0001F},
        ChassisCase{"TwoWheelIgnoresPortsTwoAndThree", 0, 0.15F, {0, 0, 100, 100}, 0, 0, 0, 0, 0},
        ChassisCase{"FourWheelStraight", 1, 0.15F, {100, 100, 100, 100}, 0, kStep, 0, 0, 0},
        ChassisCase{"FourWheelStrafeLeft", 1, 0.15F, {100, -100, -100, 100}, 0, 0, kStep, 0, 0},
        ChassisCase{"FourWheelStrafeAtQuarterTurn",
                    1,
                    0.15F,
                    {100, -100, -100, 100},
                    kHalfPi,
                    -kStep,
                    0,
                    kHalfPi,
                    0},
        ChassisCase{"FourWheelSpin",
                    1,
                    0.15F,
                    {-100, 100, -100, 100},
                    0,
                    0,
                    0,
                    4 * kV / 4 / 0.3F * 0.01F * 2,
                    4 * kV / 4 / 0.3F * 2}),
    [](const testing::TestParamInfo<ChassisCase>& caseInfo) { return caseInfo.param.name; });

// Wheels at ±5 ticks per sample give 2 × 5 × 2π/1440 × 200 × 0.03 / 0.15 ≈ 1.745 rad/s. A tick of
// 0.1/rate turns exactly 0.1 rad, taking 3.1 to 3.2, which wraps to 3.2 − 2π ≈ −3.083.
TEST(SimWorldTest, HeadingWrapsIntoHalfTurns) {
  SimWorld w = worldWith(RobotConfig{}, instantMotors());
  w.setPose({0, 0, 3.1F});
  w.wheelOmega = {-5.0F, 5.0F, 0, 0};  // 2 rad/s at the floor time constant
  w.setMotorVelocityCommand(0, -5);
  w.setMotorVelocityCommand(1, 5);
  const float rate = 0.03F * (2 * 5 * 0.0043633231F * 200.0F) / 0.15F;
  w.tick(0.1F / rate);
  EXPECT_NEAR(w.pose.theta, 3.2F - 6.2831855F, 1e-4F);
  EXPECT_NEAR(w.pose.theta, -3.083F, 1e-3F);

  // A heading set far out of range comes back into it on the next tick, without hanging.
  for (float far : {100.0F, -1e5F, 1e20F}) {
    w.setPose({0, 0, far});
    w.tick(0.01F);
    EXPECT_GE(w.pose.theta, -3.1415927F) << far;
    EXPECT_LE(w.pose.theta, 3.1415927F) << far;
  }
}

// leftInverted flips wheel 0's target, so 50 % gives −15 rad/s and the wheel turns backwards. Its
// encoder and back-EMF readings follow the wheel's own negative turning. Ports that drive no
// wheel, and ports far out of range, read 0.
TEST(SimWorldTest, InvertedWheelsAndPortMap) {
  SimMotorMap motors = instantMotors();
  motors.leftInverted = true;
  SimWorld w = worldWith(RobotConfig{}, motors);
  w.setMotorCommand(0, 50);
  EXPECT_FLOAT_EQ(w.targetOmega(0), -15.0F);
  for (int i = 0; i < 10; ++i) w.tick(0.01F);
  EXPECT_LT(w.wheelOmega[0], 0.0F);
  EXPECT_LT(w.motorPositionTicks(0), 0) << "readings keep the wheel's own sense";
  EXPECT_LT(w.motorBemf(0), 0);
  EXPECT_EQ(w.motorPositionTicks(2), 0) << "port 2 drives no wheel";
  EXPECT_EQ(w.motorBemf(3), 0);
  EXPECT_EQ(w.motorPositionTicks(200), 0);
  EXPECT_EQ(w.portToWheelIndex(2), SimWorld::kNoWheel);

  // One port for both sides drives wheel 0 only.
  motors.rightPort = 0;
  w.configure(RobotConfig{}, motors);
  EXPECT_EQ(w.portToWheelIndex(0), 0U);
  EXPECT_EQ(w.portToWheelIndex(1), SimWorld::kNoWheel);
  // Port 1 now drives no wheel, so its encoder reads 0.
  EXPECT_EQ(w.motorPositionTicks(1), 0);

  // A wheel on a port above 3 gets no command.
  motors.rightPort = 9;
  w.configure(RobotConfig{}, motors);
  w.setMotorCommand(1, 100);
  EXPECT_EQ(w.targetOmega(1), 0.0F);
  EXPECT_EQ(w.wheelPort(1), 9);
  EXPECT_EQ(w.wheelPort(7), 9) << "every index past 0 is the right wheel";
}

// In layout 1, wheelPorts maps each wheel to a port. The two wheels on port 2 both follow its
// command, each with its own inversion, and portToWheelIndex gives the first of them. Index 4,
// past the fourth wheel, answers like the last wheel: port 0, not inverted.
TEST(SimWorldTest, FourWheelPortMap) {
  SimMotorMap motors = instantMotors();
  motors.wheelLayout = 1;
  motors.wheelPorts = {3, 2, 2, 0};
  motors.wheelInverted = {false, false, true, false};
  SimWorld w = worldWith(RobotConfig{}, motors);
  EXPECT_EQ(w.activeWheelCount(), 4U);
  EXPECT_EQ(w.portToWheelIndex(2), 1U) << "first wheel on that port";
  EXPECT_EQ(w.portToWheelIndex(1), SimWorld::kNoWheel);
  EXPECT_EQ(w.wheelPort(4), 0);
  EXPECT_FALSE(w.wheelInverted(4));
  w.setMotorCommand(2, 100);
  EXPECT_FLOAT_EQ(w.targetOmega(1), 30.0F);
  EXPECT_FLOAT_EQ(w.targetOmega(2), -30.0F);
  EXPECT_EQ(w.targetOmega(0), 0.0F);

  // Any layout other than 1 gives two active wheels.
  for (std::uint8_t layout : {0, 2, 255}) {
    motors.wheelLayout = layout;
    w.configure(RobotConfig{}, motors);
    EXPECT_EQ(w.activeWheelCount(), 2U) << int{layout};
  }
}

// An encoder count is the wheel angle over ticksToRad, rounded half away from zero, so 2.5 ticks
// read 3 and −2.5 read −3.
TEST(SimWorldTest, EncoderCountsAndRounding) {
  SimWorld w;
  w.wheelAngle[0] = 2.5F * w.motorMap.ticksToRad;
  w.wheelAngle[1] = -2.5F * w.motorMap.ticksToRad;
  EXPECT_EQ(w.motorPositionTicks(0), 3) << "halves away from zero";
  EXPECT_EQ(w.motorPositionTicks(1), -3);

  // A degenerate tick size counts in units of 1e-9 rad and saturates instead of overflowing.
  w.motorMap.ticksToRad = 0.0F;
  w.wheelAngle[0] = 1e-7F;
  // 1e-7 rad in units of 1e-9 rad is 100.
  EXPECT_EQ(w.motorPositionTicks(0), 100);
  w.wheelAngle[0] = 10.0F;
  // 10 rad is 1e10 units, past INT32_MAX, so the count saturates. Further down, −inf saturates low
  // and NaN reads 0.
  EXPECT_EQ(w.motorPositionTicks(0), std::numeric_limits<std::int32_t>::max());
  w.wheelAngle[1] = -std::numeric_limits<float>::infinity();
  EXPECT_EQ(w.motorPositionTicks(1), std::numeric_limits<std::int32_t>::min());
  w.wheelAngle[1] = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(w.motorPositionTicks(1), 0);
}

// The reading is the exact count, 8.7266 / (ticksToRad × 200) = 10, plus bemfNoiseStd times a
// standard normal draw from the world's generator, then rounded. The world's generator starts from
// seed 42, so a local mt19937(42) with the same distribution replays its draws.
TEST(SimWorldTest, BackEmfNoiseIsSeededOnce) {
  SimMotorMap motors;
  motors.bemfNoiseStd = 2.0F;
  SimWorld w = worldWith(RobotConfig{}, motors);
  w.wheelOmega[0] = 8.7266462F;  // 10 ticks per sample

  std::mt19937 rng(42);
  std::normal_distribution<float> noise(0.0F, 1.0F);
  for (int i = 0; i < 50; ++i) {
    const float expected =
        8.7266462F / (motors.ticksToRad * motors.sampleRateHz) + 2.0F * noise(rng);
    ASSERT_EQ(w.motorBemf(0), static_cast<std::int32_t>(std::lround(expected))) << "read " << i;
  }
  // configure keeps the generator's place; a noise-free read draws nothing.
  w.configure(RobotConfig{}, SimMotorMap{});
  const std::mt19937 before = w.rng;
  w.wheelOmega[0] = 8.7266462F;
  EXPECT_EQ(w.motorBemf(0), 10);
  EXPECT_TRUE(w.rng == before);
  w.configure(RobotConfig{}, motors);
  w.motorBemf(0);
  EXPECT_FALSE(w.rng == before);
  EXPECT_EQ(w.motorBemf(5), 0) << "no wheel, no draw";
}

// Steps of 0 or less change nothing; a NaN or infinite one is refused and changes nothing
// either (it would leave the wheels and the pose NaN for good).
TEST(SimWorldTest, NonPositiveAndNonFiniteStepsChangeNothing) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  // A case with a refusal message must throw invalid_argument with that message. The other cases
  // must return normally.
  const struct {
    float dt;
    const char* refusal;  // null: no refusal
  } cases[] = {
      {0.0F, nullptr},
      {-0.01F, nullptr},
      {-3e38F, nullptr},
      {std::numeric_limits<float>::quiet_NaN(), "dt must be finite, got nan"},
      {kInf, "dt must be finite, got inf"},
      {-kInf, "dt must be finite, got -inf"},
  };
  SimWorld w;
  w.setPose({10, 20, 0.5F});
  w.setMotorCommand(0, 100);
  w.wheelOmega[1] = 3.0F;
  // After every case the state is still what was set up before the loop: one trajectory entry,
  // wheel 0 at 0 despite its command, wheel 1 still at 3 with angle 0, and no yaw.
  for (const auto& c : cases) {
    if (c.refusal) {
      try {
        w.tick(c.dt);
        ADD_FAILURE() << c.dt << " accepted";
      } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), c.refusal);
      }
    } else {
      w.tick(c.dt);
    }
    EXPECT_EQ(w.trajectory.size(), 1U) << c.dt;
    EXPECT_EQ(w.wheelOmega[0], 0.0F) << c.dt;
    EXPECT_EQ(w.wheelOmega[1], 3.0F) << c.dt;
    EXPECT_EQ(w.wheelAngle[1], 0.0F) << c.dt;
    EXPECT_EQ(w.yawRate, 0.0F) << c.dt;
    EXPECT_EQ(w.pose.x, 10.0F) << c.dt;
  }
}

// configure keeps the pose and trajectory but zeroes the yaw rate, wheel speeds, wheel angles and
// port targets, so every port reads 0. setPose restarts the trajectory with only the new pose and
// leaves the wheel speeds and targets as they were.
TEST(SimWorldTest, ConfigureAndSetPoseKeepWhatTheyShould) {
  SimWorld w;
  w.setPose({10, 20, 0.5F});
  w.setMotorCommand(0, 100);
  w.setMotorCommand(1, 80);
  for (int i = 0; i < 5; ++i) w.tick(0.01F);
  ASSERT_EQ(w.trajectory.size(), 6U);
  const Pose2D moved = w.pose;

  w.configure(RobotConfig{}, SimMotorMap{});
  EXPECT_EQ(w.pose.x, moved.x);
  EXPECT_EQ(w.trajectory.size(), 6U);
  EXPECT_EQ(w.yawRate, 0.0F);
  for (std::uint8_t port = 0; port < 4; ++port) {
    EXPECT_EQ(w.motorBemf(port), 0);
    EXPECT_EQ(w.motorPositionTicks(port), 0);
    EXPECT_EQ(w.portTargetOmega[port], 0.0F);
  }

  w.setMotorCommand(0, 100);
  w.tick(0.01F);
  const float spinning = w.wheelOmega[0];
  w.setPose({1, 2, 3});
  ASSERT_EQ(w.trajectory.size(), 1U);
  EXPECT_EQ(w.trajectory[0].theta, 3.0F);
  EXPECT_EQ(w.wheelOmega[0], spinning) << "the wheels keep turning";
  EXPECT_EQ(w.portTargetOmega[0], 30.0F);
}

// One NaN or infinite value would make every later reading NaN: such a pose is refused and
// the world keeps its pose and trajectory.
TEST(SimWorldTest, NonFinitePoseIsRefused) {
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  constexpr float kInf = std::numeric_limits<float>::infinity();
  const Pose2D bad[] = {{kNaN, 50, 0}, {10, kInf, 0}, {10, 50, kNaN}, {10, 50, -kInf}};
  SimWorld w;
  w.setPose({10, 20, 0.5F});
  w.setMotorCommand(0, 100);
  w.tick(0.01F);
  const Pose2D before = w.pose;
  // Each bad pose, whichever coordinate it spoils, is refused on its own.
  for (const Pose2D& pose : bad) {
    EXPECT_THROW(w.setPose(pose), std::invalid_argument) << pose.x << ", " << pose.y;
    EXPECT_EQ(w.pose.x, before.x);
    EXPECT_EQ(w.pose.y, before.y);
    EXPECT_EQ(w.pose.theta, before.theta);
    EXPECT_EQ(w.trajectory.size(), 2U);
  }
  // The message is checked for the first bad pose.
  try {
    w.setPose(bad[0]);
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "pose must be finite, got (nan, 50, 0)");
  }
}

// A finite step so long that the robot would leave single precision is refused whole; one that
// stays within it is taken, however long.
TEST(SimWorldTest, StepBeyondSinglePrecisionIsRefused) {
  // The same refusal is checked with no map and with the 200 × 100 box.
  for (const bool walled : {false, true}) {
    SimWorld w;
    if (walled) w.setMap(boxMap(200, 100));
    w.setPose({100, 50, 0.5F});
    w.setMotorCommand(0, 100);
    w.setMotorCommand(1, 100);
    w.tick(0.1F);
    // A full copy of the world to compare with after the refused step.
    const SimWorld before = w;
    try {
      // A step of 3e38 s at these wheel speeds would carry the pose far beyond float range.
      w.tick(3e38F);
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(),
                   "dt is too long a step: the simulated robot would leave single precision");
    }
    EXPECT_EQ(w.pose.x, before.pose.x);
    EXPECT_EQ(w.pose.y, before.pose.y);
    EXPECT_EQ(w.wheelOmega, before.wheelOmega);
    EXPECT_EQ(w.wheelAngle, before.wheelAngle);
    EXPECT_EQ(w.yawRate, before.yawRate);
    EXPECT_EQ(w.trajectory.size(), 2U);
    // A step of 1e6 s is long, but the pose stays finite, so it is taken.
    w.tick(1e6F);
    EXPECT_TRUE(std::isfinite(w.pose.x) && std::isfinite(w.pose.y)) << walled;
  }
}

// A map stores any number; a world refuses one it cannot build walls and sensor readings from,
// and keeps the map (and the walls made from it) that it had.
TEST(SimWorldTest, NonFiniteMapIsRefusedByName) {
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  constexpr float kInf = std::numeric_limits<float>::infinity();
  // Each case spoils one number through a pointer to member: a map size, or one field of the
  // second segment. The expected message names the field and the segment's index.
  const struct {
    float WorldMap::* size;
    float MapSegment::* number;  // of the second segment
    float bad;
    const char* message;
  } cases[] = {
      {&WorldMap::widthCm, nullptr, kNaN, "WorldMap.widthCm must be finite, got nan"},
      {&WorldMap::heightCm, nullptr, -kInf, "WorldMap.heightCm must be finite, got -inf"},
      {nullptr, &MapSegment::startX, kInf, "WorldMap.segments[1].startX must be finite, got inf"},
      {nullptr, &MapSegment::startY, kNaN, "WorldMap.segments[1].startY must be finite, got nan"},
      {nullptr, &MapSegment::endX, -kInf, "WorldMap.segments[1].endX must be finite, got -inf"},
      {nullptr, &MapSegment::endY, kInf, "WorldMap.segments[1].endY must be finite, got inf"},
      {nullptr, &MapSegment::widthCm, kNaN, "WorldMap.segments[1].widthCm must be finite, got nan"},
  };
  SimWorld w;
  w.setMap(boxMap(200, 100));
  w.setPose({150, 50, 0});
  w.attachDistanceSensor(0, 0, 0, 0, 500, "front");
  w.setMotorCommand(0, 100);
  w.setMotorCommand(1, 100);
  w.tick(0.01F);  // the walls are built and kept
  for (const auto& c : cases) {
    // Each case starts from a fresh map, 300 wide with a LINE and a WALL, so an accepted map would
    // show in the width and the segments.
    WorldMap bad = boxMap(300, 100);
    bad.segments = {MapSegment{SegmentKind::LINE, 1, 2, 3, 4, 1},
                    MapSegment{SegmentKind::WALL, 10, 0, 10, 100, 2}};
    if (c.size) bad.*c.size = c.bad;
    if (c.number) bad.segments[1].*c.number = c.bad;
    try {
      w.setMap(bad);
      ADD_FAILURE() << c.message << ": accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
    // After the refusal the first map is still in place: width 200 and no segments.
    EXPECT_EQ(w.worldMap.widthCm, 200.0F) << c.message;
    EXPECT_TRUE(w.worldMap.segments.empty()) << c.message;
  }
  // A 300-wide border would not hold the robot at 191, so stopping there shows the old walls are
  // still in use.
  for (int i = 0; i < 100; ++i) w.tick(0.01F);
  EXPECT_FLOAT_EQ(w.pose.x, 191.0F) << "still held by the first map's border";
  EXPECT_EQ(w.readAnalog(0), 727) << "9 cm short of that border";
}

// Without a map there is no border, so the robot runs free. In the 200 × 100 box it stops at x
// 191, the border less the 9 cm half-extent, with its heading unchanged.
TEST(SimWorldTest, WallsStopTheRobotAndMapChangesAreSeen) {
  SimWorld w;
  w.setPose({50, 50, 0});
  w.setMotorCommand(0, 100);
  w.setMotorCommand(1, 100);
  for (int i = 0; i < 100; ++i) w.tick(0.01F);
  EXPECT_GT(w.pose.x, 100.0F) << "no map: nothing in the way";

  w.setMap(boxMap(200, 100));
  w.setPose({150, 50, 0});
  for (int i = 0; i < 100; ++i) {
    w.tick(0.01F);
    ASSERT_LE(w.pose.x, 191.0F);
  }
  EXPECT_FLOAT_EQ(w.pose.x, 191.0F);
  EXPECT_FLOAT_EQ(w.pose.y, 50.0F);
  EXPECT_EQ(w.pose.theta, 0.0F);
  EXPECT_GT(w.yawRate, -1e-6F);

  // A wall placed by a new map stops the robot on the next tick.
  WorldMap walled = boxMap(200, 100);
  walled.segments = {MapSegment{SegmentKind::WALL, 60, 0, 60, 100, 0}};
  w.setMap(walled);
  w.setPose({45, 50, 0});
  for (int i = 0; i < 20; ++i) w.tick(0.01F);
  // The thin wall at 60 stops the robot at 51.
  EXPECT_FLOAT_EQ(w.pose.x, 51.0F);
}

// Walls are kept between ticks and readings; a map edited in place must still be seen at once.
TEST(SimWorldTest, MapEditedInPlaceIsSeenAtOnce) {
  SimWorld w;
  w.setMap(boxMap(200, 100));
  w.setPose({45, 50, 0});
  w.attachDistanceSensor(0, 0, 0, 0, 500, "front");
  EXPECT_EQ(w.readAnalog(0), 188) << "border 155 cm ahead";

  // The wall at 65 is 20 cm ahead of the sensor, and the next reading sees it without any call to
  // setMap.
  w.worldMap.segments.push_back(MapSegment{SegmentKind::WALL, 65, 0, 65, 100, 0});
  EXPECT_EQ(w.readAnalog(0), 421);
  w.worldMap.segments.back().startX = 75;
  w.worldMap.segments.back().endX = 75;
  // Moved to 75, the wall is 30 cm away.
  EXPECT_EQ(w.readAnalog(0), 279);
  // As a LINE it is no longer a wall, and the border 155 cm ahead is seen again.
  w.worldMap.segments.back().kind = SegmentKind::LINE;
  EXPECT_EQ(w.readAnalog(0), 188);
  w.worldMap.widthCm = 0;
  EXPECT_EQ(w.readAnalog(0), 275) << "no border without a size";

  // The segment still lies at 75, so the robot stops at 66. The border went when widthCm became 0.
  w.worldMap.segments.back().kind = SegmentKind::WALL;
  w.setMotorCommand(0, 100);
  w.setMotorCommand(1, 100);
  for (int i = 0; i < 100; ++i) w.tick(0.01F);
  EXPECT_FLOAT_EQ(w.pose.x, 66.0F);
  // With the segments cleared no wall is left, so the robot moves on past 70.
  w.worldMap.segments.clear();
  for (int i = 0; i < 10; ++i) w.tick(0.01F);
  EXPECT_GT(w.pose.x, 70.0F);
}

// The kept walls must give what the plain form gives: the wall list built afresh and the
// collision step run on it. A twin world without walls supplies each tick's target pose.
TEST(SimWorldTest, KeptWallsGiveThePlainResult) {
  // The fixed seed makes the random map and commands the same on every run.
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> x(0, 120);
  std::uniform_real_distribution<float> y(0, 80);
  std::uniform_int_distribution<int> width(0, 3);
  std::uniform_int_distribution<int> percent(-100, 100);
  WorldMap m = boxMap(120, 80);
  // Twelve random walls inside the 120 × 80 box, with whole-number widths from 0 to 3 cm.
  for (int i = 0; i < 12; ++i)
    m.segments.push_back(MapSegment{SegmentKind::WALL, x(rng), y(rng), x(rng), y(rng),
                                    static_cast<float>(width(rng))});
  const std::vector<MapSegment> walls = collision::buildCollisionWalls(m);

  SimMotorMap motors;
  motors.wheelLayout = 1;
  SimWorld world = worldWith(RobotConfig{}, motors);
  // The twin world has no map, so its tick gives the pose the drive alone would reach.
  SimWorld free = worldWith(RobotConfig{}, motors);
  world.setMap(m);
  world.setPose({60, 40, 0});
  int contacts = 0;
  for (int i = 0; i < 3000; ++i) {
    // New random commands every 100 ticks, the same for both worlds.
    if (i % 100 == 0)
      for (std::uint8_t port = 0; port < 4; ++port) {
        const int p = percent(rng);
        world.setMotorCommand(port, p);
        free.setMotorCommand(port, p);
      }
    const Pose2D before = world.pose;
    // The twin starts each tick from the walled world's pose, so its result is the unhindered
    // target of that same tick.
    free.setPose(before);
    free.tick(0.01F);
    world.tick(0.01F);
    const std::vector<Pose2D> path =
        collision::simulateSegment(before, free.pose, world.robotConfig, walls);
    // An empty path means the robot did not move, so the expected pose is the one it started the
    // tick at.
    const Pose2D expected = path.empty() ? before : path.back();
    ASSERT_EQ(world.pose.x, expected.x) << "tick " << i;
    ASSERT_EQ(world.pose.y, expected.y) << "tick " << i;
    ASSERT_EQ(world.pose.theta, expected.theta) << "tick " << i;
    // Counts the ticks where a wall changed the outcome.
    if (free.pose.x != world.pose.x || free.pose.y != world.pose.y) ++contacts;
  }
  EXPECT_GT(contacts, 100) << "the drive should meet walls often";
}

// A height of 0 gives no border and a LINE is no obstacle, so a robot far outside the map covers
// the full 100 × kV × 0.5 ≈ 130.9 cm.
TEST(SimWorldTest, MapWithoutSizeOrWallsDoesNotHinder) {
  SimWorld w = worldWith(RobotConfig{}, instantMotors());
  WorldMap lineOnly = boxMap(200, 0);
  lineOnly.segments = {MapSegment{SegmentKind::LINE, 0, 0, 0, 100, 2}};
  w.setMap(lineOnly);
  w.setPose({-500, 0, 0});
  w.setMotorVelocityCommand(0, 100);
  w.setMotorVelocityCommand(1, 100);
  w.tick(0.5F);
  EXPECT_NEAR(w.pose.x, -500.0F + 100.0F * kV * 0.5F, 1e-2F);
}

}  // namespace
}  // namespace libvorn::sim
