// ns per query on random maps of 10, 100 and 1000 segments (half lines, half walls).
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "libvorn/map/WorldMap.hpp"

namespace {

using libvorn::map::MapSegment;
using libvorn::map::SegmentKind;
using libvorn::map::SensorOffset;
using libvorn::map::WorldMap;

// The mask works only because 1024 is a power of two: (1023 + 1) & 1023 wraps back to 0.
constexpr int kProbes = 1024;  // a power of two, cycled through with a mask

struct Fixture {
  WorldMap map;
  std::vector<float> xs, ys, thetas;
};

Fixture makeFixture(int segments) {
  // A fixed seed gives the same maps and probe points on every run, so results can be compared.
  std::mt19937 rng(42);
  std::uniform_real_distribution<float> x(0.0F, 200.0F);
  std::uniform_real_distribution<float> y(0.0F, 100.0F);
  std::uniform_real_distribution<float> width(0.5F, 3.0F);
  std::uniform_real_distribution<float> theta(-3.14F, 3.14F);
  Fixture f;
  f.map.widthCm = 200.0F;
  f.map.heightCm = 100.0F;
  for (int i = 0; i < segments; ++i) {
    // Even indices are lines and odd ones walls, so an even count splits exactly in half.
    const SegmentKind kind = i % 2 == 0 ? SegmentKind::LINE : SegmentKind::WALL;
    f.map.segments.push_back(MapSegment{kind, x(rng), y(rng), x(rng), y(rng), width(rng)});
  }
  // Probe points come from the same generator after the segments, so they differ for each segment
  // count.
  for (int i = 0; i < kProbes; ++i) {
    f.xs.push_back(x(rng));
    f.ys.push_back(y(rng));
    f.thetas.push_back(theta(rng));
  }
  return f;
}

template <typename Query>
void run(benchmark::State& state, Query query) {
  // The fixture is built before the timed loop; range(0) is the segment count from Arg.
  const Fixture f = makeFixture(static_cast<int>(state.range(0)));
  int i = 0;
  for (auto _ : state) {
    // DoNotOptimize keeps the query's result alive, so the call is not removed.
    benchmark::DoNotOptimize(query(f, i));
    i = (i + 1) & (kProbes - 1);
  }
  // One query per iteration, so the reported rate is queries per second.
  state.SetItemsProcessed(state.iterations());
}

void BM_DistanceToNearestLine(benchmark::State& state) {
  run(state, [](const Fixture& f, int i) { return f.map.distanceToNearestLine(f.xs[i], f.ys[i]); });
}

void BM_DistanceToNearestWall(benchmark::State& state) {
  run(state, [](const Fixture& f, int i) { return f.map.distanceToNearestWall(f.xs[i], f.ys[i]); });
}

void BM_SensorIsOnLine(benchmark::State& state) {
  // A fixed mounting offset, so only the probe pose changes between calls.
  const SensorOffset offset{8.0F, -3.0F};
  run(state, [&](const Fixture& f, int i) {
    return f.map.sensorIsOnLine(f.xs[i], f.ys[i], f.thetas[i], offset);
  });
}

// For comparison: both line answers in one pass, against the two queries above together.
void BM_ScanLines(benchmark::State& state) {
  run(state, [](const Fixture& f, int i) { return f.map.scanLines(f.xs[i], f.ys[i]); });
}

BENCHMARK(BM_DistanceToNearestLine)->Arg(10)->Arg(100)->Arg(1000);
BENCHMARK(BM_DistanceToNearestWall)->Arg(10)->Arg(100)->Arg(1000);
BENCHMARK(BM_SensorIsOnLine)->Arg(10)->Arg(100)->Arg(1000);
BENCHMARK(BM_ScanLines)->Arg(10)->Arg(100)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
