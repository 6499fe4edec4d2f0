#include "libvorn/kmeans/KMeans.hpp"

#include <cmath>
#include <cstddef>

namespace libvorn::kmeans {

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
    if (lowCount > 0) lo = lowSum / static_cast<double>(lowCount);
    if (highCount > 0) hi = highSum / static_cast<double>(highCount);
  }

  // With a NaN centre the comparison fails and the clusters keep their low/high order.
  if (lo > hi) return {hi, lo};
  return {lo, hi};
}

}  // namespace libvorn::kmeans
