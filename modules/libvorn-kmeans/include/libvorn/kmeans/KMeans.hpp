#pragma once

#include <cstdint>
#include <vector>

namespace libvorn::kmeans {

// The two cluster centres found by `KMeans::fit`, the smaller first.
struct KMeansResult {
  double centroid1 = 0.0;
  double centroid2 = 0.0;
};

// One-dimensional k-means with two clusters, started from the minimum and the maximum.
class KMeans {
 public:
  // Zero or negative means no refinement: `fit` then returns the minimum and the maximum.
  explicit KMeans(std::int32_t max_iterations);

  // The result of exactly `max_iterations` refinement steps. It stops early only once a step
  // leaves both centres bit for bit as they were, as every later step would too.
  KMeansResult fit(const std::vector<double>& data) const;

 private:
  std::int32_t max_iterations;
};

}  // namespace libvorn::kmeans
