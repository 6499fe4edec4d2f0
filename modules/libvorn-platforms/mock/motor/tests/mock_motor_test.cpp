// The mock motor: commands into platform slots, calibration checks, the port registry and logs.
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "../../core/tests/MockPlatformFixture.hpp"
#include "libvorn/hal/Motor.hpp"
#include "libvorn/sim/SimWorld.hpp"

namespace libvorn::hal::motor {
namespace {

using platform::mock::core::MotorDir;
using libvorn::sim::SimWorld;
using platform::mock::core::testing::MockPlatformFixture;

// Log sources: the mock motor's own messages, and the HAL motor code's duplicate-port warning.
constexpr const char* kMockUnit = "modules/libvorn-platforms/mock/motor/src/Motor";
constexpr const char* kHalUnit = "modules/libvorn-hal/src/Motor";

class MockMotorTest : public MockPlatformFixture {
 protected:
  // Reads the shared port registry under its mutex.
  static bool registered(int port) {
    std::lock_guard lock(Motor::registry_.mutex);
    return Motor::registry_.ports.contains(port);
  }

  std::size_t count(const std::string& file, const std::string& message) {
    std::size_t n = 0;
    for (const auto& [f, m] : logged()) n += (f == file && m == message);
    return n;
  }
};

// The expected simulator target is percent / 100 * 30. For example, an inverted motor at 100 gives
// -30, and -25 uninverted gives -7.5.
TEST_F(MockMotorTest, SpeedSetsDirectionDutyAndSimulatorPercent) {
  struct Case {
    bool inverted;
    int speed;
    MotorDir dir;
    std::uint32_t duty;
    float percent;
  };
  attachWorld();
  for (const Case& c :
       {Case{false, 100, MotorDir::FORWARD, 400, 100},
        Case{true, 100, MotorDir::BACKWARD, 400, -100},
        Case{false, -25, MotorDir::BACKWARD, 100, -25}, Case{true, -25, MotorDir::FORWARD, 100, 25},
        Case{false, 0, MotorDir::OFF, 0, 0}, Case{true, 0, MotorDir::OFF, 0, 0}}) {
    // A fresh motor on port 0 in each pass, so each case starts from its own setSpeed.
    Motor motor(0, c.inverted, {});
    motor.setSpeed(c.speed);
    const auto slot = platform.motorSlot(0);
    EXPECT_EQ(slot.dir, c.dir) << "inverted " << c.inverted << " speed " << c.speed;
    EXPECT_EQ(slot.duty, c.duty) << "inverted " << c.inverted << " speed " << c.speed;
    EXPECT_FLOAT_EQ(platform.sim()->portTargetOmega[0], c.percent / 100.0F * 30.0F)
        << "inverted " << c.inverted << " speed " << c.speed;
  }
}

TEST_F(MockMotorTest, SpeedOutOfRangeSendsNothing) {
  Motor motor(1, false, {});
  motor.setSpeed(40);
  // INT_MIN is rejected by the range check like the others. Duty stays 160, which is 4 * 40 from
  // the accepted command.
  for (int speed : {101, -101, std::numeric_limits<int>::min()}) {
    try {
      motor.setSpeed(speed);
      ADD_FAILURE() << "speed " << speed << " accepted";
    } catch (const std::out_of_range& e) {
      EXPECT_STREQ(e.what(), "speed -100 - 100");
    }
    EXPECT_EQ(platform.motorSlot(1).duty, 160U);
  }
}

TEST_F(MockMotorTest, VelocityIsNegatedOnAnInvertedMotor) {
  attachWorld();
  Motor plain(1, false, {});
  plain.setVelocity(50);
  EXPECT_EQ(platform.motorSlot(1).dir, MotorDir::FORWARD);
  Motor inverted(2, true, {});
  inverted.setVelocity(50);
  EXPECT_EQ(platform.motorSlot(2).dir, MotorDir::BACKWARD);
  // On velocity commands the duty is the command's magnitude, not four times it.
  EXPECT_EQ(platform.motorSlot(2).duty, 50U);
  // The simulator's target for a velocity command is velocity * ticksToRad * 200, negated here by
  // the inversion.
  EXPECT_FLOAT_EQ(platform.sim()->portTargetOmega[2],
                  -50 * platform.sim()->motorMap.ticksToRad * 200);
  // No overflow trap, and the reversal holds even where the exact negation does not exist.
  inverted.setVelocity(std::numeric_limits<int>::min());
  EXPECT_EQ(platform.motorSlot(2).dir, MotorDir::FORWARD);
  EXPECT_EQ(platform.motorSlot(2).duty, 2147483647U);
  inverted.setVelocity(std::numeric_limits<int>::max());
  EXPECT_EQ(platform.motorSlot(2).dir, MotorDir::BACKWARD);
  EXPECT_EQ(platform.motorSlot(2).duty, 2147483647U);
}

TEST_F(MockMotorTest, ReadingsPassThroughUnchangedWhenInverted) {
  Motor motor(2, true, {});
  platform.setMotor(2, MotorDir::FORWARD, 150);  // speed 0.375: back-EMF near 4.5
  platform.update();
  EXPECT_EQ(motor.getBemf(), 4);                 // truncated toward zero
  EXPECT_EQ(motor.getPosition(), platform.getMotorPosition(2));
  platform.setMotor(2, MotorDir::BACKWARD, 150);
  platform.update();
  EXPECT_EQ(motor.getBemf(), -4);
  EXPECT_TRUE(motor.isDone());
  motor.moveToPosition(100, 100);
  motor.moveRelative(100, 100);
  motor.resetPositionCounter();
  // The move commands and the counter reset left the position unchanged.
  EXPECT_EQ(motor.getPosition(), platform.getMotorPosition(2));
}

TEST_F(MockMotorTest, PortFourIsAcceptedButInert) {
  {
    Motor motor(4, false, {});
    EXPECT_EQ(count(kMockUnit, "Mock Motor ctor port=4 inverted=false"), 1U);
    // Port 4 is registered like any other, and the registration is released when the motor leaves
    // scope.
    EXPECT_TRUE(registered(4));
    motor.setSpeed(100);
    motor.setVelocity(100);
    EXPECT_EQ(motor.getPosition(), 0);
    EXPECT_EQ(motor.getBemf(), 0);
    for (std::uint8_t port = 0; port < 4; ++port)
      EXPECT_EQ(platform.motorSlot(port).dir, MotorDir::OFF) << int(port);
  }
  EXPECT_FALSE(registered(4));
}

TEST_F(MockMotorTest, BrakeAndOffDifferOnlyInTheLog) {
  Motor motor(3, false, {});
  for (const bool useBrake : {true, false}) {
    motor.setSpeed(60);
    useBrake ? motor.brake() : motor.off();
    EXPECT_EQ(platform.motorSlot(3).dir, MotorDir::OFF);
    EXPECT_EQ(platform.motorSlot(3).duty, 0U);
  }
  EXPECT_EQ(count(kMockUnit, "Mock Motor port=3 brake"), 1U);
  EXPECT_EQ(count(kMockUnit, "Mock Motor port=3 off"), 1U);
}

// `message` and `invalidArgument` together name the expected exception: invalid_argument for
// calibration, out_of_range for the port.
struct BadConstruction {
  double ticksToRad;
  double alpha;
  int port;
  std::string message;  // empty: construction succeeds
  bool invalidArgument;
};

class CalibrationChecksTest : public MockMotorTest,
                              public ::testing::WithParamInterface<BadConstruction> {};

TEST_P(CalibrationChecksTest, ReportTheFirstFailingCheck) {
  const BadConstruction& c = GetParam();
  // Other tests' motors may have left the port registered, so the check compares with the earlier
  // state rather than with false.
  const bool wasRegistered = registered(c.port);
  std::optional<Motor> motor;
  try {
    // Aggregate order: ticks_to_rad, then vel_lpf_alpha.
    motor.emplace(c.port, false, MotorCalibration{c.ticksToRad, c.alpha});
    EXPECT_TRUE(c.message.empty()) << "expected " << c.message;
  } catch (const std::invalid_argument& e) {
    EXPECT_TRUE(c.invalidArgument);
    EXPECT_EQ(e.what(), c.message);
  } catch (const std::out_of_range& e) {
    EXPECT_FALSE(c.invalidArgument);
    EXPECT_EQ(e.what(), c.message);
  }
  // A failed construction must leave the registry as it found it and log nothing.
  if (!c.message.empty()) {
    EXPECT_EQ(registered(c.port), wasRegistered) << "a failed construction registered its port";
    EXPECT_TRUE(logged().empty());
  }
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
const std::string kTicksNaN = "MotorCalibration.ticks_to_rad must be finite, got nan";
const std::string kTicksInf = "MotorCalibration.ticks_to_rad must be finite, got inf";
const std::string kAlphaNaN = "MotorCalibration.vel_lpf_alpha must be finite, got nan";
const std::string kTicks = "MotorCalibration: ticks_to_rad must be > 0";
const std::string kAlpha = "MotorCalibration: vel_lpf_alpha must be in [0, 1]";
const std::string kPort = "Port number out of range";

// The cases show that finite beats range within ticks (NaN, NaN reports the ticks NaN error) and
// that 1e300 is accepted as finite and positive. Alpha's bounds 0 and 1 are inclusive, and a bad
// alpha on port 9 reports alpha, not the port.
INSTANTIATE_TEST_SUITE_P(
    MockMotorTest, CalibrationChecksTest,
    ::testing::Values(
        BadConstruction{0.0, 0.5, 7, kTicks, true},  // calibration before port
        BadConstruction{-1.0, 0.5, 1, kTicks, true},
        BadConstruction{kNaN, kNaN, 1, kTicksNaN, true},
        BadConstruction{kInf, 0.5, 7, kTicksInf, true},
        BadConstruction{-kInf, 0.5, 1, "MotorCalibration.ticks_to_rad must be finite, got -inf",
                        true},
        BadConstruction{0.0, kNaN, 1, kTicks, true},  // field order: ticks before alpha
        BadConstruction{0.01, kNaN, 1, kAlphaNaN, true},
        BadConstruction{0.01, kInf, 1, "MotorCalibration.vel_lpf_alpha must be finite, got inf",
                        true},
        BadConstruction{0.01, 1.5, 9, kAlpha, true}, BadConstruction{1e300, 0.5, 1, "", false},
        BadConstruction{0.01, -0.1, 1, kAlpha, true}, BadConstruction{0.01, 0.5, -1, kPort, false},
        BadConstruction{0.01, 0.5, 5, kPort, false}, BadConstruction{0.01, 0.0, 1, "", false},
        BadConstruction{0.01, 1.0, 1, "", false}));

TEST_F(MockMotorTest, SetCalibrationChecksThenStoresAndLogs) {
  Motor motor(1, false, {0.01, 0.5});
  struct Case {
    MotorCalibration calibration;
    // The reference binds to the constants above, which outlive the loop.
    const std::string& message;
  };
  // Both wrong: the ticks check comes first, as in the constructor.
  for (const Case& c :
       {Case{{0.0, 2.0}, kTicks}, Case{{0.5, 2.0}, kAlpha}, Case{{kInf, 0.5}, kTicksInf},
        Case{{kNaN, 2.0}, kTicksNaN}, Case{{0.5, kNaN}, kAlphaNaN}}) {
    try {
      motor.setCalibration(c.calibration);
      ADD_FAILURE() << "accepted, expected " << c.message;
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(e.what(), c.message);
    }
    // After every rejected case the stored calibration is still 0.01 and 0.5.
    EXPECT_EQ(motor.getCalibration().ticks_to_rad, 0.01);
    EXPECT_EQ(motor.getCalibration().vel_lpf_alpha, 0.5);
  }
  motor.setCalibration({0.25, 1.0});
  EXPECT_EQ(motor.getCalibration().ticks_to_rad, 0.25);
  EXPECT_EQ(count(kMockUnit, "Mock Motor port=1 setCalibration ticks_to_rad=0.25"), 1U);
  motor.setCalibration({0.1, 1.0});  // shortest form
  EXPECT_EQ(count(kMockUnit, "Mock Motor port=1 setCalibration ticks_to_rad=0.1"), 1U);
}

// A duplicate port warns once in the HAL code, but the second motor is still built with its own
// port and inversion.
TEST_F(MockMotorTest, DuplicatePortWarnsOnceAndTheFirstDestroyedFreesIt) {
  auto first = std::make_unique<Motor>(1, false, MotorCalibration{});
  auto second = std::make_unique<Motor>(1, true, MotorCalibration{});
  EXPECT_EQ(count(kHalUnit, "Motor port 1 is already in use!"), 1U);
  EXPECT_EQ(count(kMockUnit, "Mock Motor ctor port=1 inverted=true"), 1U);
  EXPECT_EQ(second->getPort(), 1);
  EXPECT_TRUE(second->isInverted());

  second->setSpeed(50);
  // The second motor's destruction wrote OFF to slot 1 and logged a brake, which shows destruction
  // brakes the port.
  second.reset();  // brakes and frees port 1, although `first` still uses it
  EXPECT_EQ(platform.motorSlot(1).dir, MotorDir::OFF);
  EXPECT_EQ(count(kMockUnit, "Mock Motor port=1 brake"), 1U);
  EXPECT_FALSE(registered(1));

  // Clearing the records makes the third motor's warning count start from zero.
  logging::clear_records();
  Motor third(1, false, {});
  EXPECT_EQ(count(kHalUnit, "Motor port 1 is already in use!"), 0U);
}

TEST_F(MockMotorTest, DisableAllSwitchesPortsZeroToThreeOff) {
  attachWorld();
  for (std::uint8_t port = 0; port < 4; ++port) platform.setMotor(port, MotorDir::FORWARD, 400);
  Motor::disableAll();
  for (std::uint8_t port = 0; port < 4; ++port) {
    EXPECT_EQ(platform.motorSlot(port).dir, MotorDir::OFF) << int(port);
    // disableAll also zeroes the simulator's target speed for each of ports 0 to 3.
    EXPECT_EQ(platform.sim()->portTargetOmega[port], 0.0F) << int(port);
  }
  Motor::enableAll();
  EXPECT_EQ(count(kMockUnit, "Mock Motor disableAll executed"), 1U);
  EXPECT_EQ(count(kMockUnit, "Mock Motor enableAll executed (no-op on mock)"), 1U);
}

TEST_F(MockMotorTest, NothingIsFormattedWhenInfoIsOff) {
  // With the level at warn, neither the constructor's nor brake's info line leaves a record.
  logging::set_level(logging::Level::warn);
  Motor motor(2, false, {});
  motor.brake();
  EXPECT_TRUE(logged().empty());
}

}  // namespace
}  // namespace libvorn::hal::motor
