#pragma once

#include <cmath>
#include <optional>

namespace libvorn::localization {

// Uniform double in [0, 1) from two successive 32-bit outputs (of std::mt19937 in the filter).
template <class Generator>
double uniformDouble(Generator& rng) {
  const double a = rng();
  const double b = rng();
  const double u = (a + b * 4294967296.0) / 18446744073709551616.0;
  return u < 1.0 ? u : 0.9999999999999999;
}

// Marsaglia's polar method. Each filter operation owns one generator per axis, so a spare
// never passes from one operation to the next.
class NormalGenerator {
 public:
  template <class Generator>
  double operator()(Generator& rng, double sigma) {
    if (spare) {
      const double value = *spare * sigma;
      spare.reset();
      return value;
    }
    double x = 0.0;
    double y = 0.0;
    double r = 0.0;
    do {
      x = 2.0 * uniformDouble(rng) - 1.0;
      y = 2.0 * uniformDouble(rng) - 1.0;
      r = x * x + y * y;
    } while (r > 1.0 || r == 0.0);
    const double f = std::sqrt(-2.0 * std::log(r) / r);
    spare = x * f;
    return y * f * sigma;
  }

 private:
  std::optional<double> spare;
};

}  // namespace libvorn::localization
