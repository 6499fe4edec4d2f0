// The mock IMU: noisy platform values, the one-instance flag and null output pointers.
#include <array>
#include <optional>
#include <stdexcept>
#include <string>

#include "../../core/tests/MockPlatformFixture.hpp"
#include "libvorn/mock/MPU9250.hpp"

namespace libvorn::hal::imu {
namespace {

using platform::mock::core::testing::kNoiseBound;
using platform::mock::core::testing::MockPlatformFixture;

// The source path that log records carry for messages from the mock IMU. warnings() and
// CalibrateOnlyLogs compare against it.
constexpr const char* kUnit = "modules/libvorn-platforms/mock/imu/src/MPU9250";

class MockImuTest : public MockPlatformFixture {
 protected:
  // The flag is a static that outlives each test. Clearing it after the fixture's own setup makes
  // each test's first IMU the one that initialises the platform.
  void SetUp() override {
    MockPlatformFixture::SetUp();
    IMU::imuInstanceCreated = false;
  }

  // Counts only the duplicate-IMU warning from the mock IMU source, so no other record changes the
  // result.
  std::size_t warnings() {
    std::size_t n = 0;
    for (const auto& [file, message] : logged())
      n += (file == kUnit && message == "IMU is already initialized!");
    return n;
  }
};

TEST_F(MockImuTest, ReadsThePlatformValuesWithNoise) {
  IMU imu;
  std::array<float, 3> accel{}, gyro{}, mag{};
  imu.read(accel.data(), gyro.data(), mag.data());
  const std::array<float, 9> got{accel[0], accel[1], accel[2], gyro[0], gyro[1],
                                 gyro[2],  mag[0],   mag[1],   mag[2]};
  // The platform's values before any setter: 9.81 on accelerometer z, a zero gyro, and 1 on
  // magnetometer z.
  const std::array<float, 9> expected{0, 0, 9.81F, 0, 0, 0, 0, 0, 1};
  for (std::size_t i = 0; i < 9; ++i) EXPECT_NEAR(got[i], expected[i], kNoiseBound) << i;
  std::array<float, 3> again{};
  imu.read(again.data(), gyro.data(), mag.data());
  // Exact equality of all three axes would mean that the second read drew no new noise.
  EXPECT_NE(again, accel);

  // The setter takes gyro, then accelerometer, then magnetometer, three values each.
  platform.setIMUValues(0.5F, -0.25F, 2.0F, 0, 0, 9.81F, 0, 0, 1);
  std::array<float, 3> rate{};
  imu.getAngularVelocity(rate.data());
  EXPECT_NEAR(rate[0], 0.5F, kNoiseBound);
  EXPECT_NEAR(rate[1], -0.25F, kNoiseBound);
  EXPECT_NEAR(rate[2], 2.0F, kNoiseBound);

  // The 9s prove that both getters write zeros rather than leave the buffer as it was.
  std::array<float, 3> zeros{9, 9, 9};
  imu.getLinearAcceleration(zeros.data());
  EXPECT_EQ(zeros, (std::array<float, 3>{0, 0, 0}));
  zeros = {9, 9, 9};
  imu.getIntegratedVelocity(zeros.data());
  EXPECT_EQ(zeros, (std::array<float, 3>{0, 0, 0}));
  imu.resetIntegratedVelocity();
  EXPECT_EQ(imu.getHeading(), 0.0F);
  EXPECT_TRUE(imu.waitForReady(0));
  EXPECT_TRUE(imu.waitForReady(-5));
  EXPECT_EQ(imu.turnAxis.mode, TurnAxisMode::world_z);
  EXPECT_EQ(imu.turnAxis.sign, 1.0F);
}

TEST_F(MockImuTest, GyroZIsTheSimulatedYawRateAndReadingAdvancesTheWorld) {
  // With the world attached, gyro z follows the simulated yaw rate. Driving only motor 1 turns the
  // robot, and requiring more than 1 keeps that rate clear of the noise bound.
  attachWorld();
  platform.setMotor(1, platform::mock::core::MotorDir::FORWARD, 400);
  platform.tickSim(0.1F);
  const float yaw = platform.simYawRate();
  ASSERT_GT(yaw, 1.0F);
  IMU imu;
  std::array<float, 3> rate{};
  imu.getAngularVelocity(rate.data());
  EXPECT_NEAR(rate[2], yaw, kNoiseBound);

  double now = 0.0;
  // A controlled clock plus auto-tick means that moving `now` forward by 0.02 s lets the next
  // platform read step the simulation, so imu.read itself moves the pose.
  platform.setClockSource([&now] { return now; });
  platform.setAutoTickEnabled(true);
  const float x = platform.simPose().x;
  now = 0.02;
  std::array<float, 3> a{}, g{}, m{};
  imu.read(a.data(), g.data(), m.data());
  EXPECT_NE(platform.simPose().x, x);
}

TEST_F(MockImuTest, OnlyTheFirstLiveImuInitialisesThePlatform) {
  // The optional objects allow the second IMU to be destroyed while the first is still alive.
  std::optional<IMU> first(std::in_place);
  EXPECT_TRUE(IMU::imuInstanceCreated);
  EXPECT_EQ(warnings(), 0U);
  std::optional<IMU> second(std::in_place);
  EXPECT_EQ(warnings(), 1U);
  second.reset();  // clears the flag although `first` lives on
  EXPECT_FALSE(IMU::imuInstanceCreated);
  IMU third;
  EXPECT_EQ(warnings(), 1U);
  EXPECT_TRUE(IMU::imuInstanceCreated);
}

TEST_F(MockImuTest, NullOutputPointersThrowAndWriteNothing) {
  IMU imu;
  const std::array<float, 3> sentinel{7, 7, 7};
  std::array<float, 3> a = sentinel, b = sentinel;
  const char* const readMessage = "IMU read failed! One or more output pointers are null.";
  // The swap moves the null into position nullAt: 0 gives {null, b, a}, 1 gives {a, null, b}, and
  // 2 swaps with itself, leaving {a, b, null}.
  for (int nullAt = 0; nullAt < 3; ++nullAt) {
    float* args[3] = {a.data(), b.data(), nullptr};
    std::swap(args[nullAt], args[2]);
    try {
      imu.read(args[0], args[1], args[2]);
      ADD_FAILURE() << "null at " << nullAt << " accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), readMessage);
    }
    // Both non-null buffers still hold 7s in every case, so the check runs before any write.
    EXPECT_EQ(a, sentinel);
    EXPECT_EQ(b, sentinel);
  }
  struct Case {
    // A member-function pointer lets one loop cover all three single-output getters with their own
    // messages.
    void (IMU::*op)(float*);
    const char* message;
  };
  for (const Case& c :
       {Case{&IMU::getAngularVelocity, "IMU getAngularVelocity failed! Output pointer is null."},
        Case{&IMU::getLinearAcceleration,
             "IMU getLinearAcceleration failed! Output pointer is null."},
        Case{&IMU::getIntegratedVelocity,
             "IMU getIntegratedVelocity failed! Output pointer is null."}}) {
    try {
      (imu.*c.op)(nullptr);
      ADD_FAILURE() << c.message;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST_F(MockImuTest, CalibrateOnlyLogs) {
  IMU imu;
  imu.calibrate();
  const auto records = logged();
  // There is exactly one record in total, so constructing the first IMU logs nothing and
  // calibration only logs.
  ASSERT_EQ(records.size(), 1U);
  EXPECT_EQ(records[0].first, kUnit);
  EXPECT_EQ(records[0].second, "[IMU Mock] Calibration complete (simulated).");
}

// The interface's own getAngularVelocity reads all nine values and keeps the gyro.
struct RecordingImu : IIMU {
  // Counts calls to read, proving that the interface's default getAngularVelocity makes exactly
  // one.
  int reads = 0;
  void read(float* accel, float* gyro, float* mag) override {
    ++reads;
    for (int i = 0; i < 3; ++i) {
      accel[i] = 1.0F;
      // Distinct gyro values per axis (2, 3, 4) make the copy's axis order visible.
      gyro[i] = 2.0F + static_cast<float>(i);
      mag[i] = 3.0F;
    }
  }
  void calibrate() override {}
  float getHeading() override { return 0.0F; }
  void getLinearAcceleration(float*) override {}
  void getIntegratedVelocity(float*) override {}
  void resetIntegratedVelocity() override {}
  bool waitForReady(int) override { return true; }
};

TEST(ImuInterfaceTest, DefaultAngularVelocityCopiesTheGyroOfOneRead) {
  RecordingImu imu;
  std::array<float, 3> out{};
  imu.getAngularVelocity(out.data());
  EXPECT_EQ(imu.reads, 1);
  EXPECT_EQ(out, (std::array<float, 3>{2, 3, 4}));
  EXPECT_EQ(imu.turnAxis.mode, TurnAxisMode::world_z);
  EXPECT_EQ(imu.turnAxis.sign, 1.0F);
  // Pins the enum's numeric value and the config's size, so a change to either fails here.
  EXPECT_EQ(static_cast<int>(TurnAxisMode::body_z), 3);
  EXPECT_EQ(sizeof(TurnAxisConfig), 8U);
}

}  // namespace
}  // namespace libvorn::hal::imu
