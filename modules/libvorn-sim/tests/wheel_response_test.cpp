#include "WheelResponse.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace libvorn::sim {
namespace {

SimMotorMap motorModel(float timeConstantS, float viscous, float coulomb) {
  SimMotorMap m;
  m.motorTimeConstantS = timeConstantS;
  m.viscousFriction = viscous;
  m.coulombFriction = coulomb;
  return m;
}

// A time constant this long gives no drive at all within a tick: friction alone.
constexpr float kNoDrive = 1e6F;
const float kGain = (1.0F - std::exp(-0.1F)) / 0.01F;  // default model, 10 ms ticks

// One wheel under one command for a number of 10 ms ticks.
struct WheelCase {
  const char* name;
  SimMotorMap motors;
  float omega;
  float target;
  int ticks;
  float expected;
  float tolerance;
};

class WheelResponseTest : public testing::TestWithParam<WheelCase> {};

TEST_P(WheelResponseTest, SpeedAfterTheTicks) {
  const WheelCase& c = GetParam();
  const WheelResponse response(c.motors, 0.01F);
  float omega = c.omega;
  float mirrored = -c.omega;
  for (int i = 0; i < c.ticks; ++i) {
    omega = response.nextOmega(omega, c.target);
    mirrored = response.nextOmega(mirrored, -c.target);
    // A coasting wheel slows down and stops; it never turns back.
    if (c.target == 0.0F) {
      ASSERT_GE(omega * c.omega, 0.0F) << "tick " << i;
    }
  }
  EXPECT_NEAR(omega, c.expected, c.tolerance);
  EXPECT_EQ(mirrored, -omega) << "the model has no preferred direction";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WheelResponseTest,
    testing::Values(
        // Without friction, the exact discrete first-order response from any speed.
        WheelCase{"ExactResponseTowardsAReversedTarget", motorModel(0.1F, 0, 0), 5, -10, 20,
                  -10.0F + 15.0F * std::exp(-2.0F), 1e-4F},
        // Not-a-number acts as the 0.0001 s floor: 10 ms later the wheel is at its target.
        WheelCase{"NotANumberTimeConstantActsAsFloor",
                  motorModel(std::numeric_limits<float>::quiet_NaN(), 0, 0), 0, 30, 1, 30, 1e-4F},
        // Coulomb friction takes the sign of the spin, not of the new target.
        WheelCase{"ReversalCommandBrakesAgainstTheSpin", motorModel(0.1F, 0, 20), 10, -30, 1,
                  10.0F + 0.01F * (-40.0F * kGain - 20.0F), 1e-4F},
        WheelCase{"ViscousDecay", motorModel(kNoDrive, 5, 0), 20, 0, 100,
                  20.0F * std::pow(0.95F, 100.0F), 1e-3F},
        WheelCase{"CoulombDecayIsLinear", motorModel(kNoDrive, 0, 50), 2, 0, 3, 0.5F, 1e-5F},
        WheelCase{"CoulombDecayEndsAtRest", motorModel(kNoDrive, 0, 50), 2, 0, 5, 0, 0},
        // Only a coasting wheel is stopped at the sign change; a small reverse command carries
        // it through.
        WheelCase{"ReverseCommandCarriesThroughZero", motorModel(0.1F, 0, 500), 2, -0.5F, 1,
                  2.0F + 0.01F * (-2.5F * kGain - 500.0F), 1e-4F}),
    [](const testing::TestParamInfo<WheelCase>& caseInfo) { return caseInfo.param.name; });

}  // namespace
}  // namespace libvorn::sim
