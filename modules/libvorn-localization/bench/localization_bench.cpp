// Cost of the filter steps per particle in the reference scenario, each timed beside the filter
// written plainly (../tests/PlainFilter.hpp) so that every row prints both figures and their
// ratio. Both run the same calls from the same seed; a row whose clouds differ is an error.
//
// Scenario: a cloud around (1.0 m, 0.6 m, 0.3 rad), spreads (0.02, 0.02, 0.05); one tick moves
// (0.003 m, 0.001 m, 0.002 rad); the observation is (1.01, 0.59, 0.32) with sigma (0.01, 0.01,
// 0.02), pose only or with three readings; the 300 x 200 cm map holds N segments, alternately
// line and wall, 30 cm long and 2 cm wide. The cloud is restored before each observe, untimed.
// Two more maps keep every segment near every chunk of particles, where no pruning can help and
// the scan alone counts: 1000 segments from edge to edge of the table, each through a point
// within 10 cm of the sensor points, and 1000 segments 3 cm long packed into a 30 cm square
// under them.
//
// Figures: the lowest and highest median of two runs of --benchmark_repetitions=5, on an 8-core
// shared dev machine (x86-64, the default -O2 build) while other builds ran on it; single
// timings there stray by a third, the ratio less, as both filters run in the same iterations.
//
//   service / plain at        128       1024       8192      20000   ns at 1024, service / plain
//   predict             0.67-0.73  0.68-0.73  0.68-0.73  0.68-0.73   46-70 / 68-96
//   observe, pose only       0.38       0.38  0.43-0.45  0.45-0.46   38-58 / 100-153
//   observe, 10 segm.        0.19       0.17       0.18       0.18   127-144 / 737-826
//   observe, 100 segm.       0.08       0.06       0.05  0.05-0.06   192-208 / 3333-3553
//   observe, 1000 segm.      0.07       0.03       0.03       0.03   1245-1249 / 41832-42268
//   long segments                  0.19-0.25                         4373-4687 / 17126-25011
//   dense square                   0.12-0.16                         3422-3812 / 21799-33400
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <optional>
#include <vector>

#include "../tests/LocalizationTestSupport.hpp"
#include "../tests/PlainFilter.hpp"
#include "libvorn/localization/Localization.hpp"

using libvorn::foundation::Pose;
using libvorn::localization::Localization;
using libvorn::localization::LocalizationConfig;
using libvorn::localization::Observation;
using libvorn::localization::testing::makePose;
using libvorn::localization::testing::PlainFilter;
using libvorn::localization::testing::sameCloud;
using libvorn::map::MapSegment;
using libvorn::map::SegmentKind;
using libvorn::map::SensorOffset;
using libvorn::map::WorldMap;
using Clock = std::chrono::steady_clock;

namespace {

// Where segment i of a map goes: a point of the unit square by low-discrepancy sequences and a
// direction, so that any number of segments spreads evenly.
struct Scatter {
  double fx, fy, angle;
};

// A 300 x 200 cm table of segments, alternately line and wall, 2 cm wide; `ends` turns a
// Scatter into start x, y and end x, y.
template <class Ends>
WorldMap tableOf(int segments, Ends ends) {
  WorldMap map;
  map.widthCm = 300.0F;
  map.heightCm = 200.0F;
  for (int i = 0; i < segments; ++i) {
    const Scatter at{std::fmod(i * 0.6180339887, 1.0), std::fmod(i * 0.7548776662, 1.0),
                     i * 2.3999632297};
    const std::array<float, 4> e = ends(at);
    map.segments.push_back(
        {i % 2 == 0 ? SegmentKind::LINE : SegmentKind::WALL, e[0], e[1], e[2], e[3], 2.0F});
  }
  return map;
}

// Segments 30 cm long scattered over the table, so some lie under the cloud.
WorldMap referenceMap(int segments) {
  return tableOf(segments, [](const Scatter& at) {
    const float x = static_cast<float>(10.0 + 250.0 * at.fx);
    const float y = static_cast<float>(10.0 + 150.0 * at.fy);
    return std::array{x, y, x + static_cast<float>(30.0 * std::cos(at.angle)),
                      y + static_cast<float>(30.0 * std::sin(at.angle))};
  });
}

// The cloud's sensor points gather around this point of the table, cm.
constexpr double kSensorsX = 111.0, kSensorsY = 63.0;

// Segments across the whole table, each through a point within 10 cm of the sensor points:
// every chunk of particles is near all of them, so the pruning can leave out none.
WorldMap longSegmentMap(int segments) {
  return tableOf(segments, [](const Scatter& at) {
    const double px = kSensorsX - 10.0 + 20.0 * at.fx, py = kSensorsY - 10.0 + 20.0 * at.fy;
    const double c = std::cos(at.angle), s = std::sin(at.angle);
    // From edge to edge: the stretch of the line p + t (c, s) inside the table.
    const double tx0 = (0.0 - px) / c, tx1 = (300.0 - px) / c;
    const double ty0 = (0.0 - py) / s, ty1 = (200.0 - py) / s;
    const double from = std::max(std::min(tx0, tx1), std::min(ty0, ty1));
    const double to = std::min(std::max(tx0, tx1), std::max(ty0, ty1));
    return std::array{static_cast<float>(px + from * c), static_cast<float>(py + from * s),
                      static_cast<float>(px + to * c), static_cast<float>(py + to * s)};
  });
}

// Segments 3 cm long packed into a 30 cm square under the sensor points.
WorldMap denseSquareMap(int segments) {
  return tableOf(segments, [](const Scatter& at) {
    const double x = kSensorsX - 15.0 + 30.0 * at.fx, y = kSensorsY - 15.0 + 30.0 * at.fy;
    return std::array{static_cast<float>(x), static_cast<float>(y),
                      static_cast<float>(x + 3.0 * std::cos(at.angle)),
                      static_cast<float>(y + 3.0 * std::sin(at.angle))};
  });
}

Observation referenceObservation(bool withReadings) {
  Observation o;
  o.pose = makePose(1.01F, 0.59F, 0.0F, 0.32F);
  o.sigma = {0.01, 0.01, 0.02};
  if (withReadings) {
    o.surface_measurements = {{Observation::SurfaceKind::LINE, SensorOffset{10, 5}, true, 1.0},
                              {Observation::SurfaceKind::LINE, SensorOffset{10, -5}, false, 1.0},
                              {Observation::SurfaceKind::WALL, SensorOffset{15, 0}, false, 1.0}};
  }
  return o;
}

// The service and its plain twin, both holding the same reference cloud.
struct Pair {
  Pair(int particles, std::optional<WorldMap> map)
      : config(configFor(particles)), service(nullptr, config, map), plain(config, map) {
    const Pose centre = makePose(1.0F, 0.6F, 0.0F, 0.3F);
    const Eigen::Vector3d spread{0.02, 0.02, 0.05};
    auto lock = service.lockState();
    service.initializeParticlesLocked(centre, spread);
    plain.initializeParticles(centre, spread);
    start = plain.particles;
  }

  static LocalizationConfig configFor(int particles) {
    LocalizationConfig c;
    c.particle_count = particles;
    c.tick_period_ms = 1000;  // no odometry: the worker only sleeps
    return c;
  }

  bool same() const {
    const Pose e = service.getPose();
    return sameCloud(libvorn::localization::testing::cloudOf(service), plain.particles) &&
           e.position == plain.estimate.position && e.heading == plain.estimate.heading;
  }

  LocalizationConfig config;
  Localization service;
  PlainFilter plain;
  std::vector<Localization::Particle> start;
};

// Times `fast` as the benchmark's own figure and `slow` beside it; prints both per particle.
template <class Restore, class Fast, class Slow>
void timeSideBySide(benchmark::State& state, Pair& pair, int particles, Restore restore, Fast fast,
                    Slow slow) {
  double fastNs = 0.0, slowNs = 0.0;
  std::unique_lock lock = pair.service.lockState();
  for (auto _ : state) {
    restore();
    const auto t0 = Clock::now();
    fast();
    const auto t1 = Clock::now();
    slow();
    const auto t2 = Clock::now();
    const double f = std::chrono::duration<double, std::nano>(t1 - t0).count();
    fastNs += f;
    slowNs += std::chrono::duration<double, std::nano>(t2 - t1).count();
    state.SetIterationTime(f * 1e-9);
  }
  lock.unlock();
  if (!pair.same()) state.SkipWithError("the service's cloud differs from the plain filter's");
  const double perCall = static_cast<double>(state.iterations()) * particles;
  state.counters["ns_per_particle"] = fastNs / perCall;
  state.counters["plain_ns_per_particle"] = slowNs / perCall;
  state.counters["new_over_plain"] = fastNs / slowNs;
  state.counters["ms_per_call"] = fastNs / static_cast<double>(state.iterations()) * 1e-6;
}

void BM_Predict(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Pair pair(n, std::nullopt);
  const Pose delta = makePose(0.003F, 0.001F, 0.0F, 0.002F);
  timeSideBySide(
      state, pair, n, [] {}, [&] { pair.service.predictLocked(delta); },
      [&] { pair.plain.predict(delta); });
}

void timeObserve(benchmark::State& state, const WorldMap& map, bool withReadings) {
  const int n = static_cast<int>(state.range(0));
  Pair pair(n, map);
  const Observation o = referenceObservation(withReadings);
  timeSideBySide(
      state, pair, n,
      [&] {
        pair.service.particlesLocked() = pair.start;
        pair.plain.particles = pair.start;
      },
      [&] { pair.service.integrateObservationLocked(o); }, [&] { pair.plain.integrate(o); });
}

// Second argument: map segments; 0 observes the pose only.
void BM_Observe(benchmark::State& state) {
  const int segments = static_cast<int>(state.range(1));
  timeObserve(state, referenceMap(segments), segments > 0);
}

// Second argument: map segments.
void BM_ObserveLongSegments(benchmark::State& state) {
  timeObserve(state, longSegmentMap(static_cast<int>(state.range(1))), true);
}

void BM_ObserveDenseSquare(benchmark::State& state) {
  timeObserve(state, denseSquareMap(static_cast<int>(state.range(1))), true);
}

}  // namespace

BENCHMARK(BM_Predict)->Arg(128)->Arg(1024)->Arg(8192)->Arg(20000)->UseManualTime();
BENCHMARK(BM_Observe)->ArgsProduct({{128, 1024, 8192, 20000}, {0, 10, 100}})->UseManualTime();
// An observe on a large map holds the state mutex for many tick periods: ms_per_call shows it.
BENCHMARK(BM_Observe)
    ->ArgsProduct({{128, 1024, 8192, 20000}, {1000}})
    ->UseManualTime()
    ->Iterations(3);
// Where the pruning cannot help: the scan itself.
BENCHMARK(BM_ObserveLongSegments)->Args({1024, 1000})->UseManualTime();
BENCHMARK(BM_ObserveDenseSquare)->Args({1024, 1000})->UseManualTime();

BENCHMARK_MAIN();
