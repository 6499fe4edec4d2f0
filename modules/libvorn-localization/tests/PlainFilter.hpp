/*
 * PlainFilter keeps the cloud, the current estimate, the config, an optional table map and one
 * mt19937 engine. Every random draw comes from that one engine in a fixed order, so the order of
 * calls decides the clouds. initialize and initializeParticles seed the cloud, and predict moves
 * it. integrate weighs the cloud against an observation, may resample it, re-seeds some particles
 * near the observed pose and weighs it again. Between logWeight and normalize, the weight fields
 * hold log-likelihoods, not probabilities.
 */
#pragma once
// The particle filter written as plainly as it is defined: fmod in every wrap, a logarithm per
// likelihood term, two separate map queries per reading with the hypotf distance, border walls
// built per query, every particle weighed at every weighting. The service must reproduce its
// clouds bit for bit; the benchmark uses it as the yardstick.

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <vector>

#include "FilterRandom.hpp"
#include "foundation/Pose.hpp"
#include "libvorn/geometry/PlainReference.hpp"
#include "libvorn/localization/Localization.hpp"
#include "libvorn/map/WorldMap.hpp"

namespace libvorn::localization::testing {

namespace plain {

using geometry::testing::plain::wrapAngle;

inline float distance(const map::MapSegment& s, float x, float y) {
  return geometry::testing::plain::segmentDistance(x, y, s.startX, s.startY, s.endX, s.endY);
}

// The four zero-width walls are rebuilt on every call. A zero, negative or NaN table size fails
// the test and gives no border.
inline std::vector<map::MapSegment> borderWalls(const map::WorldMap& m) {
  if (!(m.widthCm > 0.0F && m.heightCm > 0.0F)) return {};
  const float w = m.widthCm, h = m.heightCm;
  return {{map::SegmentKind::WALL, 0, 0, w, 0, 0},
          {map::SegmentKind::WALL, w, 0, w, h, 0},
          {map::SegmentKind::WALL, w, h, 0, h, 0},
          {map::SegmentKind::WALL, 0, h, 0, 0, 0}};
}

// Takes the larger of half the width and the floor. Width 2 gives 1, but width 1 gives the floor
// of 0.75. A NaN width also gives the floor, because the comparison fails.
inline float tolerance(float width, float floor) {
  const float half = 0.5F * width;
  return half > floor ? half : floor;
}

inline bool isOnLine(const map::WorldMap& m, float x, float y) {
  for (const auto& s : m.segments) {
    if (s.kind == map::SegmentKind::LINE && distance(s, x, y) <= tolerance(s.widthCm, 0.75F))
      return true;
  }
  return false;
}

// Walls use a floor of 0.5. Border walls have width 0, so they always use 0.5.
inline bool isOnWall(const map::WorldMap& m, float x, float y) {
  for (const auto& s : m.segments) {
    if (s.kind == map::SegmentKind::WALL && distance(s, x, y) <= tolerance(s.widthCm, 0.5F))
      return true;
  }
  for (const auto& b : borderWalls(m)) {
    if (distance(b, x, y) <= 0.5F) return true;
  }
  return false;
}

// With no lines this returns infinity. A NaN distance never replaces `best`, because `d < best` is
// false.
inline float nearestLine(const map::WorldMap& m, float x, float y) {
  float best = std::numeric_limits<float>::infinity();
  for (const auto& s : m.segments) {
    if (s.kind != map::SegmentKind::LINE) continue;
    const float d = distance(s, x, y);
    if (d < best) best = d;
  }
  return best;
}

// Border walls count here as well, so a table with no wall segments still has a finite nearest
// wall.
inline float nearestWall(const map::WorldMap& m, float x, float y) {
  float best = std::numeric_limits<float>::infinity();
  for (const auto& s : m.segments) {
    if (s.kind != map::SegmentKind::WALL) continue;
    const float d = distance(s, x, y);
    if (d < best) best = d;
  }
  for (const auto& b : borderWalls(m)) {
    const float d = distance(b, x, y);
    if (d < best) best = d;
  }
  return best;
}

}  // namespace plain

class PlainFilter {
 public:
  using Particle = Localization::Particle;

  PlainFilter(LocalizationConfig settings, std::optional<map::WorldMap> table)
      : config(settings), tableMap(std::move(table)), rng(settings.rng_seed) {}

  void initializeParticles(const foundation::Pose& pose, const Eigen::Vector3d& sigma) {
    // The cloud always has at least one particle, even when particle_count is zero or negative.
    const std::size_t n = static_cast<std::size_t>(std::max(1, config.particle_count));
    particles.clear();
    particles.reserve(n);
    // There is one generator per axis, but all of them draw from `rng`, interleaving x, y and
    // heading for each particle.
    NormalGenerator nx, ny, nh;
    for (std::size_t i = 0; i < n; ++i) {
      Particle p;
      p.x = pose.position.x() + static_cast<float>(nx(rng, spread(sigma.x())));
      p.y = pose.position.y() + static_cast<float>(ny(rng, spread(sigma.y())));
      p.heading = static_cast<float>(
          plain::wrapAngle(pose.heading + static_cast<float>(nh(rng, spread(sigma.z())))));
      p.z = pose.position.z();
      p.weight = 1.0 / static_cast<double>(n);
      particles.push_back(p);
    }
    estimate = pose;
  }

  void initialize(const foundation::Pose& pose) {
    const foundation::Pose centre = pose;
    // A spread of 1e-4 on each axis puts every particle almost exactly at the pose.
    initializeParticles(centre, Eigen::Vector3d::Constant(1e-4));
    estimate = centre;
  }

  void predict(const foundation::Pose& delta) {
    // An empty cloud is first seeded around the current estimate.
    if (particles.empty()) initialize(estimate);
    const float dx = delta.position.x(), dy = delta.position.y(), dh = delta.heading;
    // The translation noise grows with the step length. For example, a step of (3, 4) has d = 5,
    // so st = 5 * per_m + m, floored at 1e-6.
    const double d = std::hypot(static_cast<double>(dx), static_cast<double>(dy));
    const double st = std::max(
        1e-6, d * config.process_translation_noise_per_m + config.process_translation_noise_m);
    const double sh =
        std::max(1e-6, std::fabs(static_cast<double>(dh)) * config.process_heading_noise_per_rad +
                           config.process_heading_noise_rad);
    NormalGenerator nx, ny, nh;
    for (Particle& p : particles) {
      // The grouping of the float additions (noise plus step, then the position) is part of the
      // result, since the clouds must match bit for bit.
      p.x = (static_cast<float>(nx(rng, st)) + dx) + p.x;
      p.y = (static_cast<float>(ny(rng, st)) + dy) + p.y;
      p.heading =
          static_cast<float>(plain::wrapAngle(static_cast<float>(nh(rng, sh)) + (p.heading + dh)));
    }
    updateEstimate();
  }

  double logWeight(const Particle& p, const Observation& o) const {
    // An infinite sigma drops its axis, contributing 0. Other sigmas are floored at 1e-6 before
    // the Gaussian log term.
    auto term = [](double r, double sigma) {
      if (!std::isfinite(sigma)) return 0.0;
      const double s = std::max(1e-6, sigma);
      return -0.5 * ((r / s) * (r / s)) - std::log(s);
    };
    const float rx = p.x - o.pose.position.x();
    const float ry = p.y - o.pose.position.y();
    const float rh = p.heading - o.pose.heading;
    double l =
        (term(rx, o.sigma.x()) + term(ry, o.sigma.y())) + term(plain::wrapAngle(rh), o.sigma.z());
    // Without a map, only the pose terms count.
    if (!tableMap) return l;
    for (const auto& m : o.surface_measurements) {
      // The particle position is scaled by 100 into the map's centimetres before the sensor's
      // field point is found.
      const float xc = 100.0F * p.x, yc = 100.0F * p.y;
      const bool line = m.kind == Observation::SurfaceKind::LINE;
      const auto f = tableMap->sensorFieldPosition(xc, yc, p.heading, m.sensor);
      const bool on =
          line ? plain::isOnLine(*tableMap, f.x, f.y) : plain::isOnWall(*tableMap, f.x, f.y);
      const double d =
          line ? plain::nearestLine(*tableMap, f.x, f.y) : plain::nearestWall(*tableMap, f.x, f.y);
      // The measurement sigma is floored at 0.001.
      const double s = std::max(0.001, m.sigma_cm);
      const double u = 0.5 * ((d / s) * (d / s));
      // A detection off any surface costs an extra 0.5. A miss while on a surface costs u + 1. A
      // miss off every surface costs exp(-u), which is near 1 close to a surface and near 0 far
      // from it.
      if (m.detected) {
        l += on ? -u - std::log(s) : -u - std::log(s) - 0.5;
      } else {
        l += on ? -(u + 1.0) : -std::exp(-u);
      }
    }
    return l;
  }

  // Subtracting the largest log before exponentiating makes the top weight exp(0) = 1, which
  // avoids overflow. For example, logs {0, -ln 3} become {1, 1/3}, and after division {0.75,
  // 0.25}. NaN logs become 0. If the sum is zero or not finite, for example when every log is
  // -infinity, the weights fall back to uniform.
  void normalize() {
    if (particles.empty()) return;
    double m = -std::numeric_limits<double>::infinity();
    for (const Particle& p : particles) {
      if (p.weight > m) m = p.weight;
    }
    double sum = 0.0;
    for (Particle& p : particles) {
      p.weight = std::isnan(p.weight) ? 0.0 : std::exp(p.weight - m);
      sum += p.weight;
    }
    const bool usable = sum > 0.0 && std::isfinite(sum);
    for (Particle& p : particles) {
      p.weight = usable ? p.weight / sum : 1.0 / static_cast<double>(particles.size());
    }
  }

  // Computes the weighted mean of x and y, and a circular mean of heading from the weighted sin
  // and cos sums. Zero-weight particles are skipped. If the total weight is not positive, the
  // estimate is left unchanged, and z is never touched.
  void updateEstimate() {
    if (particles.empty()) return;
    double w = 0.0, x = 0.0, y = 0.0, s = 0.0, c = 0.0;
    for (const Particle& p : particles) {
      if (p.weight == 0.0) continue;
      w += p.weight;
      x += p.weight * p.x;
      y += p.weight * p.y;
      s += p.weight * std::sin(static_cast<double>(p.heading));
      c += p.weight * std::cos(static_cast<double>(p.heading));
    }
    if (!(w > 0.0)) return;
    estimate.position.x() = static_cast<float>(x / w);
    estimate.position.y() = static_cast<float>(y / w);
    estimate.heading = static_cast<float>(plain::wrapAngle(std::atan2(s, c)));
  }

  // Systematic resampling walks one set of evenly spaced targets through the cumulative weights.
  // With n = 4, u0 = 0.1 and weights {0.7, 0.1, 0.1, 0.1}, the targets 0.1, 0.35, 0.6 and 0.85
  // pick particles 0, 0, 0 and 2.
  void resample() {
    if (particles.empty()) return;
    const std::size_t n = particles.size();
    const double step = 1.0 / static_cast<double>(n);
    const double u0 = uniformDouble(rng) * step;
    double c = particles[0].weight;
    std::size_t i = 0;
    std::vector<Particle> next;
    next.reserve(n);
    for (std::size_t j = 0; j < n; ++j) {
      const double t = static_cast<double>(j) * step + u0;
      // The `i + 1 < n` guard keeps `i` in range if rounding leaves the cumulative sum short of
      // the last target.
      while (t > c && i + 1 < n) {
        ++i;
        c += particles[i].weight;
      }
      Particle copy = particles[i];
      copy.weight = step;
      next.push_back(copy);
    }
    particles = std::move(next);
  }

  void integrate(const Observation& o) {
    if (particles.empty()) initializeParticles(o.pose, o.sigma);
    weigh(o);
    updateEstimate();
    double q = 0.0;
    for (const Particle& p : particles) q += p.weight * p.weight;
    // The effective sample size is 1 / sum of w². Uniform weights 1/n give n.
    const double ess = q > 0.0 ? 1.0 / q : 0.0;
    const double n = static_cast<double>(particles.size());
    if (n * config.resample_effective_sample_ratio > ess) resample();
    // The first k particles are overwritten near the observed pose, k capped at n. For example, n
    // = 100 with a ratio of 0.05 gives k = 5. Only axes with a finite sigma are redrawn.
    const long k = std::min(std::lround(n * config.observation_injection_ratio),
                            static_cast<long>(particles.size()));
    if (k > 0) {
      const bool fx = std::isfinite(o.sigma.x()), fy = std::isfinite(o.sigma.y()),
                 fh = std::isfinite(o.sigma.z());
      NormalGenerator nx, ny, nh;
      for (long i = 0; i < k && (fx || fy || fh); ++i) {
        Particle& p = particles[static_cast<std::size_t>(i)];
        if (fx) p.x = o.pose.position.x() + static_cast<float>(nx(rng, spread(o.sigma.x())));
        if (fy) p.y = o.pose.position.y() + static_cast<float>(ny(rng, spread(o.sigma.y())));
        if (fh)
          p.heading = static_cast<float>(
              plain::wrapAngle(o.pose.heading + static_cast<float>(nh(rng, spread(o.sigma.z())))));
      }
      // The cloud is re-weighed even when no axis was redrawn, so the injected particles get
      // weights consistent with the rest.
      weigh(o);
    }
    updateEstimate();
  }

  std::vector<Particle> particles;
  foundation::Pose estimate;

 private:
  // A non-finite sigma spreads by 1e-4, and a finite one is floored at 1e-6.
  static double spread(double sigma) { return std::isfinite(sigma) ? std::max(1e-6, sigma) : 1e-4; }

  // Old weights are discarded. Each weighting uses the logs of this observation alone, then
  // normalizes them.
  void weigh(const Observation& o) {
    for (Particle& p : particles) p.weight = logWeight(p, o);
    normalize();
  }

  LocalizationConfig config;
  std::optional<map::WorldMap> tableMap;
  std::mt19937 rng;
};

}  // namespace libvorn::localization::testing
