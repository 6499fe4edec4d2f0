/*
 * Tests KMeans::fit with exact results, bit for bit where signs and NaNs matter. A table of named
 * cases covers empty input, zero or negative counts, ties, NaN and summation order. A traced run
 * shows each refinement step, and a randomised run compares fit with plainFit, which always runs
 * every step, to show that stopping once settled changes nothing. Further tests cover the largest
 * count, signed zeros, reuse of one object and the result record's defaults.
 */
#include "libvorn/kmeans/KMeans.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

namespace libvorn::kmeans {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::int32_t kInt32Min = std::numeric_limits<std::int32_t>::min();

// One row of the table; `name` becomes the test's suffix (see the lambda below), so it must be
// unique and made only of letters, digits and underscores.
struct FitCase {
  const char* name;
  std::int32_t maxIterations;
  std::vector<double> data;
  double expected1;
  double expected2;
};

// Found by gtest through argument-dependent lookup, so a failing row prints its name instead of
// raw bytes.
void PrintTo(const FitCase& c, std::ostream* os) { *os << c.name; }

// Exact comparison: the summation order is part of the contract; NaN matches NaN.
::testing::AssertionResult sameDouble(double actual, double expected) {
  // A NaN expectation accepts any NaN; otherwise == is used, so 0.0 and -0.0 count as equal here
  // and the sign of a zero is tested separately.
  if (std::isnan(expected) ? std::isnan(actual) : actual == expected)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got " << actual << ", expected " << expected;
}

class FitTest : public ::testing::TestWithParam<FitCase> {};

TEST_P(FitTest, GivesOrderedCentres) {
  const FitCase& c = GetParam();
  const KMeansResult r = KMeans(c.maxIterations).fit(c.data);
  EXPECT_TRUE(sameDouble(r.centroid1, c.expected1)) << c.name << ": centroid1";
  EXPECT_TRUE(sameDouble(r.centroid2, c.expected2)) << c.name << ": centroid2";
}

// tie_goes_high, traced: lo 0, hi 2; for x = 1, |1 - 2| = 1 is not greater than |1 - 0| = 1, so it
// joins {1, 2}, giving 0 and 1.5. With hi 1.5 the clusters stay the same, so five steps give the
// same result.
INSTANTIATE_TEST_SUITE_P(
    KMeans, FitTest,
    ::testing::Values(
        FitCase{"empty", 10, {}, 0.0, 0.0}, FitCase{"empty_no_iterations", 0, {}, 0.0, 0.0},
        FitCase{"empty_negative_iterations", -3, {}, 0.0, 0.0},
        FitCase{"one_value", 10, {5.0}, 5.0, 5.0},
        FitCase{"all_equal", 10, {4.0, 4.0, 4.0}, 4.0, 4.0},
        FitCase{"no_iterations_gives_min_and_max", 0, {3.0, 1.0, 2.0}, 1.0, 3.0},
        FitCase{"negative_iterations_gives_min_and_max", -1, {3.0, 1.0, 2.0}, 1.0, 3.0},
        FitCase{"most_negative_iterations", kInt32Min, {3.0, 1.0, 2.0}, 1.0, 3.0},
        FitCase{"tie_goes_high", 1, {0.0, 1.0, 2.0}, 0.0, 1.5},
        FitCase{"tie_stays_high", 5, {0.0, 1.0, 2.0}, 0.0, 1.5},
        FitCase{"two_groups", 10, {1.0, 2.0, 10.0, 11.0}, 1.5, 10.5},
        FitCase{"two_groups_unsorted", 10, {11.0, 1.0, 10.0, 2.0}, 1.5, 10.5},
        FitCase{"negative_values", 10, {-11.0, -10.0, -2.0, -1.0}, -10.5, -1.5},
        // The NaN joins the high cluster first; from then on everything does.
        FitCase{"nan_poisons_high_centre", 10, {1.0, kNaN, 3.0}, 1.0, kNaN},
        FitCase{"nan_first_stays_both_centres", 10, {kNaN, 1.0, 3.0}, kNaN, kNaN},
        FitCase{"nan_without_iterations", 0, {1.0, kNaN, 3.0}, 1.0, 3.0},
        // Summed in data order from 0.0: ((0.1 + 0.2) + 0.3) / 3, not 0.6 / 3.
        FitCase{"sums_in_data_order", 1, {0.1, 0.2, 0.3, 100.0}, (0.1 + 0.2 + 0.3) / 3, 100.0}),
    [](const ::testing::TestParamInfo<FitCase>& caseInfo) {
      // The case name becomes the test's name, for example KMeans/FitTest.two_groups.
      return std::string(caseInfo.param.name);
    });

TEST(KMeansTest, RunsExactlyTheGivenIterations) {
  // Converges in three steps, so each of the first three iterations moves the centres.
  const std::vector<double> data{0.0, 8.0, 9.0, 10.0, 11.0, 17.0, 20.0};
  // Each count gets a fresh fit, so each row is the state after exactly that many steps. The sums
  // are whole numbers, exact in double, so the quotients equal fit's results bit for bit. Row 4
  // repeating row 3 shows the settled point.
  const struct {
    std::int32_t iterations;
    double centroid1, centroid2;
  } steps[] = {
      {0, 0.0, 20.0},          {1, 17.0 / 3, 58.0 / 4},  // {0, 8, 9} and {10, 11, 17, 20}
      {2, 27.0 / 4, 48.0 / 3},  // {0, 8, 9, 10} and {11, 17, 20}
      {3, 38.0 / 5, 37.0 / 2},  // {0, 8, 9, 10, 11} and {17, 20}
      {4, 38.0 / 5, 37.0 / 2},
  };
  for (const auto& step : steps) {
    const KMeansResult r = KMeans(step.iterations).fit(data);
    EXPECT_EQ(r.centroid1, step.centroid1) << step.iterations << " iterations";
    EXPECT_EQ(r.centroid2, step.centroid2) << step.iterations << " iterations";
  }
}

// Exactly `iterations` steps, with no way out of the loop: what fit must give bit for bit.
KMeansResult plainFit(const std::vector<double>& data, int iterations) {
  if (data.empty()) return {};
  double lo = data.front();
  double hi = data.front();
  for (const double x : data) {
    if (x < lo) lo = x;
    if (x > hi) hi = x;
  }
  // A zero or negative count runs no step and leaves the minimum and maximum.
  for (int i = 0; i < iterations; ++i) {
    std::vector<double> low;
    std::vector<double> high;
    // Same tie and NaN rule as fit: only a strictly nearer low centre takes the value.
    for (const double x : data) (std::abs(x - hi) > std::abs(x - lo) ? low : high).push_back(x);
    const auto mean = [](const std::vector<double>& v) {
      double sum = 0.0;
      for (const double x : v) sum += x;
      // Only called on a non-empty cluster (see the checks below), so there is never 0 / 0.
      return sum / static_cast<double>(v.size());
    };
    if (!low.empty()) lo = mean(low);
    if (!high.empty()) hi = mean(high);
  }
  if (lo > hi) return {hi, lo};
  return {lo, hi};
}

// Unlike ==, this tells -0.0 from 0.0 and matches a NaN only with identical bits.
bool sameBits(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

TEST(KMeansTest, StoppingOnceSettledGivesTheResultOfEveryIteration) {
  // Few distinct values, signed zeros and the odd NaN make ties, empty clusters and
  // centres that settle after one, several or no moves.
  const double pool[] = {-0.0, 0.0, 1.0, -1.0, 2.5, 3.0, 1e300, -1e300, 0.1, 0.2, 0.3, kNaN};
  std::mt19937 rng(7);
  std::uniform_int_distribution<std::size_t> size(1, 12);
  // The range excludes the pool's last entry, the NaN, so a NaN appears only when the roll is 0:
  // about one value in 40. Rolls 1 to 19 pick from the pool and 20 to 39 draw from the spread. The
  // fixed seed makes every set repeatable.
  std::uniform_int_distribution<std::size_t> pick(0, std::size(pool) - 2);
  std::uniform_int_distribution<int> oneIn40(0, 39);
  std::uniform_real_distribution<double> spread(-50.0, 50.0);
  for (int set = 0; set < 300; ++set) {
    std::vector<double> data(size(rng));
    for (double& x : data) {
      const int roll = oneIn40(rng);
      x = roll == 0 ? kNaN : roll < 20 ? pool[pick(rng)] : spread(rng);
    }
    for (int iterations = 0; iterations <= 30; ++iterations) {
      const KMeansResult got = KMeans(iterations).fit(data);
      const KMeansResult want = plainFit(data, iterations);
      ASSERT_TRUE(sameBits(got.centroid1, want.centroid1) &&
                  sameBits(got.centroid2, want.centroid2))
          << "set " << set << ", " << iterations << " iterations: got " << got.centroid1 << ", "
          << got.centroid2 << ", expected " << want.centroid1 << ", " << want.centroid2;
    }
  }
}

// plainFit could not run INT32_MAX steps, so 50 plain steps stand in for it; this relies on each
// set settling well within 50. The test passes only if fit's loop ends early.
TEST(KMeansTest, LargestCountEndsOnceTheCentresSettle) {
  constexpr std::int32_t kInt32Max = std::numeric_limits<std::int32_t>::max();
  const std::vector<double> sets[] = {
      {5.0}, {0.0, 8.0, 9.0, 10.0, 11.0, 17.0, 20.0}, {1.0, kNaN, 3.0}, {kNaN, 1.0}, {-0.0, 5.0}};
  for (const std::vector<double>& data : sets) {
    const KMeansResult got = KMeans(kInt32Max).fit(data);
    const KMeansResult want = plainFit(data, 50);
    EXPECT_TRUE(sameBits(got.centroid1, want.centroid1) && sameBits(got.centroid2, want.centroid2))
        << data.size() << " values: got " << got.centroid1 << ", " << got.centroid2;
  }
}

TEST(KMeansTest, MeansAreSummedFromPositiveZero) {
  // 0.0 + -0.0 is +0.0: a sum started from the cluster's first element would keep -0.0.
  const std::vector<double> data{-0.0, 5.0};
  // data.front() is -0.0 and 5.0 never replaces it, so with no step the minimum keeps its negative
  // sign.
  EXPECT_TRUE(std::signbit(KMeans(0).fit(data).centroid1)) << "the minimum itself";
  const KMeansResult r = KMeans(1).fit(data);
  EXPECT_EQ(r.centroid1, 0.0);
  EXPECT_FALSE(std::signbit(r.centroid1)) << "the mean of the low cluster {-0.0}";
  EXPECT_EQ(r.centroid2, 5.0);
}

// fit is const and keeps nothing between calls, so an unrelated call in between leaves the next
// result unchanged.
TEST(KMeansTest, OneObjectServesManyCalls) {
  const KMeans kmeans(10);
  const KMeansResult first = kmeans.fit({1.0, 2.0, 10.0, 11.0});
  const KMeansResult other = kmeans.fit({5.0});
  const KMeansResult again = kmeans.fit({1.0, 2.0, 10.0, 11.0});
  EXPECT_EQ(other.centroid1, 5.0);
  EXPECT_EQ(again.centroid1, first.centroid1);
  EXPECT_EQ(again.centroid2, first.centroid2);
}

// fit returns `{}` for empty input, so that case gives these zero defaults.
TEST(KMeansResultTest, IsAPlainRecordOfZeros) {
  static_assert(std::is_trivially_copyable_v<KMeansResult>);
  const KMeansResult r;
  EXPECT_EQ(r.centroid1, 0.0);
  EXPECT_EQ(r.centroid2, 0.0);
}

}  // namespace
}  // namespace libvorn::kmeans
