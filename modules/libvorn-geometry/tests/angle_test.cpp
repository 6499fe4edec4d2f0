// The two angle wraps: the half-open one against its fmod definition, the closed one against
// its turn-at-a-time loop.
#include "libvorn/geometry/Angle.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "libvorn/geometry/PlainReference.hpp"

namespace {

using libvorn::geometry::kPi;
using libvorn::geometry::wrapAngleClosed;
using libvorn::geometry::wrapAngleHalfOpen;
using libvorn::geometry::testing::sameBits;
namespace plain = libvorn::geometry::testing::plain;

// Compared bit for bit, so a result of -0 where +0 is expected fails, and so does a differently
// patterned NaN; the inputs cover exact multiples of pi, the doubles one step either side of ±pi,
// values beyond a turn that take the fmod branch, and the non-finite values.
TEST(WrapAngleHalfOpenTest, MatchesThePlainFmodForm) {
  std::vector<double> inputs = {0.0,
                                -0.0,
                                kPi,
                                -kPi,
                                3.0 * kPi,
                                -3.0 * kPi,
                                2.0 * kPi,
                                -2.0 * kPi,
                                6.2,
                                -6.2,
                                1e9,
                                -1e9,
                                std::nextafter(kPi, 0.0),
                                std::nextafter(-kPi, 0.0),
                                std::nextafter(kPi, 4.0),
                                std::nextafter(-kPi, -4.0),
                                INFINITY,
                                -INFINITY,
                                NAN};
  // The fixed seed keeps the random inputs the same on every run; odd i draws from ±40 (several
  // turns, so fmod runs), even i from ±7, which straddles the bound where fmod is skipped.
  std::mt19937 rng(11U);
  std::uniform_real_distribution<double> wide(-40.0, 40.0), near(-7.0, 7.0);
  for (int i = 0; i < 200000; ++i) inputs.push_back(i % 2 ? wide(rng) : near(rng));
  for (double a : inputs) {
    ASSERT_TRUE(sameBits(wrapAngleHalfOpen(a), plain::wrapAngle(a))) << a;
    const float stored = static_cast<float>(a);  // headings reach it as float sums
    ASSERT_TRUE(sameBits(wrapAngleHalfOpen(stored), plain::wrapAngle(stored))) << stored;
  }
  EXPECT_NEAR(wrapAngleHalfOpen(6.2), 6.2 - 2.0 * kPi, 1e-12);
  // kPi + kPi is exactly 2 pi, which fails the shortcut test, so fmod yields 0 and the result is
  // -pi: +pi itself is outside the half-open range.
  EXPECT_EQ(wrapAngleHalfOpen(kPi), -kPi);
}

TEST(WrapAngleClosedTest, TurnsAreRemovedOneAtATime) {
  EXPECT_FLOAT_EQ(wrapAngleClosed(3.2F), 3.2F - 6.2831855F);
  EXPECT_FLOAT_EQ(wrapAngleClosed(-3.2F), -3.2F + 6.2831855F);
  // The closed range keeps float pi unchanged, since the loops only act on values strictly beyond
  // it.
  EXPECT_EQ(wrapAngleClosed(3.1415927F), 3.1415927F);
  EXPECT_EQ(wrapAngleClosed(-3.1415927F), -3.1415927F);
  // Three turns are removed (20 - 18.85 = 1.15), and each subtraction rounds, hence the tolerance.
  EXPECT_NEAR(wrapAngleClosed(20.0F), 20.0F - 3 * 6.2831855F, 1e-5F);
}

TEST(WrapAngleClosedTest, UpTo65536RadItIsThePlainLoop) {
  // 65536 is not above the limit, so it still takes the loop, and the match with the loop written
  // out here is exact.
  for (float a : {7.0F, -1000.5F, 12345.678F, 65536.0F, -65536.0F}) {
    float expected = a;
    while (expected > 3.1415927F) expected -= 6.2831855F;
    while (expected < -3.1415927F) expected += 6.2831855F;
    EXPECT_EQ(wrapAngleClosed(a), expected) << a;
  }
}

TEST(WrapAngleClosedTest, HugeAndNonFiniteAnglesFinish) {
  // A float this large no longer changes when a turn is taken away.
  const float reduced = wrapAngleClosed(1e30F);
  EXPECT_GE(reduced, -3.1415927F);
  EXPECT_LE(reduced, 3.1415927F);
  EXPECT_TRUE(std::isnan(wrapAngleClosed(std::numeric_limits<float>::infinity())));
  EXPECT_TRUE(std::isnan(wrapAngleClosed(-std::numeric_limits<float>::infinity())));
  EXPECT_TRUE(std::isnan(wrapAngleClosed(std::numeric_limits<float>::quiet_NaN())));
}

}  // namespace
