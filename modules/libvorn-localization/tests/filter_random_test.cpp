// The filter's generator and its two draws.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <deque>
#include <random>
#include <stdexcept>
#include <vector>

#include "FilterRandom.hpp"
#include "libvorn/geometry/PlainReference.hpp"

using libvorn::localization::drawUnitNormals;
using libvorn::localization::kNormalBlock;
using libvorn::localization::NormalGenerator;
using libvorn::localization::uniformDouble;
using libvorn::geometry::testing::sameBits;

namespace {

// Hands out fixed 32-bit words, to pin the draws to exact inputs.
struct ScriptedWords {
  std::deque<std::uint32_t> words;
  std::uint32_t operator()() {
    if (words.empty()) throw std::logic_error("the script has run out of words");
    const std::uint32_t w = words.front();
    words.pop_front();
    return w;
  }
};

// MT19937 written out from its definition, to check the library generator and its seeding.
class ReferenceMt19937 {
 public:
  explicit ReferenceMt19937(std::uint32_t seed) {
    state[0] = seed;
    for (std::uint32_t i = 1; i < 624; ++i)
      state[i] = 1812433253U * (state[i - 1] ^ (state[i - 1] >> 30)) + i;
  }
  std::uint32_t operator()() {
    if (index == 624) twist();
    std::uint32_t y = state[index++];
    y ^= y >> 11;
    y ^= (y << 7) & 0x9d2c5680U;
    y ^= (y << 15) & 0xefc60000U;
    return y ^ (y >> 18);
  }

 private:
  void twist() {
    for (int i = 0; i < 624; ++i) {
      const std::uint32_t y = (state[i] & 0x80000000U) | (state[(i + 1) % 624] & 0x7fffffffU);
      state[i] = state[(i + 397) % 624] ^ (y >> 1) ^ ((y & 1U) ? 0x9908b0dfU : 0U);
    }
    index = 0;
  }
  std::array<std::uint32_t, 624> state{};
  int index = 624;
};

}  // namespace

TEST(FilterRandomTest, Mt19937MatchesTheReferenceOutputs) {
  std::mt19937 standardSeed(5489U);
  const std::uint32_t first[] = {3499211612U, 581869302U, 3890346734U, 3586334585U, 545404204U};
  for (std::uint32_t expected : first) EXPECT_EQ(standardSeed(), expected);
  std::mt19937 tenThousandth(5489U);
  tenThousandth.discard(9999);
  EXPECT_EQ(tenThousandth(), 4123659995U);

  for (std::uint32_t seed : {0U, 1U, 0x5eed1234U, 0xffffffffU}) {
    std::mt19937 library(seed);
    ReferenceMt19937 reference(seed);
    for (int i = 0; i < 2000; ++i)
      ASSERT_EQ(library(), reference()) << "seed " << seed << " output " << i;
  }
}

TEST(FilterRandomTest, UniformCombinesTwoWordsLowFirst) {
  struct Case {
    std::uint32_t a, b;
    double expected;
  };
  const Case cases[] = {
      {0U, 0U, 0.0},
      {0U, 0x80000000U, 0.5},
      {1U, 0U, 0x1p-64},
      {0U, 1U, 0x1p-32},
      {0xffffffffU, 0xffffffffU, 0.9999999999999999},  // rounds to 1, which is excluded
  };
  for (const Case& c : cases) {
    ScriptedWords words{{c.a, c.b}};
    EXPECT_EQ(uniformDouble(words), c.expected) << c.a << ", " << c.b;
  }
  std::mt19937 rng(7U);
  for (int i = 0; i < 10000; ++i) {
    const double u = uniformDouble(rng);
    ASSERT_GE(u, 0.0);
    ASSERT_LT(u, 1.0);
  }
}

TEST(FilterRandomTest, PolarMethodRejectsThenKeepsTheSpare) {
  // u pairs (max, max) give r near 2 and (0.5, 0.5) give r = 0: both refused.
  // (0.75, 0.25) gives x = 0.5, y = -0.5, r = 0.5.
  ScriptedWords words{{0xffffffffU, 0xffffffffU, 0xffffffffU, 0xffffffffU, 0U, 0x80000000U, 0U,
                       0x80000000U, 0U, 0xc0000000U, 0U, 0x40000000U}};
  NormalGenerator normal;
  const double f = std::sqrt(-2.0 * std::log(0.5) / 0.5);
  EXPECT_EQ(normal(words, 2.0), -0.5 * f * 2.0);
  EXPECT_TRUE(words.words.empty());
  // The spare draws nothing (an empty script would fail) and takes its own call's sigma.
  EXPECT_EQ(normal(words, 3.0), 0.5 * f * 3.0);
}

TEST(FilterRandomTest, NormalDeviatesHaveTheRequestedSpread) {
  std::mt19937 rng(0x5eed1234U);
  NormalGenerator normal;
  const int n = 40000;
  double sum = 0.0, sumSq = 0.0;
  for (int i = 0; i < n; ++i) {
    const double v = normal(rng, 0.25);
    sum += v;
    sumSq += v * v;
  }
  const double mean = sum / n;
  EXPECT_NEAR(mean, 0.0, 0.01);
  EXPECT_NEAR(std::sqrt(sumSq / n - mean * mean), 0.25, 0.005);
}

// Blocks of batched draws against one generator per axis over a whole operation: the same
// deviates bit for bit, and the stream left at the same place.
TEST(FilterRandomTest, BatchedNormalsMatchOneGeneratorPerAxis) {
  for (std::size_t axes = 1; axes <= 3; ++axes) {
    for (std::size_t particles :
         {std::size_t{1}, std::size_t{2}, std::size_t{7}, kNormalBlock, std::size_t{301}}) {
      SCOPED_TRACE(testing::Message() << axes << " axes, " << particles << " particles");
      std::mt19937 plainRng(77U), batchedRng(77U);
      std::vector<NormalGenerator> generators(axes);
      double draws[kNormalBlock * 3];
      for (std::size_t base = 0; base < particles; base += kNormalBlock) {
        const std::size_t count = std::min(kNormalBlock, particles - base);
        drawUnitNormals(batchedRng, axes, count, draws);
        for (std::size_t i = 0; i < count * axes; ++i) {
          const double plain = generators[i % axes](plainRng, 1.0);
          ASSERT_TRUE(sameBits(draws[i], plain)) << "draw " << base * axes + i;
        }
      }
      EXPECT_EQ(batchedRng(), plainRng());
    }
  }
}
