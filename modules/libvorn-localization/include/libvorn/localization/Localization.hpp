#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/Pose.hpp"
#include "libvorn/localization/FilterMap.hpp"
#include "libvorn/localization/LocalizationConfig.hpp"
#include "libvorn/localization/Observation.hpp"
#include "libvorn/localization/OdometryFollower.hpp"
#include "libvorn/localization/RateLimit.hpp"
#include "libvorn/map/WorldMap.hpp"
#include "libvorn/odometry/IOdometry.hpp"
#include "libvorn/odometry/IOdometryResets.hpp"

namespace libvorn::localization {

// Thread-safe particle-filter localization: a worker thread follows an odometry source and
// moves the cloud by each tick's odometry change; observe() fuses absolute pose observations.
// Operations named *Locked require stateMutex to be held (see lockState()).
class Localization {
 public:
  struct Particle {
    float x = 0.0F;        // m
    float y = 0.0F;        // m
    float z = 0.0F;        // m, carried from the pose the cloud was built at
    float heading = 0.0F;  // rad, in [-pi, pi)
    double weight = 0.0;   // a log-likelihood between weighting and normalisation
  };

  // Starts the worker. An empty odometry pointer gives a worker that only sleeps. Refuses
  // (std::invalid_argument) a NaN or infinite noise or ratio, and a map holding one.
  Localization(std::shared_ptr<odometry::IOdometry> odometry, LocalizationConfig config,
               std::optional<map::WorldMap> tableMap = std::nullopt);
  ~Localization();
  Localization(const Localization&) = delete;
  Localization& operator=(const Localization&) = delete;

  void start();  // idempotent; serialised with stop()
  void stop();   // idempotent; joins the worker
  bool isRunning() const;

  foundation::Pose getPose() const;
  // Refuses, before it changes anything, an observation whose pose or surface readings hold a
  // NaN or infinite number; a non-finite sigma leaves its axis untouched.
  void observe(const Observation& observation);

  // The filter; each step reads and writes the state guarded by stateMutex.
  void initializeParticlesLocked(const foundation::Pose& pose, const Eigen::Vector3d& sigma);
  void initializeLocked(const foundation::Pose& pose);
  void predictLocked(const foundation::Pose& delta);
  double computeParticleLogWeight(const Particle& particle, const Observation& observation) const;
  void normalizeWeightsLocked();
  void updateEstimateLocked();
  void resampleLocked();
  void integrateObservationLocked(const Observation& observation);

  [[nodiscard]] std::unique_lock<std::mutex> lockState() const {
    return std::unique_lock(stateMutex);
  }
  const std::vector<Particle>& particlesLocked() const { return particles; }
  std::vector<Particle>& particlesLocked() { return particles; }

 private:
  friend class ForkGuard;

  // Per-observation constants of the likelihood, so no logarithm is taken per particle.
  struct ObservationTerms;

  void tickLoop();
  OdometryReading readOdometry() const;
  // `overtaken`: an observe took its baseline after this reading began.
  void followOdometryLocked(const OdometryReading& reading, bool overtaken);
  // Says, at most once a second, that a step of the odometry was taken for a jump.
  void warnOfJumpLocked(const OdometryFollower::Step& step);
  // predictLocked without the estimate, for callers that compute it again anyway.
  void moveParticlesLocked(const foundation::Pose& delta);
  static double poseLogWeight(const Particle& particle, const Observation& observation,
                              const ObservationTerms& terms);
  double logWeight(const Particle& particle, const Observation& observation,
                   const ObservationTerms& terms) const;
  void weighLocked(const Observation& observation, const ObservationTerms& terms,
                   std::size_t fresh);
  void carryLogWeightsThroughResamplingLocked();

  std::shared_ptr<odometry::IOdometry> odometry;
  // The same source, when it counts its resets; null otherwise (every reading in frame 0).
  const odometry::IOdometryResets* const odometryResets;
  const LocalizationConfig config;
  mutable std::mutex stateMutex;
  foundation::Pose estimate;
  // The odometry baseline; the filter is initialised once it has one.
  OdometryFollower odometryFollower;
  // Counts the baselines observe takes, so a tick knows when an observe overtook its reading.
  std::atomic<std::uint64_t> observedBaselines{0};
  RateLimit jumpWarnings{1'000'000'000};  // ns between two warnings of a jump
  std::vector<Particle> particles;
  std::mt19937 rng;
  const std::optional<map::WorldMap> tableMap;
  const std::optional<FilterMap> filterMap = FilterMap::of(tableMap);  // laid out for scans
  std::vector<Particle> resampleBuffer;                  // reused by resampleLocked
  std::vector<std::size_t> resampleSources;  // which old particle each new one copies
  std::vector<double> logWeights;  // of each particle at the last weighting, in cloud order
  std::vector<double> logWeightBuffer;  // reused while carrying them through resampling
  std::vector<std::pair<double, double>> surfaceTerms;  // reused by each observation
  FilterMap::Columns nearSegments;                      // reused by each weighing
  std::atomic<bool> running{false};
  std::mutex lifecycleMutex;  // serialises start() and stop()
  std::mutex wakeMutex;       // with wakeWorker: stop() ends the worker's sleep
  std::condition_variable wakeWorker;
  std::thread worker;
};

}  // namespace libvorn::localization
