// The filter half of Localization: initialisation, prediction, weighting, resampling,
// injection and the estimate.
#include "libvorn/localization/Localization.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <span>
#include <utility>

#include "FilterRandom.hpp"
#include "libvorn/geometry/Angle.hpp"

namespace libvorn::localization {

using foundation::Pose;
using geometry::wrapAngleHalfOpen;
using SurfaceKind = Observation::SurfaceKind;

namespace {

// Spread of a finite sigma when a cloud is drawn around a pose.
double spreadOf(double sigma) { return std::isfinite(sigma) ? std::max(1e-6, sigma) : 1e-4; }

double axisTerm(double residual, double s, double logS) {
  const double q = residual / s;
  return -0.5 * (q * q) - logS;
}

// The term that one surface reading adds to a log-weight; `sigma` holds (s, ln s).
double surfaceTerm(bool detected, const std::pair<double, double>& sigma,
                   const map::SurfaceScan& scan) {
  const auto& [s, logS] = sigma;
  const double q = static_cast<double>(scan.nearestCm) / s;
  const double u = 0.5 * (q * q);
  if (detected) return scan.onSurface ? -u - logS : -u - logS - 0.5;
  return scan.onSurface ? -(u + 1.0) : -std::exp(-u);
}

// How many particles an observation re-draws around itself: the share of the cloud with halves
// rounded away from zero; NaN or a share at or below zero re-draws nothing.
std::size_t injectionCount(std::size_t particleCount, double ratio) {
  const double n = static_cast<double>(particleCount);
  const double wanted = std::round(n * ratio);
  return wanted >= n ? particleCount : wanted > 0.0 ? static_cast<std::size_t>(wanted) : 0;
}

// Re-draws the axes of these particles that the observation knows (finite sigma) around it, in
// the order x, y, heading; the others keep their values. False, and nothing drawn, when it
// knows none.
bool redrawAround(const Observation& observation, std::span<Localization::Particle> injected,
                  std::mt19937& rng) {
  const Eigen::Vector3d& sigma = observation.sigma;
  const bool knowsX = std::isfinite(sigma.x());
  const bool knowsY = std::isfinite(sigma.y());
  const bool knowsHeading = std::isfinite(sigma.z());
  const std::size_t axes = std::size_t{knowsX} + knowsY + knowsHeading;
  if (axes == 0) return false;
  const double sx = spreadOf(sigma.x()), sy = spreadOf(sigma.y()), sh = spreadOf(sigma.z());
  const Pose& o = observation.pose;
  double draws[kNormalBlock * 3];
  for (std::size_t base = 0; base < injected.size(); base += kNormalBlock) {
    const std::size_t count = std::min(kNormalBlock, injected.size() - base);
    drawUnitNormals(rng, axes, count, draws);
    for (std::size_t i = 0; i < count; ++i) {
      Localization::Particle& p = injected[base + i];
      const double* d = &draws[axes * i];
      if (knowsX) p.x = o.position.x() + static_cast<float>(*d++ * sx);
      if (knowsY) p.y = o.position.y() + static_cast<float>(*d++ * sy);
      if (knowsHeading)
        p.heading = static_cast<float>(wrapAngleHalfOpen(o.heading + static_cast<float>(*d * sh)));
    }
  }
  return true;
}

// The particles weighed together, so that each reading scans only the segments near them.
constexpr std::size_t kChunk = FilterMap::Columns::kBatch;

// Where the particles of a chunk stand: map centimetres and the sine and cosine of the heading.
struct ChunkStance {
  float xc[kChunk];
  float yc[kChunk];
  float sinHeading[kChunk];
  float cosHeading[kChunk];
};

// Each particle's field point of one sensor into (fx, fy), and the box around those points. A
// NaN point leaves a NaN in the box, which then prunes nothing.
FilterMap::Box placeSensorPoints(const ChunkStance& stance, std::size_t count,
                                 const map::SensorOffset& sensor, float* fx, float* fy) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  FilterMap::Box box{kInf, kInf, -kInf, -kInf};
  for (std::size_t i = 0; i < count; ++i) {
    const map::FieldPosition f = map::WorldMap::sensorFieldPosition(
        stance.xc[i], stance.yc[i], stance.sinHeading[i], stance.cosHeading[i], sensor);
    fx[i] = f.x;
    fy[i] = f.y;
    box.minX = f.x < box.minX || std::isnan(f.x) ? f.x : box.minX;
    box.maxX = f.x > box.maxX || std::isnan(f.x) ? f.x : box.maxX;
    box.minY = f.y < box.minY || std::isnan(f.y) ? f.y : box.minY;
    box.maxY = f.y > box.maxY || std::isnan(f.y) ? f.y : box.maxY;
  }
  return box;
}

}  // namespace

struct Localization::ObservationTerms {
  struct Axis {
    bool finite = false;
    double s = 0.0;
    double logS = 0.0;
  };

  // `storage` keeps (s, ln s) of each surface measurement; reused, so weighting allocates nothing.
  ObservationTerms(const Observation& observation,
                   std::vector<std::pair<double, double>>& storage) {
    for (int i = 0; i < 3; ++i) {
      const double sigma = observation.sigma[i];
      if (!std::isfinite(sigma)) continue;
      const double s = std::max(1e-6, sigma);
      axes[i] = {true, s, std::log(s)};
    }
    storage.clear();
    for (const auto& m : observation.surface_measurements) {
      const double s = std::max(0.001, m.sigma_cm);
      storage.emplace_back(s, std::log(s));
    }
    surfaces = storage;
  }

  std::array<Axis, 3> axes;
  std::span<const std::pair<double, double>> surfaces;
};

void Localization::initializeParticlesLocked(const Pose& pose, const Eigen::Vector3d& sigma) {
  const Pose centre = pose;  // pose may be the estimate itself
  const std::size_t n = static_cast<std::size_t>(std::max(1, config.particle_count));
  particles.clear();
  particles.reserve(n);
  const double sx = spreadOf(sigma.x());
  const double sy = spreadOf(sigma.y());
  const double sh = spreadOf(sigma.z());
  NormalGenerator nx, ny, nh;
  const double weight = 1.0 / static_cast<double>(n);
  for (std::size_t i = 0; i < n; ++i) {
    Particle p;
    p.x = centre.position.x() + static_cast<float>(nx(rng, sx));
    p.y = centre.position.y() + static_cast<float>(ny(rng, sy));
    p.heading =
        static_cast<float>(wrapAngleHalfOpen(centre.heading + static_cast<float>(nh(rng, sh))));
    p.z = centre.position.z();
    p.weight = weight;
    particles.push_back(p);
  }
  estimate = centre;
}

void Localization::initializeLocked(const Pose& pose) {
  const Pose centre = pose;
  initializeParticlesLocked(centre, Eigen::Vector3d::Constant(1e-4));
  estimate = centre;
}

void Localization::predictLocked(const Pose& delta) {
  moveParticlesLocked(delta);
  updateEstimateLocked();
}

void Localization::moveParticlesLocked(const Pose& delta) {
  if (particles.empty()) initializeLocked(estimate);
  const float dx = delta.position.x();
  const float dy = delta.position.y();
  const float dh = delta.heading;
  const double distance = std::hypot(static_cast<double>(dx), static_cast<double>(dy));
  const double st = std::max(
      1e-6, distance * config.process_translation_noise_per_m + config.process_translation_noise_m);
  const double sh =
      std::max(1e-6, std::fabs(static_cast<double>(dh)) * config.process_heading_noise_per_rad +
                         config.process_heading_noise_rad);
  double draws[kNormalBlock * 3];
  for (std::size_t base = 0; base < particles.size(); base += kNormalBlock) {
    const std::size_t count = std::min(kNormalBlock, particles.size() - base);
    drawUnitNormals(rng, 3, count, draws);
    for (std::size_t i = 0; i < count; ++i) {
      Particle& p = particles[base + i];
      const double* const d = &draws[3 * i];
      p.x = (static_cast<float>(d[0] * st) + dx) + p.x;
      p.y = (static_cast<float>(d[1] * st) + dy) + p.y;
      p.heading =
          static_cast<float>(wrapAngleHalfOpen(static_cast<float>(d[2] * sh) + (p.heading + dh)));
    }
  }
}

double Localization::computeParticleLogWeight(const Particle& particle,
                                              const Observation& observation) const {
  std::vector<std::pair<double, double>> storage;
  return logWeight(particle, observation, ObservationTerms(observation, storage));
}

double Localization::poseLogWeight(const Particle& particle, const Observation& observation,
                                   const ObservationTerms& terms) {
  const auto& [ax, ay, ah] = terms.axes;
  const Pose& o = observation.pose;
  const double tx = ax.finite ? axisTerm(particle.x - o.position.x(), ax.s, ax.logS) : 0.0;
  const double ty = ay.finite ? axisTerm(particle.y - o.position.y(), ay.s, ay.logS) : 0.0;
  const double th =
      ah.finite ? axisTerm(wrapAngleHalfOpen(particle.heading - o.heading), ah.s, ah.logS) : 0.0;
  return (tx + ty) + th;
}

double Localization::logWeight(const Particle& particle, const Observation& observation,
                               const ObservationTerms& terms) const {
  double l = poseLogWeight(particle, observation, terms);
  if (!tableMap || observation.surface_measurements.empty()) return l;

  const float xc = 100.0F * particle.x;
  const float yc = 100.0F * particle.y;
  float sinHeading = 0.0F;
  float cosHeading = 0.0F;
  ::sincosf(particle.heading, &sinHeading, &cosHeading);  // once for all the robot's sensors
  for (std::size_t i = 0; i < observation.surface_measurements.size(); ++i) {
    const auto& m = observation.surface_measurements[i];
    const map::FieldPosition f =
        map::WorldMap::sensorFieldPosition(xc, yc, sinHeading, cosHeading, m.sensor);
    // One pass gives both the on-surface answer and the nearest distance.
    const map::SurfaceScan scan = m.kind == SurfaceKind::LINE ? filterMap->scanLines(f.x, f.y)
                                                              : filterMap->scanWalls(f.x, f.y);
    l += surfaceTerm(m.detected, terms.surfaces[i], scan);
  }
  return l;
}

// Weighs the first `fresh` particles; every other one takes its entry of logWeights, which
// must be its own log-weight against this observation (it is the same particle). The same
// sums as logWeight, taken a chunk of particles at a time so that each reading scans only the
// segments that can matter around the chunk's sensor points.
void Localization::weighLocked(const Observation& observation, const ObservationTerms& terms,
                               std::size_t fresh) {
  logWeights.resize(particles.size());
  const bool withSurfaces = tableMap && !observation.surface_measurements.empty();
  ChunkStance stance;
  float fx[kChunk], fy[kChunk];
  map::SurfaceScan scans[kChunk];
  for (std::size_t base = 0; base < fresh; base += kChunk) {
    const std::size_t count = std::min(kChunk, fresh - base);
    for (std::size_t i = 0; i < count; ++i)
      logWeights[base + i] = poseLogWeight(particles[base + i], observation, terms);
    if (!withSurfaces) continue;
    for (std::size_t i = 0; i < count; ++i) {
      const Particle& p = particles[base + i];
      stance.xc[i] = 100.0F * p.x;
      stance.yc[i] = 100.0F * p.y;
      // Once for all the robot's sensors.
      ::sincosf(p.heading, &stance.sinHeading[i], &stance.cosHeading[i]);
    }
    for (std::size_t r = 0; r < observation.surface_measurements.size(); ++r) {
      const auto& m = observation.surface_measurements[r];
      const FilterMap::Box box = placeSensorPoints(stance, count, m.sensor, fx, fy);
      const FilterMap::Columns& surface =
          m.kind == SurfaceKind::LINE ? filterMap->lineColumns() : filterMap->wallColumns();
      const FilterMap::Columns& nearBox = surface.near(box, nearSegments);
      nearBox.scanEach(fx, fy, count, scans);
      for (std::size_t i = 0; i < count; ++i)
        logWeights[base + i] += surfaceTerm(m.detected, terms.surfaces[r], scans[i]);
    }
  }
  for (std::size_t i = 0; i < particles.size(); ++i) particles[i].weight = logWeights[i];
  normalizeWeightsLocked();
}

// A copy weighs what its source weighed.
void Localization::carryLogWeightsThroughResamplingLocked() {
  logWeightBuffer.resize(resampleSources.size());
  for (std::size_t j = 0; j < resampleSources.size(); ++j)
    logWeightBuffer[j] = logWeights[resampleSources[j]];
  logWeights.swap(logWeightBuffer);
}

void Localization::normalizeWeightsLocked() {
  if (particles.empty()) return;
  double m = -std::numeric_limits<double>::infinity();
  for (const Particle& p : particles) {
    if (p.weight > m) m = p.weight;
  }
  double sum = 0.0;
  // Copies made by resampling sit next to each other with one log-weight: one exp for a run.
  std::uint64_t runLog = std::bit_cast<std::uint64_t>(std::numeric_limits<double>::quiet_NaN());
  double runWeight = 0.0;  // what a NaN weighs, should the first one have these very bits
  for (Particle& p : particles) {
    const std::uint64_t log = std::bit_cast<std::uint64_t>(p.weight);
    if (log != runLog) {
      runLog = log;
      // A NaN log-weight (a particle that went non-finite) weighs nothing, so resampling drops it.
      runWeight = std::isnan(p.weight) ? 0.0 : std::exp(p.weight - m);
    }
    p.weight = runWeight;
    sum += p.weight;
  }
  if (sum > 0.0 && std::isfinite(sum)) {
    for (Particle& p : particles) p.weight /= sum;
  } else {
    const double uniform = 1.0 / static_cast<double>(particles.size());
    for (Particle& p : particles) p.weight = uniform;
  }
}

void Localization::updateEstimateLocked() {
  if (particles.empty()) return;
  double w = 0.0, x = 0.0, y = 0.0, s = 0.0, c = 0.0;
  // Copies made by resampling sit next to each other: one sine and cosine for a run.
  std::optional<std::uint32_t> runHeading;
  double runSin = 0.0, runCos = 0.0;
  for (const Particle& p : particles) {
    if (p.weight == 0.0) continue;  // adds nothing, and keeps a non-finite particle out
    const std::uint32_t heading = std::bit_cast<std::uint32_t>(p.heading);
    if (heading != runHeading) {
      runHeading = heading;
      runSin = std::sin(static_cast<double>(p.heading));
      runCos = std::cos(static_cast<double>(p.heading));
    }
    w += p.weight;
    x += p.weight * p.x;
    y += p.weight * p.y;
    s += p.weight * runSin;
    c += p.weight * runCos;
  }
  if (!(w > 0.0)) return;
  estimate.position.x() = static_cast<float>(x / w);
  estimate.position.y() = static_cast<float>(y / w);
  estimate.heading = static_cast<float>(wrapAngleHalfOpen(std::atan2(s, c)));
}

void Localization::resampleLocked() {
  if (particles.empty()) return;
  const std::size_t n = particles.size();
  const double step = 1.0 / static_cast<double>(n);
  const double u0 = uniformDouble(rng) * step;
  double c = particles[0].weight;
  std::size_t i = 0;
  resampleBuffer.clear();
  resampleBuffer.reserve(n);
  resampleSources.resize(n);
  for (std::size_t j = 0; j < n; ++j) {
    const double t = static_cast<double>(j) * step + u0;
    while (t > c && i + 1 < n) c += particles[++i].weight;
    Particle copy = particles[i];
    copy.weight = step;
    resampleBuffer.push_back(copy);
    resampleSources[j] = i;
  }
  particles.swap(resampleBuffer);
}

void Localization::integrateObservationLocked(const Observation& observation) {
  if (particles.empty()) initializeParticlesLocked(observation.pose, observation.sigma);
  const ObservationTerms terms(observation, surfaceTerms);
  weighLocked(observation, terms, particles.size());
  // No estimate here: the one at the end always replaces it, as the weights are normalised by
  // then and so sum above zero, and nothing can see it while the state is locked.

  double q = 0.0;
  for (const Particle& p : particles) q += p.weight * p.weight;
  const double ess = q > 0.0 ? 1.0 / q : 0.0;
  const double n = static_cast<double>(particles.size());
  if (n * config.resample_effective_sample_ratio > ess) {
    resampleLocked();
    carryLogWeightsThroughResamplingLocked();
  }

  const std::size_t k = injectionCount(particles.size(), config.observation_injection_ratio);
  if (k > 0) {
    const bool redrawn = redrawAround(observation, std::span(particles).first(k), rng);
    // Only the re-drawn particles changed; the others are weighed as they were.
    weighLocked(observation, terms, redrawn ? k : 0);
  }
  updateEstimateLocked();
}

}  // namespace libvorn::localization
