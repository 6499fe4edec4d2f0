// Cost of the filter steps per particle: one tick's predict, and one observe without and with
// map readings, at three cloud sizes and three map sizes.
#include <benchmark/benchmark.h>

#include <cmath>
#include <optional>

#include "libvorn/localization/Localization.hpp"

using libvorn::foundation::Pose;
using libvorn::localization::Localization;
using libvorn::localization::LocalizationConfig;
using libvorn::localization::Observation;
using libvorn::map::MapSegment;
using libvorn::map::SegmentKind;
using libvorn::map::SensorOffset;
using libvorn::map::WorldMap;

namespace {

// A 240 x 180 cm table: four lines for every wall, spread over it.
WorldMap tableWithSegments(int count) {
  WorldMap map;
  map.widthCm = 240.0f;
  map.heightCm = 180.0f;
  for (int i = 0; i < count; ++i) {
    const float t = static_cast<float>(i) / static_cast<float>(count);
    const bool wall = i % 5 == 4;
    const float x = 10.0f + 220.0f * t, y = 10.0f + 160.0f * std::fmod(t * 7.0f, 1.0f);
    map.segments.push_back({wall ? SegmentKind::WALL : SegmentKind::LINE, x, y, x + 30.0f,
                            y + (i % 2 ? 20.0f : -15.0f), wall ? 3.0f : 2.0f});
  }
  return map;
}

Pose poseAt(float x, float y, float heading) {
  Pose p;
  p.position = {x, y, 0.0f};
  p.heading = heading;
  return p;
}

Localization makeService(int particles, std::optional<WorldMap> map) {
  LocalizationConfig config;
  config.particle_count = particles;
  config.tick_period_ms = 1000;  // no odometry: the worker only sleeps
  return {nullptr, config, std::move(map)};
}

void perParticle(benchmark::State& state, int particles) {
  state.counters["per_particle"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * particles,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Predict(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Localization loc = makeService(n, std::nullopt);
  auto lock = loc.lockState();
  loc.initializeLocked(poseAt(1.0f, 0.8f, 0.3f));
  const Pose delta = poseAt(0.003f, 0.001f, 0.01f);
  for (auto _ : state) {
    loc.predictLocked(delta);
    benchmark::ClobberMemory();
  }
  perParticle(state, n);
}

void BM_Observe(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const int segments = static_cast<int>(state.range(1));
  Localization loc = makeService(n, segments > 0 ? std::optional(tableWithSegments(segments))
                                                 : std::nullopt);
  Observation o;
  o.pose = poseAt(1.0f, 0.8f, 0.3f);
  o.sigma = {0.02, 0.02, 0.05};
  if (segments > 0) {
    o.surface_measurements = {
        {Observation::SurfaceKind::LINE, SensorOffset{6.0f, 2.0f}, true, 1.0},
        {Observation::SurfaceKind::LINE, SensorOffset{6.0f, -2.0f}, false, 1.0},
        {Observation::SurfaceKind::WALL, SensorOffset{10.0f, 0.0f}, false, 2.0}};
  }
  auto lock = loc.lockState();
  loc.initializeLocked(o.pose);
  for (auto _ : state) {
    loc.integrateObservationLocked(o);
    benchmark::ClobberMemory();
  }
  perParticle(state, n);
}

}  // namespace

BENCHMARK(BM_Predict)->Arg(128)->Arg(1024)->Arg(8192);
// Second argument: map segments (0 = pose only, no map).
BENCHMARK(BM_Observe)->ArgsProduct({{128, 1024, 8192}, {0, 10, 100}});
// How long one observe holds the state mutex at the extreme: about 20 tick periods.
BENCHMARK(BM_Observe)->Args({8192, 1000})->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();
