// Refusing motor commands lasts for the rest of the process, so it has a test program of its own.
#include <cstdint>
#include <functional>
#include <string>

#include "MockPlatformFixture.hpp"
#include "libvorn/sim/SimWorld.hpp"

namespace platform::mock::core::testing {
namespace {

using libvorn::sim::SimWorld;

class MotorRefusalTest : public MockPlatformFixture {
 protected:
  MotorSlot slot(std::uint8_t port) const { return platform.motorSlot(port); }
  float simTarget(std::uint8_t port) {
    return platform.withSimLocked([port](SimWorld* w) { return w->portTargetOmega[port]; });
  }
};

TEST_F(MotorRefusalTest, OnlyOffCommandsLandAfterwards) {
  attachWorld();
  platform.setMotor(0, MotorDir::FORWARD, 400);
  platform.setMotorVelocity(1, -50);
  ASSERT_NE(simTarget(0), 0.0F);
  platform.refuseMotorCommands();

  // Off still lands, on a motor that was running and on one that was not.
  platform.setMotor(0, MotorDir::OFF, 0);
  platform.setMotor(1, MotorDir::OFF, 0);
  for (std::uint8_t port : {0, 1}) {
    EXPECT_EQ(slot(port).dir, MotorDir::OFF) << "port " << int(port);
    EXPECT_EQ(simTarget(port), 0.0F) << "port " << int(port);
  }

  struct Case {
    const char* name;
    std::function<void()> command;
  };
  const Case cases[] = {
      {"speed forward", [this] { platform.setMotor(0, MotorDir::FORWARD, 400); }},
      {"speed backward", [this] { platform.setMotor(1, MotorDir::BACKWARD, 4); }},
      {"forward with zero duty", [this] { platform.setMotor(0, MotorDir::FORWARD, 0); }},
      {"velocity forward", [this] { platform.setMotorVelocity(0, 50); }},
      {"velocity backward", [this] { platform.setMotorVelocity(1, -50); }},
      // A closed loop holding zero still powers the motor.
      {"velocity zero", [this] { platform.setMotorVelocity(0, 0); }},
  };
  for (const Case& c : cases) {
    c.command();
    for (std::uint8_t port : {0, 1}) {
      EXPECT_EQ(slot(port).dir, MotorDir::OFF) << c.name << ", port " << int(port);
      EXPECT_EQ(slot(port).duty, 0U) << c.name << ", port " << int(port);
      EXPECT_EQ(simTarget(port), 0.0F) << c.name << ", port " << int(port);
    }
  }
}

}  // namespace
}  // namespace platform::mock::core::testing
