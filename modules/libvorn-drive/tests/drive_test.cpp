/*
 * Unit tests for Drive, run against a fake kinematics that records every velocity and power
 * command and a fake IMU whose gyro rates the tests set. Two probe classes read the three velocity
 * loops' integral and filtered derivative and the drive's target, so tests can check loop state
 * directly. Most tests build a Drive over the fixture's shared fakes, or a twin over fakes of its
 * own when a run must be compared with one that never saw a bad input. Refusal tests check exact
 * messages, and that a refused call leaves the target, loops, configuration and sent commands as
 * they were.
 */
#include "libvorn/drive/Drive.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "libvorn/geometry/RefusalChecks.hpp"

using libvorn::geometry::testing::expectRefused;
using libvorn::geometry::testing::kNonFinite;
using libvorn::geometry::testing::spelled;

namespace libvorn::drive {

// Reads a controller's integral and filtered derivative directly, which is how tests tell a
// cleared or untouched loop from one that carries state.
class VelocityControllerProbe {
 public:
  static double integral(const VelocityController& c) { return c.integral; }
  static double filteredDerivative(const VelocityController& c) { return c.filteredDerivative; }
};

// Gives the three loops in vx, vy, wz order; loopStates compares their states in that order.
class DriveProbe {
 public:
  static std::vector<const VelocityController*> loops(const Drive& d) {
    return {&d.vxController, &d.vyController, &d.wzController};
  }
  static foundation::ChassisVelocity target(const Drive& d) { return d.target; }
};

namespace {

using foundation::ChassisVelocity;
using hal::imu::TurnAxisConfig;
using hal::imu::TurnAxisMode;
using kinematics::KinematicsConfig;
using kinematics::VelocityCommandResult;

struct Command {
  ChassisVelocity cmd;
  double dt;
};

struct PowerCommand {
  ChassisVelocity direction;
  int percent;
};

// Echoes each velocity command back as the three wheel velocities, so tests read the loop outputs
// from the recorded commands; estimateState returns the settable estimate or throws, and hardStop
// counts the call and then runs onHardStop while the stop is under way.
class FakeKinematics : public kinematics::IKinematics {
 public:
  std::size_t wheelCount() const override { return 3; }
  VelocityCommandResult applyVelocityCommand(const ChassisVelocity& cmd, double dt) override {
    commands.push_back({cmd, dt});
    return {{cmd.vx, cmd.vy, cmd.wz}};
  }
  ChassisVelocity estimateState() override {
    if (throwOnEstimate) throw std::runtime_error("encoder gone");
    return estimate;
  }
  void hardStop() override {
    ++hardStops;
    if (onHardStop) onHardStop();
  }
  void reservedSlot() override {}
  bool supportsLateralMotion() const override { return true; }
  double getWheelRadius() const override { return 0.042; }
  std::vector<IMotor*> getMotors() const override { return {}; }
  KinematicsConfig getKinematicsConfig() const override { return {}; }
  void applyPowerCommand(const ChassisVelocity& direction, int percent) override {
    powerCommands.push_back({direction, percent});
  }

  ChassisVelocity estimate{};
  bool throwOnEstimate = false;
  std::vector<Command> commands;
  std::vector<PowerCommand> powerCommands;
  int hardStops = 0;
  std::function<void()> onHardStop;
};

// read reports the gyro array as the angular rates and zeros for acceleration and field; the
// default rates 0.5, 0.2 and 0.1 let each turn axis pick a distinct value.
class FakeIMU : public hal::imu::IIMU {
 public:
  void read(float* accel, float* g, float* mag) override {
    for (int i = 0; i < 3; ++i) {
      accel[i] = 0.0F;
      g[i] = gyro[i];
      mag[i] = 0.0F;
    }
  }
  void calibrate() override {}
  float getHeading() override { return 0.0F; }
  void getLinearAcceleration(float* out) override { out[0] = out[1] = out[2] = 0.0F; }
  void getIntegratedVelocity(float* out) override { out[0] = out[1] = out[2] = 0.0F; }
  void resetIntegratedVelocity() override {}
  bool waitForReady(int) override { return true; }

  float gyro[3] = {0.5F, 0.2F, 0.1F};
};

// Every loop with an integral gain, so the loops carry state from step to step.
ChassisVelocityControlConfig integratingConfig() {
  AxisVelocityControlConfig axis;
  axis.pid = {1.0, 2.0, 0.5};
  return {axis, axis, axis};
}

class DriveTest : public ::testing::Test {
 protected:
  // Every Drive built here shares the fixture's kinematics and IMU, so commands from several
  // drives in one test pile into the same recorder.
  Drive makeDrive(const ChassisVelocityControlConfig& config = {}) {
    return Drive(kinematics, config, imu);
  }

  static void expectLoopsClear(const Drive& d) {
    for (const VelocityController* loop : DriveProbe::loops(d)) {
      EXPECT_EQ(VelocityControllerProbe::integral(*loop), 0.0);
      EXPECT_EQ(VelocityControllerProbe::filteredDerivative(*loop), 0.0);
    }
  }

  // Checks only the integral, which a loop with an integral gain builds up from a nonzero error
  // over a positive dt.
  static void expectLoopsCarryState(const Drive& d) {
    for (const VelocityController* loop : DriveProbe::loops(d))
      EXPECT_NE(VelocityControllerProbe::integral(*loop), 0.0);
  }

  static void expectCommand(const Command& c, ChassisVelocity v, double dt) {
    EXPECT_DOUBLE_EQ(c.cmd.vx, v.vx);
    EXPECT_DOUBLE_EQ(c.cmd.vy, v.vy);
    EXPECT_DOUBLE_EQ(c.cmd.wz, v.wz);
    // dt is compared exactly: Drive is expected to pass it on to the kinematics unchanged.
    EXPECT_EQ(c.dt, dt);
  }

  // Steps with a fixed 0.02 s and passes only if update throws std::runtime_error with exactly
  // this message.
  static void expectUpdateFails(Drive& d, const std::string& message) {
    try {
      d.update(0.02);
      ADD_FAILURE() << "update went through, expected " << message;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(e.what(), message);
    }
  }

  std::shared_ptr<FakeKinematics> kinematics = std::make_shared<FakeKinematics>();
  FakeIMU imu;
};

// Compared field by field with exact equality, so two loops match only if their steps left
// bit-identical state.
struct LoopState {
  double integral, filteredDerivative;
  bool operator==(const LoopState&) const = default;
};

std::vector<LoopState> loopStates(const Drive& d) {
  std::vector<LoopState> states;
  for (const VelocityController* loop : DriveProbe::loops(d))
    states.push_back({VelocityControllerProbe::integral(*loop),
                      VelocityControllerProbe::filteredDerivative(*loop)});
  return states;
}

// Every number of a ChassisVelocityControlConfig, with its name as the messages give it.
struct ConfigField {
  std::string name;
  AxisVelocityControlConfig ChassisVelocityControlConfig::* axis;
  double foundation::PidGains::* pid;     // null for a feedforward gain
  double foundation::Feedforward::* ff;  // null for a PID gain
};

// Each entry sets exactly one of pid and ff; the pid member is used when it is non-null, the ff
// member otherwise.
double& fieldOf(ChassisVelocityControlConfig& config, const ConfigField& f) {
  AxisVelocityControlConfig& axis = config.*f.axis;
  return f.pid ? axis.pid.*f.pid : axis.ff.*f.ff;
}

// Yields 18 entries, 3 axes by 6 gains, each named the way the refusal message spells its path,
// such as ChassisVelocityControlConfig.wz.ff.kv.
std::vector<ConfigField> configFields() {
  using foundation::Feedforward;
  using foundation::PidGains;
  const std::pair<const char*, AxisVelocityControlConfig ChassisVelocityControlConfig::*> axes[] = {
      {"vx", &ChassisVelocityControlConfig::vx},
      {"vy", &ChassisVelocityControlConfig::vy},
      {"wz", &ChassisVelocityControlConfig::wz}};
  const std::pair<const char*, double PidGains::*> pids[] = {
      {"kp", &PidGains::kp}, {"ki", &PidGains::ki}, {"kd", &PidGains::kd}};
  const std::pair<const char*, double Feedforward::*> ffs[] = {
      {"ks", &Feedforward::ks}, {"kv", &Feedforward::kv}, {"ka", &Feedforward::ka}};
  std::vector<ConfigField> fields;
  for (const auto& [axisName, axis] : axes) {
    const std::string owner = std::string("ChassisVelocityControlConfig.") + axisName;
    for (const auto& [name, pid] : pids)
      fields.push_back({owner + ".pid." + name, axis, pid, nullptr});
    for (const auto& [name, ff] : ffs) fields.push_back({owner + ".ff." + name, axis, nullptr, ff});
  }
  return fields;
}

TEST_F(DriveTest, YawRateFollowsTheTurnAxis) {
  struct Case {
    TurnAxisConfig axis;
    float yaw;
  };
  // Each case gives the yaw rate expected from the default gyro {0.5, 0.2, 0.1}: body_x with sign
  // -1 gives -0.5, body_y gives 0.2, world_z and body_z give 0.1, body_z with sign -1 gives -0.1,
  // and a mode value outside the named ones falls back to the z rate, 0.1.
  const Case cases[] = {
      {{TurnAxisMode::body_x, -1.0F}, -0.5F}, {{TurnAxisMode::body_y, 1.0F}, 0.2F},
      {{TurnAxisMode::world_z, 1.0F}, 0.1F},  {{TurnAxisMode::body_z, 1.0F}, 0.1F},
      {{TurnAxisMode::body_z, -1.0F}, -0.1F}, {{static_cast<TurnAxisMode>(7), 1.0F}, 0.1F},
  };
  kinematics->estimate = {0.3, 0.4, 9.0};  // the kinematics' own wz is never used
  for (const auto& c : cases) {
    SCOPED_TRACE("mode=" + std::to_string(static_cast<int>(c.axis.mode)));
    imu.turnAxis = c.axis;
    Drive d = makeDrive();
    d.update(0.02);
    const ChassisVelocity est = d.estimateState();
    EXPECT_EQ(est.vx, 0.3);
    EXPECT_EQ(est.vy, 0.4);
    EXPECT_EQ(est.wz, static_cast<double>(c.yaw));
  }
}

// No yaw rate has been read yet, so wz is 0 rather than the kinematics' 9.0.
TEST_F(DriveTest, EstimateBeforeFirstUpdateHasZeroYawRate) {
  kinematics->estimate = {0.3, 0.4, 9.0};
  EXPECT_EQ(makeDrive().estimateState().wz, 0.0);
}

TEST_F(DriveTest, TurnAxisChangedOnTheImuActsOnTheNextUpdate) {
  Drive d = makeDrive();
  d.update(0.02);
  EXPECT_FLOAT_EQ(static_cast<float>(d.estimateState().wz), 0.1F);
  imu.turnAxis = {TurnAxisMode::body_y, -1.0F};
  d.update(0.02);
  // body_y with sign -1 takes the y rate 0.2 and negates it.
  EXPECT_FLOAT_EQ(static_cast<float>(d.estimateState().wz), -0.2F);
}

// Although the estimate is far from the target, the default loops send the target unchanged on
// every step.
TEST_F(DriveTest, DefaultConfigurationPassesTheTargetThrough) {
  Drive d = makeDrive();
  kinematics->estimate = {5.0, -5.0, 0.0};
  d.setVelocity({0.3, -0.2, 1.1});
  for (int i = 0; i < 3; ++i) d.update(0.02);
  ASSERT_EQ(kinematics->commands.size(), 3U);
  for (const Command& c : kinematics->commands) expectCommand(c, {0.3, -0.2, 1.1}, 0.02);
}

TEST_F(DriveTest, UpdateReturnsTheKinematicsResult) {
  Drive d = makeDrive();
  d.setVelocity({1.0, 2.0, 3.0});
  EXPECT_EQ(d.update(0.01).wheelVelocities, (std::vector<double>{1.0, 2.0, 3.0}));
}

TEST_F(DriveTest, LoopsSeeTheirOwnAxisMeasurement) {
  // Proportional only: each command is kp times that axis' error.
  AxisVelocityControlConfig p;
  p.pid.kp = 2.0;
  p.ff.kv = 0.0;
  Drive d = makeDrive({p, p, p});
  kinematics->estimate = {0.1, 0.2, 7.0};
  imu.gyro[2] = 0.25F;
  d.setVelocity({1.0, 1.0, 1.0});
  d.update(0.02);
  // With kp 2 each output is twice the error: vx 2 * (1 - 0.1) = 1.8, vy 2 * (1 - 0.2) = 1.6, and
  // wz 2 * (1 - 0.25) = 1.5, its measurement taken from the gyro z rate and not from the
  // kinematics' 7.0.
  expectCommand(kinematics->commands.back(), {1.8, 1.6, 1.5}, 0.02);
}

TEST_F(DriveTest, SoftStopZeroesTheTargetOnly) {
  Drive d = makeDrive();
  d.setVelocity({0.3, -0.2, 1.1});
  d.update(0.02);
  d.softStop();
  // softStop itself sends nothing and does not stop the kinematics; the zero target reaches it
  // only on the next update.
  EXPECT_EQ(kinematics->commands.size(), 1U);
  EXPECT_EQ(kinematics->hardStops, 0);
  d.update(0.02);
  expectCommand(kinematics->commands.back(), {0.0, 0.0, 0.0}, 0.02);
}

TEST_F(DriveTest, SoftStopKeepsTheLoopState) {
  Drive d = makeDrive(integratingConfig());
  d.setVelocity({0.3, -0.2, 1.1});
  d.update(0.02);
  d.softStop();
  expectLoopsCarryState(d);
}

TEST_F(DriveTest, HardStopClearsTargetAndLoopsBeforeStoppingTheKinematics) {
  Drive d = makeDrive(integratingConfig());
  d.setVelocity({0.3, -0.2, 1.1});
  d.update(0.02);
  d.update(0.02);
  expectLoopsCarryState(d);
  // Runs inside the kinematics' hardStop, so it proves the target and all three loops were already
  // cleared when the motors are told to stop.
  kinematics->onHardStop = [&] {
    const ChassisVelocity t = DriveProbe::target(d);
    EXPECT_EQ(t.vx, 0.0);
    EXPECT_EQ(t.vy, 0.0);
    EXPECT_EQ(t.wz, 0.0);
    expectLoopsClear(d);
  };
  d.hardStop();
  EXPECT_EQ(kinematics->hardStops, 1);
}

// Both ways must leave every loop with a zero integral and filtered derivative.
TEST_F(DriveTest, ResetAndRebuildClearTheLoops) {
  const ChassisVelocityControlConfig config = integratingConfig();
  for (const bool rebuild : {false, true}) {
    SCOPED_TRACE(rebuild ? "setVelocityControlConfig" : "resetVelocityControllers");
    Drive d = makeDrive(config);
    d.setVelocity({0.3, -0.2, 1.1});
    d.update(0.02);
    expectLoopsCarryState(d);
    if (rebuild)
      d.setVelocityControlConfig(d.getVelocityControlConfig());  // its own, still rebuilt
    else
      d.resetVelocityControllers();
    expectLoopsClear(d);
  }
}

TEST_F(DriveTest, SetConfigurationStoresACopyAndUsesIt) {
  Drive d = makeDrive();
  ChassisVelocityControlConfig config;
  config.vy.ff.kv = 2.0;
  d.setVelocityControlConfig(config);
  config.vy.ff.kv = 5.0;
  EXPECT_EQ(d.getVelocityControlConfig().vy.ff.kv, 2.0);
  d.setVelocity({1.0, 1.0, 1.0});
  d.update(0.02);
  // The default passes the target through, so only vy changes: its kv of 2.0 turns 1.0 into 2.0,
  // and the later edit to 5.0 on the caller's copy has no effect.
  expectCommand(kinematics->commands.back(), {1.0, 2.0, 1.0}, 0.02);
}

// With dt 0 a loop neither integrates nor takes a derivative sample, so with all state starting at
// zero the filter and the integral stay 0, yet a command is still sent with dt 0.
TEST_F(DriveTest, ZeroDtStillCommandsButNeitherIntegratesNorDifferentiates) {
  Drive d = makeDrive(integratingConfig());
  kinematics->estimate = {0.5, 0.5, 0.0};
  d.setVelocity({1.0, 1.0, 1.0});
  d.update(0.0);
  ASSERT_EQ(kinematics->commands.size(), 1U);
  EXPECT_EQ(kinematics->commands[0].dt, 0.0);
  expectLoopsClear(d);
}

// A throwing estimate must leave the integrals, the last yaw rate and the command log as they
// were, although the gyro rate has changed meanwhile.
TEST_F(DriveTest, FailedReadLeavesTheLoopsAndYawRateAsTheyWere) {
  Drive d = makeDrive(integratingConfig());
  d.setVelocity({1.0, 1.0, 1.0});
  d.update(0.02);
  std::vector<double> before;
  for (const VelocityController* loop : DriveProbe::loops(d))
    before.push_back(VelocityControllerProbe::integral(*loop));
  const double yawBefore = d.estimateState().wz;

  kinematics->throwOnEstimate = true;
  imu.gyro[2] = 3.0F;
  EXPECT_THROW(d.update(0.02), std::runtime_error);
  kinematics->throwOnEstimate = false;
  for (std::size_t i = 0; i < before.size(); ++i)
    EXPECT_EQ(VelocityControllerProbe::integral(*DriveProbe::loops(d)[i]), before[i]);
  EXPECT_EQ(d.estimateState().wz, yawBefore);
  EXPECT_EQ(kinematics->commands.size(), 1U);
}

TEST_F(DriveTest, NonFiniteYawRateIsAFailedReadAndLeavesNoTrace) {
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  constexpr float kInf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    TurnAxisConfig axis;
    float badGyro[3];
  };
  // The last case has a finite rate of 0.0 on the chosen y axis: negative infinity times zero is
  // NaN, so a non-finite sign is refused even on a zero rate.
  const Case cases[] = {
      {"NaN gyro z", {TurnAxisMode::world_z, 1.0F}, {0.0F, 0.0F, kNaN}},
      {"infinite gyro z", {TurnAxisMode::body_z, 1.0F}, {0.0F, 0.0F, kInf}},
      {"negative infinite gyro z", {TurnAxisMode::world_z, -1.0F}, {0.0F, 0.0F, -kInf}},
      {"NaN on the selected body_x", {TurnAxisMode::body_x, 1.0F}, {kNaN, 0.0F, 0.0F}},
      {"NaN sign", {TurnAxisMode::world_z, kNaN}, {0.0F, 0.0F, 0.3F}},
      {"infinite sign", {TurnAxisMode::world_z, kInf}, {0.0F, 0.0F, 0.3F}},
      {"negative infinite sign on a zero rate", {TurnAxisMode::body_y, -kInf}, {0.3F, 0.0F, 0.3F}},
  };
  const float goodGyro[][3] = {{0.1F, 0.2F, 0.3F}, {0.2F, 0.3F, 0.4F}, {0.3F, 0.1F, 0.5F}};
  kinematics->estimate = {0.4, 0.1, 0.0};

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The clean drive runs on a kinematics and IMU of its own and never sees the bad sample.
    auto cleanKinematics = std::make_shared<FakeKinematics>();
    cleanKinematics->estimate = kinematics->estimate;
    FakeIMU cleanImu;
    Drive clean(cleanKinematics, integratingConfig(), cleanImu);
    Drive hit = makeDrive(integratingConfig());
    kinematics->commands.clear();
    const auto setGyro = [](FakeIMU& i, const float g[3], TurnAxisConfig axis) {
      for (int k = 0; k < 3; ++k) i.gyro[k] = g[k];
      i.turnAxis = axis;
    };
    // Same mode as the case, with its sign made finite, so the good steps before and after use a
    // valid axis.
    const TurnAxisConfig goodAxis{c.axis.mode, std::isfinite(c.axis.sign) ? c.axis.sign : 1.0F};
    for (Drive* d : {&hit, &clean}) d->setVelocity({0.5, 0.2, 1.0});
    setGyro(imu, goodGyro[0], goodAxis);
    setGyro(cleanImu, goodGyro[0], goodAxis);
    hit.update(0.02);
    clean.update(0.02);

    setGyro(imu, c.badGyro, c.axis);
    expectUpdateFails(hit, "IMU yaw rate is not finite");
    EXPECT_EQ(kinematics->commands.size(), 1U) << "nothing is commanded on a failed read";
    // The failed read must not change the stored yaw rate.
    EXPECT_EQ(hit.estimateState().wz, clean.estimateState().wz);

    // Later steps must match the clean drive exactly, which shows the bad sample reached neither
    // the loops nor the yaw rate.
    for (int step = 1; step < 3; ++step) {
      setGyro(imu, goodGyro[step], goodAxis);
      setGyro(cleanImu, goodGyro[step], goodAxis);
      hit.update(0.02);
      clean.update(0.02);
      const ChassisVelocity a = kinematics->commands.back().cmd;
      const ChassisVelocity b = cleanKinematics->commands.back().cmd;
      EXPECT_EQ(a.vx, b.vx) << "step " << step;
      EXPECT_EQ(a.vy, b.vy) << "step " << step;
      EXPECT_EQ(a.wz, b.wz) << "step " << step;
      EXPECT_TRUE(std::isfinite(a.wz)) << "step " << step;
    }
  }
}

TEST_F(DriveTest, NonFiniteGainIsRefusedByTheConstructorAndTheSetter) {
  Drive d = makeDrive(integratingConfig());
  d.setVelocity({1.0, 0.5, 0.2});
  d.update(0.02);
  // Each of the 18 fields is tried with every non-finite value, against both the constructor and
  // setVelocityControlConfig of a drive that already carries loop state.
  for (const ConfigField& f : configFields()) {
    for (double bad : kNonFinite) {
      SCOPED_TRACE(f.name + " = " + spelled(bad));
      const std::string message = f.name + " must be finite, got " + spelled(bad);
      ChassisVelocityControlConfig config = integratingConfig();
      fieldOf(config, f) = bad;
      expectRefused([&] { (void)makeDrive(config); }, message);

      const std::vector<LoopState> before = loopStates(d);
      expectRefused([&] { d.setVelocityControlConfig(config); }, message);
      EXPECT_EQ(loopStates(d), before) << "the loops are not rebuilt";
      ChassisVelocityControlConfig stored = d.getVelocityControlConfig();
      ChassisVelocityControlConfig expected = integratingConfig();
      EXPECT_EQ(fieldOf(stored, f), fieldOf(expected, f)) << "the old configuration stays";
    }
  }
  // Only the first update's command is recorded: refused configurations send nothing.
  EXPECT_EQ(kinematics->commands.size(), 1U);
}

TEST_F(DriveTest, NonFiniteTargetOrPowerDirectionIsRefusedAndNothingIsSent) {
  const std::pair<const char*, double ChassisVelocity::*> fields[] = {
      {"vx", &ChassisVelocity::vx}, {"vy", &ChassisVelocity::vy}, {"wz", &ChassisVelocity::wz}};
  Drive d = makeDrive(integratingConfig());
  d.setVelocity({0.3, 0.2, 0.1});
  for (const auto& [name, field] : fields) {
    for (double bad : kNonFinite) {
      SCOPED_TRACE(std::string(name) + " = " + spelled(bad));
      const std::string message =
          std::string("ChassisVelocity.") + name + " must be finite, got " + spelled(bad);
      ChassisVelocity v{0.5, -0.5, 0.25};
      v.*field = bad;
      expectRefused([&] { d.setVelocity(v); }, message);
      // The target set before the loop must survive every refused call.
      EXPECT_EQ(DriveProbe::target(d).vx, 0.3);
      EXPECT_EQ(DriveProbe::target(d).vy, 0.2);
      EXPECT_EQ(DriveProbe::target(d).wz, 0.1);
      expectRefused([&] { d.applyPowerCommand(v, 60); }, message);
    }
  }
  EXPECT_TRUE(kinematics->powerCommands.empty());
  EXPECT_TRUE(kinematics->commands.empty());
}

// Each non-finite dt runs against a twin stepped with dt 0 from the same state; loop state and
// commands must be identical, since the controller treats such a dt as no time passed.
TEST_F(DriveTest, NonFiniteDtRunsTheLoopsAsZeroDt) {
  for (double dt : kNonFinite) {
    SCOPED_TRACE("dt = " + spelled(dt));
    auto twinKinematics = std::make_shared<FakeKinematics>();
    FakeIMU twinImu;
    Drive twin(twinKinematics, integratingConfig(), twinImu);
    Drive hit = makeDrive(integratingConfig());
    for (Drive* d : {&hit, &twin}) {
      d->setVelocity({1.0, 0.5, 0.2});
      d->update(0.02);
    }
    hit.update(dt);
    twin.update(0.0);
    EXPECT_EQ(loopStates(hit), loopStates(twin));
    const ChassisVelocity a = kinematics->commands.back().cmd;
    const ChassisVelocity b = twinKinematics->commands.back().cmd;
    EXPECT_EQ(a.vx, b.vx);
    EXPECT_EQ(a.vy, b.vy);
    EXPECT_EQ(a.wz, b.wz);
    kinematics->commands.clear();
  }
}

TEST_F(DriveTest, NonFiniteEstimateIsAFailedRead) {
  Drive d = makeDrive(integratingConfig());
  d.setVelocity({1.0, 0.5, 0.2});
  d.update(0.02);
  const std::vector<LoopState> before = loopStates(d);
  for (double bad : kNonFinite) {
    // Only vx and vy are tried: the yaw rate comes from the IMU, so a bad kinematics wz is no
    // failed read.
    for (double ChassisVelocity::* field : {&ChassisVelocity::vx, &ChassisVelocity::vy}) {
      kinematics->estimate = {0.1, 0.1, 0.0};
      kinematics->estimate.*field = bad;
      expectUpdateFails(d, "Kinematics estimate is not finite");
    }
  }
  EXPECT_EQ(loopStates(d), before);
  EXPECT_EQ(kinematics->commands.size(), 1U);
  kinematics->estimate = {0.1, 0.1, kNonFinite[0]};  // the kinematics' own wz is not used
  d.update(0.02);
  // The step goes through, so the loops change and a second command is sent.
  EXPECT_NE(loopStates(d), before);
  EXPECT_EQ(kinematics->commands.size(), 2U);
}

TEST_F(DriveTest, CommandThatOverflowsIsNotSent) {
  ChassisVelocityControlConfig config = integratingConfig();
  // wz's kv of 1e308 times a target of 10.0 overflows to infinity, so the command is refused
  // before sending, and the loops keep finite state because the controller stores only finite
  // values.
  config.wz.ff.kv = 1e308;
  Drive d = makeDrive(config);
  d.setVelocity({1.0, 0.5, 10.0});
  expectUpdateFails(d, "Velocity command is not finite");
  EXPECT_TRUE(kinematics->commands.empty());
  for (const LoopState& loop : loopStates(d)) {
    EXPECT_TRUE(std::isfinite(loop.integral));
    EXPECT_TRUE(std::isfinite(loop.filteredDerivative));
  }
}

TEST_F(DriveTest, QueriesAndPowerPassThrough) {
  Drive d = makeDrive();
  EXPECT_EQ(d.wheelCount(), 3U);
  EXPECT_EQ(d.getWheelRadius(), 0.042);
  EXPECT_EQ(&d.kinematics(), kinematics.get());
  // Direction and percent must reach the kinematics unchanged.
  d.applyPowerCommand({0.0, -1.0, 0.5}, 50);
  ASSERT_EQ(kinematics->powerCommands.size(), 1U);
  const PowerCommand& power = kinematics->powerCommands[0];
  EXPECT_EQ(power.direction.vx, 0.0);
  EXPECT_EQ(power.direction.vy, -1.0);
  EXPECT_EQ(power.direction.wz, 0.5);
  EXPECT_EQ(power.percent, 50);
}

// Moving the fixture's pointer in leaves the Drive the only owner, so the kinematics dies with it;
// a unique_ptr is accepted as well and becomes the shared holder.
TEST_F(DriveTest, SharesOwnershipOfTheKinematics) {
  std::weak_ptr<FakeKinematics> watch = kinematics;
  {
    Drive d(std::move(kinematics), {}, imu);
    EXPECT_FALSE(watch.expired());
  }
  EXPECT_TRUE(watch.expired());

  auto owned = std::make_unique<FakeKinematics>();
  Drive handedOver(std::move(owned), {}, imu);
  EXPECT_EQ(handedOver.wheelCount(), 3U);
}

TEST_F(DriveTest, NullKinematicsIsRefused) {
  try {
    Drive d(nullptr, {}, imu);
    FAIL() << "expected std::invalid_argument";
  } catch (const std::invalid_argument& e) {
    // The exact message is part of what is tested.
    EXPECT_STREQ(e.what(), "Kinematics pointer cannot be null");
  }
}

}  // namespace
}  // namespace libvorn::drive
