#include "libvorn/kmeans/KMeans.hpp"

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace libvorn::kmeans {

namespace {

bool sameBits(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

}  // namespace

KMeans::KMeans(std::int32_t iterations) : max_iterations(iterations) {}

KMeansResult KMeans::fit(const std::vector<double>& data) const {
  if (data.empty()) return {};

  // A NaN never wins a comparison, so it replaces neither bound (unless it comes first).
  double lo = data.front();
  double hi = data.front();
  for (const double x : data) {
    if (x < lo) lo = x;
    if (x > hi) hi = x;
  }

  for (std::int32_t iteration = 0; iteration < max_iterations; ++iteration) {
    // Running sums in data order give the same means as summing each cluster's list.
    double lowSum = 0.0;
    double highSum = 0.0;
    std::size_t lowCount = 0;
    std::size_t highCount = 0;
    for (const double x : data) {
      // Ties and any comparison with a NaN go to the high cluster.
      if (std::abs(x - hi) > std::abs(x - lo)) {
        lowSum += x;
        ++lowCount;
      } else {
        highSum += x;
        ++highCount;
      }
    }
    // An empty cluster keeps its centre.
    const double nextLo = lowCount > 0 ? lowSum / static_cast<double>(lowCount) : lo;
    const double nextHi = highCount > 0 ? highSum / static_cast<double>(highCount) : hi;
    // An iteration depends on nothing but the two centres, so once one leaves both exactly as
    // they were (bit for bit, a NaN or the sign of a zero included), so would every later one.
    const bool settled = sameBits(nextLo, lo) && sameBits(nextHi, hi);
    lo = nextLo;
    hi = nextHi;
    if (settled) break;
  }

  // With a NaN centre the comparison fails and the clusters keep their low/high order.
  if (lo > hi) return {hi, lo};
  return {lo, hi};
}

}  // namespace libvorn::kmeans
