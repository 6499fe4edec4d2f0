#pragma once

// Puts the process-wide mock platform back into its starting state around each test, and
// collects log records, so the cases also pass when run together in one process.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/logging.hpp"
#include "libvorn/mock/MockPlatform.hpp"

namespace platform::mock::core::testing {

class MockPlatformFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    logging::set_echo(false);
    logging::set_level(logging::Level::info);
    platform.setClockSource({});  // first: a test's clock may refer to its own, gone, state
    platform.detachSim();
    platform.setAutoTickEnabled(false);
    platform.setAutoTickMaxStep(0.05F);
    for (std::uint8_t port = 0; port < MockPlatform::kMotorPorts; ++port)
      platform.setMotor(port, MotorDir::OFF, 0);
    for (std::uint8_t port = 0; port < MockPlatform::kAnalogPorts; ++port)
      platform.setAnalogValue(port, 512);
    for (std::uint8_t bit = 0; bit < MockPlatform::kDigitalBits; ++bit)
      platform.setDigitalValue(bit, false);
    const ImuValues defaults;
    platform.setIMUValues(defaults.gyroX, defaults.gyroY, defaults.gyroZ, defaults.accelX,
                          defaults.accelY, defaults.accelZ, defaults.magX, defaults.magY,
                          defaults.magZ);
    logging::clear_records();
  }

  void TearDown() override {
    platform.setClockSource({});
    platform.detachSim();
    logging::set_level(logging::Level::warn);
  }

  // (file, message) of every record since SetUp, oldest first.
  static std::vector<std::pair<std::string, std::string>> logged() {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& r : logging::records()) out.emplace_back(r.file, r.message);
    return out;
  }

  // A world on an empty table with the default robot and motor map, at `start`.
  void attachWorld(const libvorn::sim::Pose2D& start = {}) {
    platform.configureSim(libvorn::sim::RobotConfig{}, libvorn::sim::SimMotorMap{},
                          libvorn::map::WorldMap{}, start);
  }

  MockPlatform& platform = MockPlatform::instance();
};

// Platform noise has a standard deviation of 0.01; ten of them bound a single draw.
inline constexpr float kNoiseBound = 0.1F;

}  // namespace platform::mock::core::testing
