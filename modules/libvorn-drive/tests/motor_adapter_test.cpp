/*
 * Checks MotorAdapter against a FakeMotor whose encoder count, calibration and recorded commands
 * the tests set and read directly. Velocity estimation runs through updateEncoderVelocity(dt): the
 * first call after construction or resetEncoderTracking only stores a baseline count. Later calls
 * turn the tick delta into rad/s through the calibration, smooth it, and reject implausible jumps
 * with a single warning. setVelocity converts a rad/s reference into an integer tick command and
 * also feeds the same estimator. Warnings are captured through the logging module and filtered to
 * the adapter's source file, so each test starts from cleared records at warn level.
 */
#include "libvorn/drive/MotorAdapter.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/logging.hpp"
#include "libvorn/geometry/RefusalChecks.hpp"

using libvorn::geometry::testing::spelled;

namespace libvorn::drive {
namespace {

using foundation::MotorCalibration;

// One full turn of 2π rad is 1440 ticks, so 7200 ticks are five turns, or 10π rad.
constexpr double kTicksToRad = 2.0 * std::numbers::pi / 1440.0;
// Compared against each log record's file field, so that only messages logged from the adapter's
// own source are kept.
constexpr const char* kUnit = "modules/libvorn-drive/src/motor_adapter";
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Records commands; the test sets the encoder count and calibration directly.
class FakeMotor : public hal::motor::IMotor {
 public:
  void setSpeed(int) override {}
  // Only velocity commands are kept, in call order; the other motion calls do nothing.
  void setVelocity(int v) override { commands.push_back(v); }
  void moveToPosition(int, int) override {}
  void moveRelative(int, int) override {}
  // Counts reads so tests can prove that a refused or skipped update never touched the encoder;
  // the counter is mutable because the interface method is const.
  int getPosition() const override {
    ++positionReads;
    return position;
  }
  int getBemf() const override { return 0; }
  bool isDone() const override { return true; }
  void brake() override { ++brakes; }
  void off() override {}
  void resetPositionCounter() override {}
  const MotorCalibration& getCalibration() const override { return calibration; }
  void setCalibration(const MotorCalibration& c) override { calibration = c; }
  // Port 2 appears as port=2 in the implausible-delta warning.
  int getPort() const override { return 2; }
  bool isInverted() const override { return false; }

  int position = 0;
  mutable int positionReads = 0;
  int brakes = 0;
  // With this calibration every estimate in the fixture equals the raw rate, ticks times
  // ticks_to_rad over dt, with no smoothing.
  MotorCalibration calibration{kTicksToRad, 1.0};
  std::vector<int> commands;
};

class MotorAdapterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Echo is off so captured warnings do not print, and warn level makes them recordable;
    // TearDown turns echo back on.
    logging::set_echo(false);
    logging::set_level(logging::Level::warn);
    // Records left by earlier tests would break the exact record counts below.
    logging::clear_records();
  }
  void TearDown() override { logging::set_echo(true); }

  static std::vector<logging::Record> adapterRecords() {
    std::vector<logging::Record> out;
    for (auto& r : logging::records())
      if (r.file == kUnit) out.push_back(r);
    return out;
  }

  // Baseline at 0, then one update of dt = 1 s after the count moved by `delta`.
  double estimateAfterDelta(int delta) {
    // The position is still 0 here, so this call only records 0 as the baseline.
    adapter.updateEncoderVelocity(1.0);
    motor.position = delta;
    adapter.updateEncoderVelocity(1.0);
    return adapter.getVelocity();
  }

  // motor is declared before adapter, so it is constructed first and &motor points at a live
  // object when adapter is built.
  FakeMotor motor;
  MotorAdapter adapter{&motor};
};

struct BoundCase {
  double ticksToRad;
  int delta;
  bool accepted;
};

TEST_F(MotorAdapterTest, ImplausibleDeltaBound) {
  // The limit follows the calibration: with 2π/1440 rad per tick it is 7200 ticks in either
  // direction (10π rad), with zero or negative ticks_to_rad it is 500000 ticks, and with 1e-30 rad
  // per tick even 2e9 ticks stay inside it.
  const BoundCase cases[] = {
      {kTicksToRad, 7200, true},   {kTicksToRad, -7200, true}, {kTicksToRad, 7201, false},
      {kTicksToRad, -7201, false}, {0.0, 500000, true},        {0.0, 500001, false},
      {-1.0, -500001, false},      {1e-30, 2000000000, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("ticks_to_rad=" + std::to_string(c.ticksToRad) +
                 " delta=" + std::to_string(c.delta));
    // Cleared for each case so the size check below counts only this case's warning.
    logging::clear_records();
    FakeMotor m;
    m.calibration.ticks_to_rad = c.ticksToRad;
    MotorAdapter a(&m);
    a.updateEncoderVelocity(1.0);
    m.position = c.delta;
    a.updateEncoderVelocity(1.0);
    if (c.accepted) {
      // A delta inside the limit passes unsmoothed over dt = 1 s, e.g. 7200 × 2π/1440 = 10π rad/s.
      EXPECT_DOUBLE_EQ(a.getVelocity(), c.delta * c.ticksToRad);
      EXPECT_TRUE(adapterRecords().empty());
    } else {
      EXPECT_EQ(a.getVelocity(), 0.0);
      const auto records = adapterRecords();
      ASSERT_EQ(records.size(), 1U);
      EXPECT_EQ(records[0].level, logging::Level::warn);
      // The message carries the port, the delta, both counts and an en dash, and must match
      // exactly.
      EXPECT_EQ(records[0].message,
                "MotorAdapter::updateEncoderVelocity port=2 detected implausible delta " +
                    std::to_string(c.delta) + " ticks (prev=0, cur=" + std::to_string(c.delta) +
                    ") \u2013 reinitializing baseline");
    }
    // Either way the baseline is now the new count.
    m.position = c.delta + 10;
    // From baseline c.delta the 10-tick step gives 10 × ticks_to_rad, which is negative for the
    // −1.0 calibration.
    a.updateEncoderVelocity(1.0);
    EXPECT_DOUBLE_EQ(a.getVelocity(), 10 * c.ticksToRad);
  }
}

TEST_F(MotorAdapterTest, RejectedJumpZeroesAnEarlierEstimate) {
  EXPECT_GT(estimateAfterDelta(100), 0.0);
  // 7201 ticks past the current count exceeds the 7200-tick limit, so the earlier positive
  // estimate drops to 0 rather than being kept.
  motor.position += 7201;
  adapter.updateEncoderVelocity(1.0);
  EXPECT_EQ(adapter.getVelocity(), 0.0);
  EXPECT_EQ(adapterRecords().size(), 1U);
}

TEST_F(MotorAdapterTest, FirstUpdateOnlyTakesTheBaseline) {
  motor.position = 5000;
  // Only 5000 is stored; measuring from 0 would have been a 5000-tick jump.
  adapter.updateEncoderVelocity(0.01);
  EXPECT_EQ(adapter.getVelocity(), 0.0);
  motor.position = 5010;
  adapter.updateEncoderVelocity(0.01);
  // 10 ticks in 0.01 s is 1000 ticks/s, about 4.36 rad/s.
  EXPECT_DOUBLE_EQ(adapter.getVelocity(), 10 * kTicksToRad / 0.01);
}

TEST_F(MotorAdapterTest, LowPassWeightComesFromTheCalibrationOnEveryUpdate) {
  struct Case {
    double alpha;
    double expected;  // estimate after the second step, from 1 rad/s to 3 rad/s raw
  };
  const double raw1 = 100 * kTicksToRad, raw2 = 300 * kTicksToRad;
  // With weight a, each step blends a × raw with (1 − a) × the previous estimate. The first step
  // starts from 0, so at 0.5 it gives 0.5 × raw1 before the second blend with raw2 = 300 ticks.
  const Case cases[] = {
      {1.0, raw2}, {0.0, 0.0}, {0.5, 0.5 * (0.5 * raw1) + 0.5 * raw2},
      {-1.0, 0.0},   // below 0 acts as 0
      {2.0, raw2},  // above 1 acts as 1
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("alpha=" + std::to_string(c.alpha));
    FakeMotor m;
    m.calibration.vel_lpf_alpha = c.alpha;
    MotorAdapter a(&m);
    a.updateEncoderVelocity(1.0);
    m.position = 100;
    a.updateEncoderVelocity(1.0);
    m.position = 400;
    a.updateEncoderVelocity(1.0);
    EXPECT_DOUBLE_EQ(a.getVelocity(), c.expected);
  }
}

TEST_F(MotorAdapterTest, NonPositiveOrNonFiniteDtChangesNothing) {
  // Each value fails dt > 0 or is not finite; NaN fails every comparison.
  for (double dt : {0.0, -0.01, kNaN, kInf, -kInf}) {
    FakeMotor m;
    MotorAdapter a(&m);
    a.updateEncoderVelocity(dt);
    // The bad dt is refused before the encoder is read, so not even a baseline is taken.
    EXPECT_EQ(m.positionReads, 0) << "dt=" << dt;
    // Nor after a baseline and an estimate: neither moves.
    a.updateEncoderVelocity(1.0);
    m.position = 100;
    a.updateEncoderVelocity(1.0);
    const double estimate = a.getVelocity();
    m.position = 300;
    // The update at 300 with a bad dt leaves the baseline at 100, so the next update measures 400
    // − 100 = 300 ticks.
    a.updateEncoderVelocity(dt);
    m.position = 400;
    a.updateEncoderVelocity(1.0);
    EXPECT_EQ(estimate, 100 * kTicksToRad) << "dt=" << dt;
    EXPECT_DOUBLE_EQ(a.getVelocity(), 300 * kTicksToRad) << "dt=" << dt;
  }
}

TEST_F(MotorAdapterTest, SampleThatOverflowsKeepsTheEstimate) {
  adapter.updateEncoderVelocity(1.0);
  motor.position = 100;
  adapter.updateEncoderVelocity(1.0);
  motor.position = 200;
  adapter.updateEncoderVelocity(5e-324);  // 100 ticks in the shortest dt there is
  // 100 ticks over 5e-324 s overflows to infinity, so the sample is dropped and the earlier
  // estimate is kept exactly.
  EXPECT_EQ(adapter.getVelocity(), 100 * kTicksToRad);
  motor.position = 300;
  adapter.updateEncoderVelocity(1.0);  // the baseline moved on
  // From the new baseline of 200, the step to 300 is 100 ticks again.
  EXPECT_DOUBLE_EQ(adapter.getVelocity(), 100 * kTicksToRad);
}

TEST_F(MotorAdapterTest, NonFiniteReferenceIsRefusedAndNothingIsSent) {
  MotorAdapter withoutMotor(nullptr);
  // The reference is checked before the motor pointer, so the adapter without a motor refuses too.
  for (MotorAdapter* a : {&adapter, &withoutMotor}) {
    for (double w_ref : {kNaN, kInf, -kInf}) {
      bool saturated = true;
      try {
        a->setVelocity(w_ref, 0.01, &saturated);
        ADD_FAILURE() << "w_ref=" << w_ref << " was not refused";
      } catch (const std::invalid_argument& e) {
        EXPECT_EQ(e.what(), "w_ref must be finite, got " + spelled(w_ref));
      }
      EXPECT_TRUE(saturated) << "the flag is left alone";
    }
  }
  EXPECT_TRUE(motor.commands.empty());
  // Refusal happens before setVelocity reads the encoder.
  EXPECT_EQ(motor.positionReads, 0);
}

TEST_F(MotorAdapterTest, CommandIsTicksPerSamplePeriodRoundedHalfAwayFromZero) {
  struct Case {
    double w_ref;
    int command;
  };
  const double perTick = kTicksToRad * 200.0;  // rad/s of one tick per 1/200 s
  // The command is w_ref / ticks_to_rad / 200, rounded half away from zero. 1 rad/s is about 229.2
  // ticks/s, or 1.146 per 1/200 s, so 1; 10 rad/s gives 11.46, so 11; exactly 2.5 becomes 3 and
  // −2.5 becomes −3.
  const Case cases[] = {
      {1.0, 1},
      {10.0, 11},
      {-10.0, -11},
      {0.0, 0},
      {2.5 * perTick, 3},
      {-2.5 * perTick, -3},
      {1e12, INT_MAX},  // saturated rather than wrapped
      {-1e12, INT_MIN},
      {std::numeric_limits<double>::max(), INT_MAX},  // the largest finite reference
  };
  for (const auto& c : cases) {
    motor.commands.clear();
    bool saturated = true;
    adapter.setVelocity(c.w_ref, 0.01, &saturated);
    ASSERT_EQ(motor.commands.size(), 1U);
    EXPECT_EQ(motor.commands[0], c.command) << "w_ref=" << c.w_ref;
    // The flag stays false even for the INT_MAX and INT_MIN clamps.
    EXPECT_FALSE(saturated);
  }
}

TEST_F(MotorAdapterTest, NonPositiveCalibrationCommandsZero) {
  for (double t : {0.0, -kTicksToRad}) {
    motor.commands.clear();
    motor.calibration.ticks_to_rad = t;
    adapter.setVelocity(10.0, 0.01, nullptr);
    // Any reference commands 0 when ticks_to_rad is zero or negative.
    EXPECT_EQ(motor.commands, std::vector<int>{0}) << "ticks_to_rad=" << t;
  }
}

TEST_F(MotorAdapterTest, SetVelocityWithZeroDtSendsButTakesNoBaseline) {
  adapter.setVelocity(1.0, 0.0, nullptr);
  EXPECT_EQ(motor.commands, std::vector<int>{1});
  // With dt = 0 the command is still sent, but the encoder update is skipped entirely.
  EXPECT_EQ(motor.positionReads, 0);
  // The next real update still only records a baseline.
  motor.position = 300;
  adapter.setVelocity(1.0, 0.01, nullptr);
  // So the first update with dt 0.01 stores 300 as the baseline and reports 0.
  EXPECT_EQ(adapter.getVelocity(), 0.0);
  motor.position = 310;
  adapter.setVelocity(1.0, 0.01, nullptr);
  EXPECT_DOUBLE_EQ(adapter.getVelocity(), 10 * kTicksToRad / 0.01);
}

TEST_F(MotorAdapterTest, ResetTrackingDropsBaselineAndEstimate) {
  EXPECT_GT(estimateAfterDelta(100), 0.0);
  adapter.resetEncoderTracking();
  EXPECT_EQ(adapter.getVelocity(), 0.0);
  motor.position += 500;
  // After the reset, the 500-tick move becomes a new baseline instead of being measured.
  adapter.updateEncoderVelocity(1.0);
  EXPECT_EQ(adapter.getVelocity(), 0.0);
  motor.position += 100;
  adapter.updateEncoderVelocity(1.0);
  EXPECT_DOUBLE_EQ(adapter.getVelocity(), 100 * kTicksToRad);
}

TEST_F(MotorAdapterTest, BrakeAndMotorAccess) {
  adapter.brake();
  EXPECT_EQ(motor.brakes, 1);
  EXPECT_EQ(adapter.motor(), &motor);
  // Both overloads of motor() return the same pointer.
  EXPECT_EQ(static_cast<const MotorAdapter&>(adapter).motor(), &motor);
}

TEST_F(MotorAdapterTest, NullMotorWarnsOnceAndDoesNothing) {
  MotorAdapter a(nullptr);
  // The constructor logs the only warning; later calls on the null motor add none.
  const auto records = adapterRecords();
  ASSERT_EQ(records.size(), 1U);
  EXPECT_EQ(records[0].level, logging::Level::warn);
  EXPECT_EQ(records[0].message, "MotorAdapter constructed with null motor pointer");

  bool saturated = true;
  a.setVelocity(5.0, 0.01, &saturated);
  // setVelocity clears the flag even with nothing to command.
  EXPECT_FALSE(saturated);
  a.updateEncoderVelocity(0.01);
  a.brake();
  a.resetEncoderTracking();
  EXPECT_EQ(a.getVelocity(), 0.0);
  EXPECT_EQ(a.motor(), nullptr);
  EXPECT_EQ(adapterRecords().size(), 1U);
}

TEST_F(MotorAdapterTest, WarningsFollowTheLogLevel) {
  // At error level, neither the null-motor warning nor the 100000-tick implausible delta is
  // recorded, since both are warnings.
  logging::set_level(logging::Level::error);
  MotorAdapter a(nullptr);
  estimateAfterDelta(100000);
  EXPECT_TRUE(adapterRecords().empty());
}

}  // namespace
}  // namespace libvorn::drive
