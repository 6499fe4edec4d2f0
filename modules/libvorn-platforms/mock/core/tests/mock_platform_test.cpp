// Device state of the mock platform: defaults, limits, noise and the motor model.
#include <cmath>
#include <thread>

#include "MockPlatformFixture.hpp"
#include "libvorn/sim/SimWorld.hpp"

namespace platform::mock::core::testing {
namespace {

using libvorn::sim::SimWorld;
using PlatformStateTest = MockPlatformFixture;

// SetUp has just stored 512 on every analog port and the default IMU values, so each getter
// returns that value plus one noise draw. Twenty rounds give a stray draw twenty chances to fall
// outside the bound.
TEST_F(PlatformStateTest, DefaultsCarryNoise) {
  for (int i = 0; i < 20; ++i) {
    const auto analog = platform.getAnalog(0);
    // Only 511 or 512 pass: the noisy read may lose one count from the stored 512, but it is not
    // expected to gain one.
    EXPECT_TRUE(analog == 511 || analog == 512) << analog;
    EXPECT_NEAR(platform.getGyroX(), 0.0F, kNoiseBound);
    EXPECT_NEAR(platform.getGyroY(), 0.0F, kNoiseBound);
    EXPECT_NEAR(platform.getGyroZ(), 0.0F, kNoiseBound);
    EXPECT_NEAR(platform.getAccelX(), 0.0F, kNoiseBound);
    EXPECT_NEAR(platform.getAccelY(), 0.0F, kNoiseBound);
    EXPECT_NEAR(platform.getAccelZ(), 9.81F, kNoiseBound);
    EXPECT_NEAR(platform.getMagX(), 0.0F, kNoiseBound);
    EXPECT_NEAR(platform.getMagY(), 0.0F, kNoiseBound);
    EXPECT_NEAR(platform.getMagZ(), 1.0F, kNoiseBound);
  }
  // Each read draws its own sample.
  EXPECT_NE(platform.getAccelZ(), platform.getAccelZ());
  // SetUp never resets servos, so these are the platform's own defaults, and the case relies on no
  // other case writing servo 0.
  EXPECT_EQ(platform.servoSlot(0).position, 1500);
  EXPECT_EQ(platform.servoSlot(0).mode, ServoMode{1});
  EXPECT_TRUE(platform.init());
}

TEST_F(PlatformStateTest, StoredImuValuesComeBackWithNoise) {
  platform.setIMUValues(1, 2, 3, 4, 5, 6, 7, 8, 9);
  const float expected[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  const float read[] = {platform.getGyroX(),  platform.getGyroY(),  platform.getGyroZ(),
                        platform.getAccelX(), platform.getAccelY(), platform.getAccelZ(),
                        platform.getMagX(),   platform.getMagY(),   platform.getMagZ()};
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(read[i], expected[i], kNoiseBound) << "value " << i;
}

TEST_F(PlatformStateTest, AnalogIsClampedStoredAndNoisy) {
  // 5000 is stored clamped to 1023, which noise may lower to 1022. A stored 0 reads exactly 0, so
  // the noisy value is also held at the low end.
  platform.setAnalogValue(2, 5000);
  platform.setAnalogValue(3, 0);
  platform.setAnalogValue(6, 100);  // no such port
  for (int i = 0; i < 20; ++i) {
    const auto high = platform.getAnalog(2);
    EXPECT_TRUE(high == 1022 || high == 1023) << high;
    EXPECT_EQ(platform.getAnalog(3), 0);  // never below 0
  }
  EXPECT_EQ(platform.getAnalog(6), 0);
  EXPECT_EQ(platform.getAnalog(255), 0);
}

TEST_F(PlatformStateTest, DigitalBitsAndLimits) {
  platform.setDigitalValue(0, true);
  platform.setDigitalValue(15, true);
  // Bits run from 0 to 15. Bit 16 is neither stored nor read back, and 0x8001 below is bit 15 plus
  // bit 0.
  platform.setDigitalValue(16, true);  // ignored
  EXPECT_TRUE(platform.getDigital(0));
  EXPECT_FALSE(platform.getDigital(1));
  EXPECT_TRUE(platform.getDigital(15));
  EXPECT_FALSE(platform.getDigital(16));
  EXPECT_EQ(platform.getDigitalRaw(), 0x8001);
  platform.setDigitalValue(0, false);
  EXPECT_EQ(platform.getDigitalRaw(), 0x8000);
}

TEST_F(PlatformStateTest, ServoSlotsAndLimits) {
  platform.setServo(3, ServoMode{7}, 900);
  // Port 4 is past the servo slots, so the write is dropped and servoSlot(4) comes back zeroed.
  platform.setServo(4, ServoMode{7}, 900);  // ignored
  EXPECT_EQ(platform.servoSlot(3).mode, ServoMode{7});
  EXPECT_EQ(platform.servoSlot(3).position, 900);
  EXPECT_EQ(platform.servoSlot(4).position, 0);
}

TEST_F(PlatformStateTest, SignedPercent) {
  struct Case {
    MotorDir dir;
    std::uint32_t duty;
    int percent;
  };
  // The cases fit percent = duty / 4, truncated toward zero and capped at 100. So 401 gives 100, 7
  // gives 1, BACKWARD 3 gives 0 rather than -1, and BACKWARD 200 gives -50. OFF and an undefined
  // direction give 0 whatever the duty.
  for (const Case& c : {Case{MotorDir::FORWARD, 400, 100}, Case{MotorDir::FORWARD, 401, 100},
                        Case{MotorDir::FORWARD, 7, 1}, Case{MotorDir::BACKWARD, 3, 0},
                        Case{MotorDir::BACKWARD, 200, -50}, Case{MotorDir::OFF, 400, 0},
                        Case{static_cast<MotorDir>(9), 400, 0}}) {
    EXPECT_EQ(platform.motorCommandToSignedPercent(c.dir, c.duty), c.percent)
        << "dir " << int(c.dir) << " duty " << c.duty;
  }
}

TEST_F(PlatformStateTest, MotorCommandsFillSlotsAndPortFourIsDropped) {
  platform.setMotor(2, MotorDir::FORWARD, 300);
  platform.setMotorVelocity(1, -50);
  EXPECT_EQ(platform.motorSlot(2).dir, MotorDir::FORWARD);
  EXPECT_EQ(platform.motorSlot(2).duty, 300U);
  EXPECT_EQ(platform.motorSlot(1).dir, MotorDir::BACKWARD);
  EXPECT_EQ(platform.motorSlot(1).duty, 50U);
  platform.setMotorVelocity(1, 0);
  EXPECT_EQ(platform.motorSlot(1).dir, MotorDir::OFF);
  // The magnitude of INT_MIN, 2147483648, does not fit an int, yet the duty holds it exactly.
  platform.setMotorVelocity(1, std::numeric_limits<int>::min());
  EXPECT_EQ(platform.motorSlot(1).duty, 2147483648U);
  // Port 1 is set back to OFF, so that when update() runs, only port 2 is left running, and the
  // check below leaves port 2 out.
  platform.setMotorVelocity(1, 0);

  // Both commands to port 4 are dropped. After update(), port 4 reports position 0 and back-EMF
  // exactly 0.
  platform.setMotor(4, MotorDir::FORWARD, 400);
  platform.setMotorVelocity(4, 10);
  platform.update();
  for (std::uint8_t port : {0, 1, 3}) EXPECT_EQ(platform.motorSlot(port).dir, MotorDir::OFF);
  EXPECT_EQ(platform.getMotorPosition(4), 0);
  EXPECT_EQ(platform.getBemf(4), 0.0F);
}

TEST_F(PlatformStateTest, MotorModelStepsWithoutSimulation) {
  platform.setMotor(0, MotorDir::FORWARD, 400);
  platform.setMotor(1, MotorDir::BACKWARD, 200);
  // Positions carry over between cases, because SetUp only turns motors off, so each step is
  // measured from where the motor starts.
  const float start0 = platform.motorSlot(0).position;
  const float start1 = platform.motorSlot(1).position;
  for (int step = 1; step <= 3; ++step) {
    ASSERT_TRUE(platform.update());
    // Each update moves a motor by 0.1 × duty / 400 with its sign: +0.1 at FORWARD 400 and -0.05
    // at BACKWARD 200. Back-EMF is 12 at full power and -6 at half, plus noise.
    EXPECT_NEAR(platform.motorSlot(0).position - start0, 0.1F * step, 1e-5F);
    EXPECT_NEAR(platform.motorSlot(1).position - start1, -0.05F * step, 1e-5F);
    EXPECT_NEAR(platform.getBemf(0), 12.0F, kNoiseBound);
    EXPECT_NEAR(platform.getBemf(1), -6.0F, kNoiseBound);
  }
  // Off: the position holds, the back-EMF drops to exactly 0.
  platform.setMotor(0, MotorDir::OFF, 400);
  const float held = platform.motorSlot(0).position;
  platform.update();
  EXPECT_EQ(platform.motorSlot(0).position, held);
  EXPECT_EQ(platform.getBemf(0), 0.0F);
}

TEST_F(PlatformStateTest, PositionRoundsHalvesAwayFromZero) {
  // Port 3 is left alone by the other cases; 0.1 * 25 is exactly 2.5 in single precision.
  ASSERT_EQ(platform.motorSlot(3).position, 0.0F);
  // Duty 10000 is 25 × 400, and the position model is not capped at 100 %, so one update adds 0.1
  // × 25 = 2.5.
  platform.setMotor(3, MotorDir::FORWARD, 10000);
  platform.update();
  ASSERT_EQ(platform.motorSlot(3).position, 2.5F);
  EXPECT_EQ(platform.getMotorPosition(3), 3);
  // BACKWARD 20000 subtracts 0.1 × 50 = 5, which lands on -2.5 and rounds to -3.
  platform.setMotor(3, MotorDir::BACKWARD, 20000);
  platform.update();
  ASSERT_EQ(platform.motorSlot(3).position, -2.5F);
  EXPECT_EQ(platform.getMotorPosition(3), -3);
  // This last step of +2.5 brings port 3 back to 0, so the opening assertion holds again if the
  // case is rerun in the same process.
  platform.setMotor(3, MotorDir::FORWARD, 10000);
  platform.update();
}

TEST_F(PlatformStateTest, AgeCountsMicroseconds) {
  const auto before = platform.getLastUpdateUs();
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const auto after = platform.getLastUpdateUs();
  // The count grows even while nothing is called. The upper bound of 5 000 000 would fail for
  // nanoseconds, where 5 ms alone reaches it.
  EXPECT_GE(after - before, 5000U);
  EXPECT_LT(after - before, 5'000'000U);
}

TEST_F(PlatformStateTest, WorldTakesOverMotorsGyroAndSensorPorts) {
  attachWorld();
  platform.setMotor(0, MotorDir::FORWARD, 200);  // 50 % of 30 rad/s
  platform.setMotorVelocity(1, -50);
  platform.withSimLocked([](SimWorld* world) {
    ASSERT_NE(world, nullptr);
    EXPECT_FLOAT_EQ(world->portTargetOmega[0], 15.0F);
    // A velocity command goes through the world's ticksToRad rather than through a percent of the
    // maximum wheel speed.
    EXPECT_FLOAT_EQ(world->portTargetOmega[1], -50 * world->motorMap.ticksToRad * 200.0F);
  });
  // After one 0.1 s step, position and back-EMF are the world's values unchanged, with no noise,
  // while gyro z is the world's yaw rate plus noise. The unequal wheel commands make that yaw rate
  // exceed 1.
  platform.tickSim(0.1F);
  // sim() returns the raw world pointer without taking simMutex.
  SimWorld* world = platform.sim();
  EXPECT_EQ(platform.getMotorPosition(0), world->motorPositionTicks(0));
  EXPECT_NE(platform.getMotorPosition(0), 0);
  EXPECT_EQ(platform.getBemf(1), static_cast<float>(world->motorBemf(1)));
  EXPECT_NEAR(platform.getGyroZ(), world->yawRate, kNoiseBound);
  EXPECT_GT(std::abs(world->yawRate), 1.0F);

  // A sensor's reading is returned unchanged; other ports keep the stored, noisy value.
  platform.withSimLocked([](SimWorld* w) { w->attachLineSensor(2, 0, 0, "line"); });
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(platform.getAnalog(2), 1023);
    const auto other = platform.getAnalog(1);
    EXPECT_TRUE(other == 511 || other == 512) << other;
  }
  // A sensor attached past the analog ports is never consulted, so the read stays 0.
  platform.withSimLocked([](SimWorld* w) { w->attachLineSensor(6, 0, 0, "never asked"); });
  EXPECT_EQ(platform.getAnalog(6), 0);
}

}  // namespace
}  // namespace platform::mock::core::testing
