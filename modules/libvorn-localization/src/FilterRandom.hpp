#pragma once

#include <cmath>
#include <cstddef>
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

// Particles per call of drawUnitNormals; even, so that every block starts with a fresh pair.
inline constexpr std::size_t kNormalBlock = 128;

// The deviates that one NormalGenerator per axis, each with sigma 1, gives `count` (at most
// kNormalBlock) successive particles drawing on `axes` (1 to 3) axes in turn: out[i * axes + a].
// An even particle draws a pair on every axis and the next one takes the spares, so the
// accepted pairs are found first and their logarithms taken afterwards, free of the rejection
// branch; the stream is read exactly as far as the generators would read it.
template <class Generator>
void drawUnitNormals(Generator& rng, std::size_t axes, std::size_t count,
                     double (&out)[kNormalBlock * 3]) {
  constexpr std::size_t kMaxPairs = kNormalBlock / 2 * 3;
  double xs[kMaxPairs], ys[kMaxPairs], rs[kMaxPairs];
  const std::size_t pairs = (count + 1) / 2;
  const std::size_t needed = pairs * axes;
  for (std::size_t got = 0; got < needed;) {
    const double x = 2.0 * uniformDouble(rng) - 1.0;
    const double y = 2.0 * uniformDouble(rng) - 1.0;
    const double r = x * x + y * y;
    xs[got] = x;
    ys[got] = y;
    rs[got] = r;
    got += r > 1.0 || r == 0.0 ? 0 : 1;
  }
  for (std::size_t pair = 0, j = 0; pair < pairs; ++pair) {
    for (std::size_t axis = 0; axis < axes; ++axis, ++j) {
      const double f = std::sqrt(-2.0 * std::log(rs[j]) / rs[j]);
      out[2 * pair * axes + axis] = ys[j] * f;
      out[(2 * pair + 1) * axes + axis] = xs[j] * f;  // in range: the block is even
    }
  }
}

}  // namespace libvorn::localization
