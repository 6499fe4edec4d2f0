// The particle filter: cloud building, motion, weighting, resampling and injection.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include "FilterRandom.hpp"
#include "LocalizationTestSupport.hpp"
#include "PlainFilter.hpp"
#include "libvorn/geometry/Angle.hpp"
#include "libvorn/localization/Localization.hpp"

using libvorn::foundation::Pose;
using libvorn::localization::Localization;
using libvorn::localization::LocalizationConfig;
using libvorn::localization::Observation;
using libvorn::geometry::wrapAngleHalfOpen;
using libvorn::localization::testing::cloudOf;
using libvorn::localization::testing::exampleMap;
using libvorn::localization::testing::makePose;
using libvorn::localization::testing::PlainFilter;
using libvorn::localization::testing::sameCloud;
using libvorn::localization::testing::sameBits;
using libvorn::map::SensorOffset;
using libvorn::map::WorldMap;
using Particle = Localization::Particle;
using SurfaceKind = Observation::SurfaceKind;

namespace {

// Infinite or NaN sigma marks an observation axis as carrying no information; both values also
// serve as raw log-weights in the normalisation cases below.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Surface measurements stay empty, so the weight depends on pose and sigma alone unless a test
// adds readings afterwards.
Observation makeObservation(const Pose& pose, Eigen::Vector3d sigma) {
  Observation o;
  o.pose = pose;
  o.sigma = sigma;
  return o;
}

// A service without odometry: its worker only sleeps, so the filter is driven by hand
// (under lockState, as the worker would).
std::unique_ptr<Localization> makeFilter(int particles, std::optional<WorldMap> map = std::nullopt,
                                         std::uint32_t seed = 0x5eed1234U) {
  LocalizationConfig config;
  // A count below one is passed on as given; the initialisation test shows it becomes a
  // one-particle cloud.
  config.particle_count = particles;
  // A fixed default seed makes every run of these tests draw the same numbers.
  config.rng_seed = seed;
  config.tick_period_ms = 5;
  return std::make_unique<Localization>(nullptr, config, std::move(map));
}

// The example map with 37 more segments scattered over it (not a whole number of scan blocks).
WorldMap busyMap() {
  WorldMap busy = exampleMap();
  // Seeded layout, so the service and PlainFilter are handed identical segments on every run.
  std::mt19937 layout(9U);
  std::uniform_real_distribution<float> cx(0.0F, 200.0F), cy(0.0F, 100.0F), w(0.0F, 3.0F);
  for (int i = 0; i < 37; ++i) {
    // i % 3 is zero for i = 0, 3, ..., 36, so 13 of the 37 added segments are walls and 24 are
    // lines.
    const auto kind = i % 3 ? libvorn::map::SegmentKind::LINE : libvorn::map::SegmentKind::WALL;
    // Endpoints fall anywhere in 0..200 by 0..100, so segments may cross each other and the
    // example map's own; widths run from 0 to 3.
    busy.segments.push_back({kind, cx(layout), cy(layout), cx(layout), cy(layout), w(layout)});
  }
  return busy;
}

}  // namespace

// Later tests derive their expectations from these values, e.g. noise sigmas 0.002 + 0.02 × 1 =
// 0.022 and 0.01 + 0.05 × 0.5 = 0.035, and injected counts from the 0.35 ratio.
TEST(LocalizationRecordsTest, Defaults) {
  const LocalizationConfig c;
  EXPECT_EQ(c.tick_period_ms, 10);
  EXPECT_EQ(c.particle_count, 128);
  EXPECT_EQ(c.process_translation_noise_m, 0.002);
  EXPECT_EQ(c.process_translation_noise_per_m, 0.02);
  EXPECT_EQ(c.process_heading_noise_rad, 0.01);
  EXPECT_EQ(c.process_heading_noise_per_rad, 0.05);
  EXPECT_EQ(c.observation_injection_ratio, 0.35);
  EXPECT_EQ(c.resample_effective_sample_ratio, 0.5);
  EXPECT_EQ(c.rng_seed, 1592594996U);

  const Observation o;
  EXPECT_EQ(o.pose.position, Eigen::Vector3f::Zero());
  EXPECT_EQ(o.pose.heading, 0.0F);
  EXPECT_EQ(o.sigma, Eigen::Vector3d::Constant(0.001));
  EXPECT_TRUE(o.surface_measurements.empty());

  const Observation::SurfaceMeasurement m;
  EXPECT_EQ(m.kind, SurfaceKind::LINE);
  EXPECT_EQ(m.sensor.forward_cm, 0.0F);
  EXPECT_EQ(m.sensor.strafe_cm, 0.0F);
  EXPECT_TRUE(m.detected);
  EXPECT_EQ(m.sigma_cm, 1.0);
  // One byte, so the surface-term test can cast any uint8_t, such as 200, into SurfaceKind.
  static_assert(sizeof(SurfaceKind) == 1);
}

TEST(ParticleFilterTest, InitialisedCloudIsTightAndTheEstimateExact) {
  // Zero and negative counts are accepted and must still yield a usable cloud.
  for (int count : {128, 5, 1, 0, -7}) {
    auto loc = makeFilter(count);
    const Pose p = makePose(1.25F, -0.5F, 0.125F, 3.1F);
    {
      auto lock = loc->lockState();
      loc->initializeLocked(p);
    }
    const auto cloud = cloudOf(*loc);
    // The expected size is max(1, count): 128 stays 128, while 0 and -7 both give 1.
    const std::size_t n = count < 1 ? 1 : static_cast<std::size_t>(count);
    ASSERT_EQ(cloud.size(), n) << "particle_count " << count;
    for (const Particle& q : cloud) {
      EXPECT_NEAR(q.x, 1.25F, 5e-4);
      EXPECT_NEAR(q.y, -0.5F, 5e-4);
      EXPECT_EQ(q.z, 0.125F);
      // 3.1 rad plus noise can cross pi and wrap to near -pi, so the difference is wrapped before
      // it is compared with zero.
      EXPECT_NEAR(wrapAngleHalfOpen(q.heading - 3.1F), 0.0, 5e-4);
      EXPECT_GE(q.heading, -M_PI);
      EXPECT_LT(q.heading, M_PI);
      // Exactly 1/n, not merely close to it.
      EXPECT_EQ(q.weight, 1.0 / static_cast<double>(n));
    }
    // The estimate is the initial pose itself, bit for bit, not the mean of the noisy cloud.
    const Pose e = loc->getPose();
    EXPECT_EQ(e.position, p.position);
    EXPECT_EQ(e.heading, p.heading);
  }
}

TEST(ParticleFilterTest, SameSeedSameCallsSameCloud) {
  // Five rounds of predict and observe, with one detected and one missed reading, draw from the
  // generator for motion noise and injection.
  auto run = [](std::uint32_t seed) {
    auto loc = makeFilter(64, exampleMap(), seed);
    Observation o = makeObservation(makePose(0.6F, 0.45F, 0.0F, 0.2F), {0.02, 0.02, 0.05});
    o.surface_measurements = {{SurfaceKind::LINE, SensorOffset{5.0F, 0.0F}, true, 1.0},
                              {SurfaceKind::WALL, SensorOffset{0.0F, 3.0F}, false, 2.0}};
    {
      auto lock = loc->lockState();
      loc->initializeLocked(makePose(0.5F, 0.5F, 0.0F, 0.0F));
      for (int i = 0; i < 5; ++i) {
        loc->predictLocked(makePose(0.01F, 0.0F, 0.0F, 0.02F));
        loc->integrateObservationLocked(o);
      }
    }
    return std::make_pair(cloudOf(*loc), loc->getPose());
  };
  const auto [cloudA, poseA] = run(42U);
  const auto [cloudB, poseB] = run(42U);
  const auto [cloudC, poseC] = run(43U);
  EXPECT_TRUE(sameCloud(cloudA, cloudB));
  EXPECT_EQ(poseA.position, poseB.position);
  EXPECT_EQ(poseA.heading, poseB.heading);
  // A different seed must change at least one particle, showing the seed reaches the draws.
  EXPECT_FALSE(sameCloud(cloudA, cloudC));
}

TEST(ParticleFilterTest, PredictAddsWorldMotionAndNoise) {
  struct Case {
    float dx, dh;
    double sigmaXY, sigmaH;  // of the noise, default configuration
  };
  // Translation noise grows with the distance moved and heading noise with the turn: 0.002 + 0.02
  // × 1.0 = 0.022, 0.01 + 0.05 × 0.5 = 0.035; each stays at its floor when only the other moves.
  const Case cases[] = {
      {0.0F, 0.0F, 0.002, 0.01}, {1.0F, 0.0F, 0.022, 0.01}, {0.0F, 0.5F, 0.002, 0.035}};
  for (const Case& c : cases) {
    // 8192 samples keep the sample spread well within 5% of sigma.
    auto loc = makeFilter(8192);
    auto lock = loc->lockState();
    loc->initializeLocked(makePose(0.0F, 0.0F, 0.0F, 0.0F));
    // Spread the headings: the motion is added in world coordinates whatever a particle faces.
    auto& cloud = loc->particlesLocked();
    // Headings step by 0.37 rad, wrapped into [-pi, pi), so the cloud faces every direction.
    for (std::size_t i = 0; i < cloud.size(); ++i)
      cloud[i].heading = static_cast<float>(wrapAngleHalfOpen(0.37 * static_cast<double>(i)));
    const auto before = cloud;
    loc->predictLocked(makePose(c.dx, 0.0F, 0.0F, c.dh));
    double sx = 0, sxx = 0, sy = 0, syy = 0, sh = 0, shh = 0;
    for (std::size_t i = 0; i < cloud.size(); ++i) {
      // The x move is subtracted as given whatever the heading, so a move rotated by heading would
      // show as a biased mean here.
      const double mx = cloud[i].x - before[i].x - c.dx;
      const double my = cloud[i].y - before[i].y;
      // Wrapped because headings near ±pi can jump by 2 pi once noise is added.
      const double mh = wrapAngleHalfOpen(cloud[i].heading - before[i].heading - c.dh);
      sx += mx, sxx += mx * mx, sy += my, syy += my * my, sh += mh, shh += mh * mh;
      // Only x, y and heading move; z and the weights pass through unchanged.
      EXPECT_EQ(cloud[i].z, before[i].z);
      EXPECT_EQ(cloud[i].weight, before[i].weight);
    }
    const double n = static_cast<double>(cloud.size());
    // The mean lies within a tenth of sigma: the noise is centred.
    EXPECT_NEAR(sx / n, 0.0, 0.1 * c.sigmaXY) << "dx " << c.dx;
    EXPECT_NEAR(sy / n, 0.0, 0.1 * c.sigmaXY);
    EXPECT_NEAR(std::sqrt(sxx / n), c.sigmaXY, 0.05 * c.sigmaXY) << "dx " << c.dx;
    EXPECT_NEAR(std::sqrt(syy / n), c.sigmaXY, 0.05 * c.sigmaXY);
    EXPECT_NEAR(std::sqrt(shh / n), c.sigmaH, 0.05 * c.sigmaH) << "dh " << c.dh;
  }
}

// No initialise call: predict on an empty cloud must first fill it with particle_count particles.
TEST(ParticleFilterTest, PredictOnAnEmptyCloudBuildsItAtTheEstimate) {
  auto loc = makeFilter(16);
  auto lock = loc->lockState();
  loc->predictLocked(makePose(0.0F, 0.0F, 0.0F, 0.0F));
  EXPECT_EQ(loc->particlesLocked().size(), 16U);
}

TEST(ParticleFilterTest, HeadingResidualWrapsAcrossPi) {
  auto loc = makeFilter(1);
  Particle p;
  p.heading = 3.1F;
  const Observation o = makeObservation(makePose(0.0F, 0.0F, 0.0F, -3.1F), {kInf, kInf, 1.0});
  // 6.2F is the raw difference 3.1 - (-3.1); wrapping gives 6.2 - 2 pi ≈ -0.0832, the short way
  // across pi.
  const double r = wrapAngleHalfOpen(6.2F);
  EXPECT_NEAR(r, -0.0832, 1e-3);
  // Infinite x and y sigmas add nothing, and with heading sigma 1 the term -log(1) vanishes,
  // leaving -0.5 r².
  EXPECT_DOUBLE_EQ(loc->computeParticleLogWeight(p, o), -0.5 * r * r);
}

TEST(ParticleFilterTest, SigmaFloorsAndNonFiniteAxes) {
  auto loc = makeFilter(1);
  Particle p;
  p.x = 2e-6F;
  const Pose origin = makePose(0.0F, 0.0F, 0.0F, 0.0F);
  struct Case {
    Eigen::Vector3d sigma;
    double expected;
  };
  // r keeps the float rounding of 2e-6F, as the particle's x does.
  const double r = 2e-6F;
  // Zero and negative sigmas are both raised to 1e-6 while inf and NaN axes count zero; worked, r
  // / 1e-6 ≈ 2 gives about -2 + 13.8 = 11.8, and sigma 0.5 with no residual gives -log(0.5) ≈
  // 0.69.
  const Case cases[] = {
      {{kInf, kInf, kInf}, 0.0},
      {{kNaN, kNaN, kNaN}, 0.0},
      {{0.0, kInf, kInf}, -0.5 * (r / 1e-6) * (r / 1e-6) - std::log(1e-6)},
      {{-3.0, kNaN, kInf}, -0.5 * (r / 1e-6) * (r / 1e-6) - std::log(1e-6)},
      {{kInf, 0.5, kInf}, -std::log(0.5)},
  };
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(loc->computeParticleLogWeight(p, makeObservation(origin, c.sigma)), c.expected)
        << c.sigma.transpose();
}

TEST(ParticleFilterTest, NonFiniteObservationLeavesTheCloudAlone) {
  // Infinity and NaN in every axis must be treated alike.
  for (double bad : {kInf, kNaN}) {
    auto loc = makeFilter(128);
    auto lock = loc->lockState();
    loc->initializeLocked(makePose(0.3F, 0.2F, 0.0F, 1.0F));
    auto& cloud = loc->particlesLocked();
    cloud[3].weight = 0.9;  // uneven on purpose: the weighting replaces the weights
    const auto before = cloud;
    loc->integrateObservationLocked(
        makeObservation(makePose(5.0F, 5.0F, 0.0F, -2.0F), {bad, bad, bad}));
    for (std::size_t i = 0; i < cloud.size(); ++i) {
      EXPECT_EQ(cloud[i].x, before[i].x);
      EXPECT_EQ(cloud[i].y, before[i].y);
      EXPECT_EQ(cloud[i].heading, before[i].heading);
      // Even the raised 0.9 comes back as 1/128: weighting and normalising set every weight anew,
      // evenly, when no axis counts.
      EXPECT_EQ(cloud[i].weight, 1.0 / 128.0);
    }
  }
}

TEST(ParticleFilterTest, OnlyTheFiniteAxisIsReDrawn) {
  auto loc = makeFilter(128);
  auto lock = loc->lockState();
  loc->initializeLocked(makePose(0.3F, 0.2F, 0.0F, 0.0F));
  const auto before = loc->particlesLocked();
  // Only the heading is finite, so the observed x and y at 9 m must pull no particle.
  loc->integrateObservationLocked(
      makeObservation(makePose(9.0F, 9.0F, 0.0F, 2.0F), {kInf, kInf, 0.1}));
  const auto& cloud = loc->particlesLocked();
  int redrawn = 0;
  for (std::size_t i = 0; i < cloud.size(); ++i) {
    // Weights are nearly even, so no resampling: the cloud order is kept.
    EXPECT_EQ(cloud[i].x, before[i].x);
    EXPECT_EQ(cloud[i].y, before[i].y);
    // Initialised headings sit near 0, so one within 0.6 rad of 2.0, six sigmas, can only come
    // from a re-draw.
    if (std::fabs(cloud[i].heading - 2.0F) < 0.6F) {
      ++redrawn;
      // Re-drawn particles occupy the front of the cloud, indices 0 to 44.
      EXPECT_LT(i, 45U);
    }
  }
  // 0.35 × 128 = 44.8 gives 45 re-drawn particles.
  EXPECT_EQ(redrawn, 45);
}

TEST(ParticleFilterTest, InjectionCount) {
  struct Case {
    int particles;
    int expected;
  };
  // The expected counts match 0.35 × N rounded to nearest: 44.8 gives 45, 3.5 gives 4, 0.35 gives
  // 0.
  for (const Case c : {Case{128, 45}, Case{10, 4}, Case{1, 0}}) {
    LocalizationConfig config;
    config.particle_count = c.particles;
    // Ratio 0 never resamples, so injected particles are neither copied nor dropped before they
    // are counted.
    config.resample_effective_sample_ratio = 0.0;
    config.tick_period_ms = 5;
    Localization loc(nullptr, config);
    auto lock = loc.lockState();
    loc.initializeLocked(makePose(0.0F, 0.0F, 0.0F, 0.0F));
    loc.integrateObservationLocked(
        makeObservation(makePose(1.0F, 1.0F, 0.0F, 0.0F), {0.01, 0.01, kInf}));
    int moved = 0;
    // Injected particles centre on x = 1 with sigma 0.01 while the rest stay near 0, so 0.5
    // separates them.
    for (const Particle& p : loc.particlesLocked()) moved += p.x > 0.5F;
    EXPECT_EQ(moved, c.expected) << c.particles << " particles";
  }
}

TEST(ParticleFilterTest, EffectiveSampleSizeDecidesResampling) {
  // Without injection and with all-infinite sigma the weights come out uniform, so ESS = N.
  // A resample draws once from the generator; comparing with a twin shows whether it ran.
  auto followUp = [](double resampleRatio, bool observe) {
    LocalizationConfig config;
    config.particle_count = 32;
    config.observation_injection_ratio = 0.0;
    config.resample_effective_sample_ratio = resampleRatio;
    config.tick_period_ms = 5;
    Localization loc(nullptr, config);
    auto lock = loc.lockState();
    loc.initializeLocked(makePose(0.0F, 0.0F, 0.0F, 0.0F));
    if (observe)
      loc.integrateObservationLocked(makeObservation(makePose(0, 0, 0, 0), {kInf, kInf, kInf}));
    // This draws noise after the observation; had a resample taken a draw first, every later noise
    // value shifts and the clouds differ.
    loc.predictLocked(makePose(0.0F, 0.0F, 0.0F, 0.0F));
    return loc.particlesLocked();
  };
  const auto untouched = followUp(0.5, false);
  // ESS 32 against 32 × 0.5 = 16: no resample, and the observation itself, with no injection,
  // draws nothing.
  EXPECT_TRUE(sameCloud(followUp(0.5, true), untouched));
  EXPECT_TRUE(sameCloud(followUp(1.0, true), untouched)) << "N x 1.0 > N is false";
  // 32 × 1.0001 = 32.0032 exceeds 32, so this run resamples and its cloud differs.
  EXPECT_FALSE(sameCloud(followUp(1.0001, true), untouched));
}

TEST(ParticleFilterTest, SystematicResampling) {
  auto loc = makeFilter(50);
  auto lock = loc->lockState();
  loc->initializeLocked(makePose(0.0F, 0.0F, 0.0F, 0.0F));
  auto& cloud = loc->particlesLocked();
  for (std::size_t i = 0; i < cloud.size(); ++i) {
    cloud[i].x = static_cast<float>(i);
    // All mass on particle 17, so every target lands on it.
    cloud[i].weight = i == 17 ? 1.0 : 0.0;
  }
  loc->resampleLocked();
  ASSERT_EQ(cloud.size(), 50U);
  for (const Particle& p : cloud) {
    EXPECT_EQ(p.x, 17.0F);
    // Resampling resets each weight to 1/N.
    EXPECT_EQ(p.weight, 1.0 / 50.0);
  }
  // Uniform weights keep every particle once, in order.
  for (std::size_t i = 0; i < cloud.size(); ++i) cloud[i] = {static_cast<float>(i), 0, 0, 0, 0.02};
  // 0.02 is exactly 1/50, the uniform share.
  loc->resampleLocked();
  for (std::size_t i = 0; i < cloud.size(); ++i) EXPECT_EQ(cloud[i].x, static_cast<float>(i));
  // Weights summing to less than one: the targets beyond them take the last particle.
  for (std::size_t i = 0; i < cloud.size(); ++i)
    cloud[i] = {static_cast<float>(i), 0, 0, 0, i < 10 ? 0.01 : 0.0};
  // Ten weights of 0.01 sum to 0.1; targets 1/50 apart pass that total after about five, and the
  // rest can only take the last particle, x = 49.
  loc->resampleLocked();
  int last = 0;
  for (const Particle& p : cloud) last += p.x == 49.0F;
  // At least 44 of 50, leaving room for where the drawn offset puts the boundary.
  EXPECT_GE(last, 44);
}

TEST(ParticleFilterTest, ResamplingKeepsOrderAndShares) {
  // Systematic resampling of normalised weights: source order is kept, and particle i is
  // copied floor(N w) or ceil(N w) times, whatever the offset drawn. Repeated calls reuse
  // one spare buffer, so sizes and contents must come out right every time.
  std::mt19937 rng(5U);
  std::uniform_real_distribution<double> raw(0.0, 1.0);
  for (int n : {1, 2, 7, 64, 301}) {
    auto loc = makeFilter(n);
    auto lock = loc->lockState();
    loc->initializeLocked(makePose(0.0F, 0.0F, 0.0F, 0.0F));
    auto& cloud = loc->particlesLocked();
    for (int round = 0; round < 20; ++round) {
      std::vector<double> w(n);
      double sum = 0.0;
      // The fourth power skews the weights, so some particles earn several copies and many none.
      for (double& v : w) sum += (v = std::pow(raw(rng), 4.0));
      for (int i = 0; i < n; ++i) cloud[i] = {static_cast<float>(i), 0.0F, 0.0F, 0.0F, w[i] / sum};
      loc->resampleLocked();
      ASSERT_EQ(cloud.size(), static_cast<std::size_t>(n));
      std::vector<int> copies(n, 0);
      for (std::size_t j = 0; j < cloud.size(); ++j) {
        // x holds the source index, so this counts the copies of each source.
        ++copies[static_cast<int>(cloud[j].x)];
        if (j > 0) {
          // Non-decreasing x means targets were filled in source order.
          ASSERT_LE(cloud[j - 1].x, cloud[j].x) << "order of the targets";
        }
        ASSERT_EQ(cloud[j].weight, 1.0 / n);
      }
      for (int i = 0; i < n; ++i) {
        const double share = n * (w[i] / sum);
        // The 1e-9 margin absorbs rounding in n × w / sum; a share below one may give no copy at
        // all.
        ASSERT_GE(copies[i], std::max(0.0, std::floor(share - 1e-9))) << i;
        ASSERT_LE(copies[i], std::ceil(share + 1e-9)) << i;
      }
    }
  }
}

TEST(ParticleFilterTest, NormalisationFallsBackToUniform) {
  auto loc = makeFilter(4);
  auto lock = loc->lockState();
  loc->initializeLocked(makePose(0.0F, 0.0F, 0.0F, 0.0F));
  auto& cloud = loc->particlesLocked();
  const double ninf = -kInf;
  // All -inf, all NaN, or one +inf leave no usable maximum, and each must fall back to 0.25
  // apiece.
  for (auto weights :
       {std::vector<double>{ninf, ninf, ninf, ninf}, std::vector<double>{kNaN, kNaN, kNaN, kNaN},
        std::vector<double>{kInf, 0.0, 0.0, 0.0}}) {
    for (int i = 0; i < 4; ++i) cloud[i].weight = weights[i];
    loc->normalizeWeightsLocked();
    for (const Particle& p : cloud) EXPECT_EQ(p.weight, 0.25);
  }
  // Worked: the maximum is log 3, so the first two become 1/3 and 1, NaN and -inf become 0, and
  // dividing by 4/3 gives 0.25 and 0.75.
  const double logs[] = {0.0, std::log(3.0), kNaN, ninf};
  for (int i = 0; i < 4; ++i) cloud[i].weight = logs[i];
  loc->normalizeWeightsLocked();
  EXPECT_DOUBLE_EQ(cloud[0].weight, 0.25);  // NaN never becomes the maximum
  // NaN weighs 0, while -0.0 and 0.0 both give exp(0) = 1, so 0.5 each.
  const double runs[] = {kNaN, kNaN, -0.0, 0.0};  // runs of one log-weight, NaN first
  for (int i = 0; i < 4; ++i) cloud[i].weight = runs[i];
  loc->normalizeWeightsLocked();
  EXPECT_EQ(cloud[0].weight, 0.0);
  EXPECT_EQ(cloud[1].weight, 0.0);
  EXPECT_EQ(cloud[2].weight, 0.5);
  EXPECT_EQ(cloud[3].weight, 0.5);
}

TEST(ParticleFilterTest, NonFiniteParticlesWeighNothingAndAreResampledAway) {
  auto loc = makeFilter(100);
  auto lock = loc->lockState();
  auto& cloud = loc->particlesLocked();
  loc->initializeLocked(makePose(0.0F, 0.0F, 0.0F, 0.0F));
  const double logs[] = {0.0, std::log(3.0), kNaN, -kInf};
  for (int i = 0; i < 4; ++i) cloud[i].weight = logs[i];
  // The other 96 weigh nothing, so the four set above decide the result.
  for (std::size_t i = 4; i < cloud.size(); ++i) cloud[i].weight = -kInf;
  loc->normalizeWeightsLocked();
  EXPECT_DOUBLE_EQ(cloud[0].weight, 0.25);
  EXPECT_DOUBLE_EQ(cloud[1].weight, 0.75);
  EXPECT_EQ(cloud[2].weight, 0.0) << "NaN never outweighs a finite log-weight";

  // Two thirds of the cloud poisoned beyond the share that injection re-draws.
  loc->initializeLocked(makePose(0.5F, 0.5F, 0.0F, 0.0F));
  // Particles 35 to 99, 65 of 100, get a NaN x; injection re-draws only 35.
  for (std::size_t i = 35; i < cloud.size(); ++i)
    cloud[i].x = std::numeric_limits<float>::quiet_NaN();
  loc->integrateObservationLocked(
      makeObservation(makePose(0.5F, 0.5F, 0.0F, 0.0F), {0.01, 0.01, 0.01}));
  // Every NaN particle must have weighed zero and been dropped by resampling.
  for (const Particle& p : cloud) ASSERT_TRUE(std::isfinite(p.x));
  // The state lock is released before reading the estimate through getPose, as in the other
  // estimate checks.
  lock.unlock();
  const Pose e = loc->getPose();
  // The estimate stays at the observed 0.5, 0.5, untouched by the NaN particles.
  EXPECT_NEAR(e.position.x(), 0.5F, 0.01);
  EXPECT_NEAR(e.position.y(), 0.5F, 0.01);
}

TEST(ParticleFilterTest, EstimateMatchesThePlainWeightedMeanBitForBit) {
  // Particles whose weight underflowed to zero take no part, as they never could; runs of one
  // heading give what each particle alone gives.
  std::mt19937 rng(11U);
  std::uniform_real_distribution<double> raw(-1.0, 1.0);
  auto loc = makeFilter(257);
  auto lock = loc->lockState();
  loc->initializeLocked(makePose(0.0F, 0.0F, 0.0F, 0.0F));
  auto& cloud = loc->particlesLocked();
  for (std::size_t i = 0; i < cloud.size(); ++i) {
    cloud[i].x = static_cast<float>(raw(rng));
    cloud[i].y = static_cast<float>(raw(rng));
    cloud[i].heading = static_cast<float>(3.0 * raw(rng));
    // Every fifth weight is exactly zero; the rest lie in (0, 2).
    cloud[i].weight = i % 5 == 0 ? 0.0 : raw(rng) + 1.0;
    // i % 3 != 0 copies the previous heading, giving runs of three.
    if (i % 3 != 0) cloud[i].heading = cloud[i - 1].heading;  // runs, as resampling leaves them
  }
  // 0.0 and -0.0 compare equal but differ in sign; the estimate must still match the plain sums.
  cloud[1].heading = 0.0F;
  cloud[2].heading = -0.0F;
  // Reference: weighted sums in double, heading from atan2 of the weighted sine and cosine sums,
  // cast to float only at the end.
  double w = 0.0, x = 0.0, y = 0.0, s = 0.0, c = 0.0;
  for (const Particle& p : cloud) {
    w += p.weight;
    x += p.weight * p.x;
    y += p.weight * p.y;
    s += p.weight * std::sin(static_cast<double>(p.heading));
    c += p.weight * std::cos(static_cast<double>(p.heading));
  }
  loc->updateEstimateLocked();
  lock.unlock();
  const Pose e = loc->getPose();
  EXPECT_EQ(e.position.x(), static_cast<float>(x / w));
  EXPECT_EQ(e.position.y(), static_cast<float>(y / w));
  EXPECT_EQ(e.heading, static_cast<float>(wrapAngleHalfOpen(std::atan2(s, c))));
}

TEST(ParticleFilterTest, SurfaceTerms) {
  auto loc = makeFilter(1, exampleMap());
  Particle onLine;  // 0.5 m, 0.5 m: on the line at y = 50 cm
  onLine.x = 0.5F, onLine.y = 0.5F;
  Particle offLine = onLine;  // 10 cm above it
  offLine.y = 0.6F;
  const Observation base = makeObservation(makePose(0, 0, 0, 0), {kInf, kInf, kInf});
  struct Case {
    const Particle* particle;
    bool detected;
    double expected;
  };
  // Reading sigma 2 and 10 cm off the line give u = 0.5 × (10 / 2)² = 12.5.
  const double s = 2.0, u = 0.5 * (10.0 / s) * (10.0 / s);
  // A detected reading scores -u - log s, with a further -0.5 off the line; a missed one scores
  // -exp(-u), which is -1 on the line and about -3.7e-6 at 10 cm.
  const Case cases[] = {
      {&onLine, true, -0.0 - std::log(s)},
      {&offLine, true, -u - std::log(s) - 0.5},
      {&onLine, false, -(0.0 + 1.0)},
      {&offLine, false, -std::exp(-u)},
  };
  for (const Case& c : cases) {
    Observation o = base;
    o.surface_measurements = {{SurfaceKind::LINE, SensorOffset{}, c.detected, s}};
    EXPECT_NEAR(loc->computeParticleLogWeight(*c.particle, o), c.expected, 1e-5)
        << "detected " << c.detected << " y " << c.particle->y;
  }
  // Any kind other than LINE is read as WALL: a sensor at (100, 10) cm sits on the wall at x = 100.
  Particle nearWall;
  nearWall.x = 1.0F, nearWall.y = 0.1F, nearWall.heading = static_cast<float>(M_PI / 2);
  // Kinds 1, 2 and 200 must all score 0: sigma 1 makes -log(1) = 0 and the sensor sits on the
  // wall, so the residual is zero.
  for (std::uint8_t kind : {1, 2, 200}) {
    Observation o = base;
    o.surface_measurements = {
        {static_cast<SurfaceKind>(kind), SensorOffset{0.0F, 0.0F}, true, 1.0}};
    EXPECT_NEAR(loc->computeParticleLogWeight(nearWall, o), 0.0, 1e-5) << int(kind);
  }
}

TEST(ParticleFilterTest, SurfaceReadingsNeedAMapWithThatSurface) {
  Observation o = makeObservation(makePose(0.5F, 0.5F, 0, 0), {0.05, 0.05, 0.1});
  o.surface_measurements = {{SurfaceKind::LINE, SensorOffset{3.0F, 0.0F}, true, 1.0}};
  Particle p;
  p.x = 0.52F, p.y = 0.47F, p.heading = 0.1F;

  auto noMap = makeFilter(1);
  // Without a map the readings are ignored, so the weight equals the pose-only one exactly.
  const Observation poseOnly = makeObservation(o.pose, o.sigma);
  EXPECT_EQ(noMap->computeParticleLogWeight(p, o), noMap->computeParticleLogWeight(p, poseOnly));

  WorldMap wallsOnly = exampleMap();
  wallsOnly.segments.erase(wallsOnly.segments.begin());
  auto loc = makeFilter(32, wallsOnly);
  // A line reading against a map with no line scores -inf.
  EXPECT_EQ(loc->computeParticleLogWeight(p, o), -kInf);
  auto lock = loc->lockState();
  loc->initializeLocked(o.pose);
  for (Particle& q : loc->particlesLocked()) q.weight = loc->computeParticleLogWeight(q, o);
  loc->normalizeWeightsLocked();
  // Every particle scores -inf, so normalisation falls back to uniform 1/32.
  for (const Particle& q : loc->particlesLocked()) EXPECT_EQ(q.weight, 1.0 / 32.0);
}

TEST(ParticleFilterTest, LogWeightMatchesThePlainFormBitForBit) {
  const WorldMap map = exampleMap();
  auto loc = makeFilter(1, map);
  const PlainFilter plainFilter(LocalizationConfig{}, map);
  std::mt19937 rng(3U);
  std::uniform_real_distribution<double> pos(-0.2, 2.2), ang(-9.0, 9.0), off(-15.0, 15.0),
      sig(-0.01, 0.3);
  std::bernoulli_distribution coin(0.5), rare(0.1);
  // About one sigma in ten is inf or NaN, half each; the rest reach below zero to hit the floor,
  // and reading sigmas are that value × 20, from -0.2 to 6.
  auto sigma = [&] { return rare(rng) ? (coin(rng) ? kInf : kNaN) : sig(rng); };
  for (int i = 0; i < 20000; ++i) {
    Particle p;
    // y spans half the range of x, as the map is half as tall as it is wide.
    p.x = static_cast<float>(pos(rng)), p.y = static_cast<float>(pos(rng) / 2);
    p.heading = static_cast<float>(wrapAngleHalfOpen(ang(rng)));
    Observation o =
        makeObservation(makePose(static_cast<float>(pos(rng)), static_cast<float>(pos(rng) / 2),
                                 0.0F, static_cast<float>(ang(rng))),
                        {sigma(), sigma(), sigma()});
    // Zero to three readings, cycling with i.
    const int readings = i % 4;
    for (int k = 0; k < readings; ++k)
      o.surface_measurements.push_back(
          {coin(rng) ? SurfaceKind::LINE : SurfaceKind::WALL,
           SensorOffset{static_cast<float>(off(rng)), static_cast<float>(off(rng))}, coin(rng),
           sig(rng) * 20.0});
    const double fast = loc->computeParticleLogWeight(p, o);
    const double plain = plainFilter.logWeight(p, o);
    // NaN results count as equal whatever their bits.
    ASSERT_TRUE(sameBits(fast, plain) || (std::isnan(fast) && std::isnan(plain)))
        << "case " << i << ": " << fast << " vs " << plain;
  }
}

// Whole runs of predict and observe against the filter written plainly: the map layout, the
// carried log-weights and every shortcut must leave each particle, weight and estimate as is.
TEST(ParticleFilterTest, RunsMatchThePlainFilterBitForBit) {
  const WorldMap busy = busyMap();
  struct Case {
    const char* what;
    bool withMap;
    Eigen::Vector3d sigma;
    double injection, resampleBelow;
  };
  // Each case pins a branch: injection 0 or 1, resampling never or at high ratios, mixed inf and
  // NaN sigmas, readings only, and no map.
  const Case cases[] = {
      {"map and readings, default shares", true, {0.02, 0.02, 0.05}, 0.35, 0.5},
      {"never resampled", true, {0.02, 0.02, 0.05}, 0.35, 0.0},
      {"always resampled, all re-drawn", true, {0.01, 0.01, 0.02}, 1.0, 1.0},
      {"nothing re-drawn", true, {0.02, 0.02, 0.05}, 0.0, 0.9},
      {"only the heading is finite", true, {kInf, kNaN, 0.1}, 0.35, 0.9},
      {"readings only", true, {kInf, kInf, kInf}, 0.35, 0.9},
      {"pose only, no map", false, {0.005, 0.005, 0.01}, 0.35, 0.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LocalizationConfig config;
    config.particle_count = 300;
    config.tick_period_ms = 5;
    config.observation_injection_ratio = c.injection;
    config.resample_effective_sample_ratio = c.resampleBelow;
    const std::optional<WorldMap> map = c.withMap ? std::optional(busy) : std::nullopt;
    Localization loc(nullptr, config, map);
    PlainFilter plain(config, map);
    auto lock = loc.lockState();
    const Pose start = makePose(0.9F, 0.5F, 0.1F, 0.4F);
    // Starts from a spread cloud of 0.03, 0.03 and 0.1 rather than the tight one initializeLocked
    // builds.
    loc.initializeParticlesLocked(start, {0.03, 0.03, 0.1});
    plain.initializeParticles(start, {0.03, 0.03, 0.1});
    for (int round = 0; round < 8; ++round) {
      const Pose delta = makePose(0.004F, -0.002F, 0.0F, 0.03F);
      loc.predictLocked(delta);
      plain.predict(delta);
      // The observation drifts by 0.01, -0.004 and 0.03 rad per round, close to the predicted
      // motion.
      Observation o = makeObservation(
          makePose(0.9F + 0.01F * round, 0.5F - 0.004F * round, 0.0F, 0.4F + 0.03F * round),
          c.sigma);
      // Alternating seen and missed wall readings exercise both surface branches.
      const bool wallSeen = round % 2 == 0;
      o.surface_measurements = {{SurfaceKind::LINE, SensorOffset{10.0F, 5.0F}, true, 1.0},
                                {SurfaceKind::LINE, SensorOffset{10.0F, -5.0F}, false, 0.5},
                                {SurfaceKind::WALL, SensorOffset{15.0F, 0.0F}, wallSeen, 2.0}};
      loc.integrateObservationLocked(o);
      plain.integrate(o);
      ASSERT_TRUE(sameCloud(loc.particlesLocked(), plain.particles)) << "round " << round;
      // Released around getPose, then retaken for the next round's locked calls.
      lock.unlock();
      const Pose e = loc.getPose();
      lock.lock();
      ASSERT_EQ(e.position, plain.estimate.position) << "round " << round;
      ASSERT_EQ(e.heading, plain.estimate.heading) << "round " << round;
    }
  }
}

// A particle gone NaN in one coordinate puts a NaN in the box of its chunk's sensor points;
// the other particles of the chunk must still be weighed against every segment that matters.
TEST(ParticleFilterTest, AParticleNaNInOneCoordinateLeavesTheOthersWeighedPlainly) {
  const WorldMap busy = busyMap();
  // Member pointers let one loop poison x, y and heading in turn.
  float Particle::* const coordinates[] = {&Particle::x, &Particle::y, &Particle::heading};
  for (float Particle::* coordinate : coordinates) {
    LocalizationConfig config;
    config.particle_count = 64;
    config.tick_period_ms = 5;
    config.observation_injection_ratio = 0.0;  // the cloud keeps its order: weights compare
    config.resample_effective_sample_ratio = 0.0;
    Localization loc(nullptr, config, busy);
    PlainFilter plain(config, busy);
    auto lock = loc.lockState();
    const Pose start = makePose(1.0F, 0.5F, 0.0F, 0.3F);
    loc.initializeParticlesLocked(start, {0.3, 0.2, 0.5});
    plain.initializeParticles(start, {0.3, 0.2, 0.5});
    // The same particle is poisoned in both filters, so their clouds stay alike.
    loc.particlesLocked()[5].*coordinate = std::numeric_limits<float>::quiet_NaN();
    plain.particles[5].*coordinate = std::numeric_limits<float>::quiet_NaN();
    Observation o = makeObservation(start, {0.1, 0.1, 0.2});
    o.surface_measurements = {{SurfaceKind::LINE, SensorOffset{10.0F, 5.0F}, true, 1.0},
                              {SurfaceKind::WALL, SensorOffset{15.0F, 0.0F}, false, 1.0}};
    loc.integrateObservationLocked(o);
    plain.integrate(o);
    for (std::size_t i = 0; i < plain.particles.size(); ++i) {
      // Compares bits, so each neighbour's weight and the NaN particle's own must match exactly.
      ASSERT_TRUE(sameBits(loc.particlesLocked()[i].weight, plain.particles[i].weight))
          << "particle " << i << " beside a NaN "
          << (coordinate == &Particle::x   ? "x"
              : coordinate == &Particle::y ? "y"
                                           : "heading");
    }
  }
}
