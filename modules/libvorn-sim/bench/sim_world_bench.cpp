// Cost of one simulator tick against walls, of one distance reading, and the real-time factor
// of a 200 Hz simulation on an example table.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "libvorn/sim/SimWorld.hpp"

namespace {

using libvorn::map::MapSegment;
using libvorn::map::SegmentKind;
using libvorn::map::WorldMap;
using libvorn::sim::Pose2D;
using libvorn::sim::RobotConfig;
using libvorn::sim::SimMotorMap;
using libvorn::sim::SimWorld;

constexpr float kDt = 0.005F;  // 200 Hz

MapSegment wall(float sx, float sy, float ex, float ey, float width) {
  return MapSegment{SegmentKind::WALL, sx, sy, ex, ey, width};
}

// A 200 by 100 table: four 2 cm walls box in an arena the robot drives in; the rest are short
// posts beyond it, which the robot never reaches but every test still has to look at.
WorldMap arenaWithWalls(int wallCount) {
  WorldMap m;
  m.widthCm = 200;
  m.heightCm = 100;
  m.segments = {wall(20, 10, 120, 10, 2), wall(120, 10, 120, 90, 2), wall(120, 90, 20, 90, 2),
                wall(20, 90, 20, 10, 2)};
  std::mt19937 rng(42);
  std::uniform_real_distribution<float> x(135, 195);
  std::uniform_real_distribution<float> y(5, 95);
  std::uniform_real_distribution<float> d(-3, 3);
  for (int i = 4; i < wallCount; ++i) {
    const float sx = x(rng);
    const float sy = y(rng);
    m.segments.push_back(wall(sx, sy, sx + d(rng), sy + d(rng), 1.5F));
  }
  return m;
}

SimWorld configured(WorldMap worldMap, const Pose2D& start) {
  SimWorld w;
  w.configure(RobotConfig{}, SimMotorMap{});
  w.setMap(std::move(worldMap));
  w.setPose(start);
  return w;
}

// The robot curves into the arena wall at about 0.5 m/s and slides along it into a corner;
// every 3 simulated seconds it starts over.
void BM_TickAgainstWalls(benchmark::State& state) {
  const Pose2D start{50, 50, 0.6F};
  SimWorld w = configured(arenaWithWalls(static_cast<int>(state.range(0))), start);
  w.setMotorCommand(0, 60);
  w.setMotorCommand(1, 64);
  int ticks = 0;
  for (auto _ : state) {
    w.tick(kDt);
    benchmark::DoNotOptimize(w.pose);
    if (++ticks == 600) {
      state.PauseTiming();
      w.setPose(start);
      ticks = 0;
      state.ResumeTiming();
    }
  }
  state.counters["edges"] =
      static_cast<double>(libvorn::sim::collision::buildCollisionWalls(w.worldMap).size());
}
BENCHMARK(BM_TickAgainstWalls)->Arg(4)->Arg(40)->Arg(400)->Unit(benchmark::kMicrosecond);

// What every tick and every distance reading pays before it tests anything.
void BM_BuildCollisionWalls(benchmark::State& state) {
  const WorldMap m = arenaWithWalls(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(libvorn::sim::collision::buildCollisionWalls(m));
}
BENCHMARK(BM_BuildCollisionWalls)->Arg(4)->Arg(40)->Arg(400)->Unit(benchmark::kMicrosecond);

void BM_DistanceReading(benchmark::State& state) {
  SimWorld w = configured(arenaWithWalls(static_cast<int>(state.range(0))), {50, 50, 0.3F});
  w.attachDistanceSensor(0, 9, 0, 0, 100, "front");
  for (auto _ : state) benchmark::DoNotOptimize(w.readAnalog(0));
}
BENCHMARK(BM_DistanceReading)->Arg(4)->Arg(40)->Arg(400)->Unit(benchmark::kMicrosecond);

// Ten simulated seconds at 200 Hz on the example arena: drive into the dividing wall, turn,
// drive, back off, reading two line sensors and a distance sensor every tick as a program on
// the mock platform would.
void BM_RealTimeFactor(benchmark::State& state) {
  constexpr int kTicks = 2000;
  WorldMap arena;
  arena.loadFtmap(VORN_EXAMPLE_MAP);
  for (auto _ : state) {
    SimWorld w = configured(arena, {25, 100, 0});
    w.attachLineSensor(0, 8, 3, "left line");
    w.attachLineSensor(1, 8, -3, "right line");
    w.attachDistanceSensor(2, 9, 0, 0, 80, "front");
    for (int i = 0; i < kTicks; ++i) {
      const int phase = i / 500;
      w.setMotorCommand(0, phase == 1 ? -40 : (phase == 3 ? -70 : 70));
      w.setMotorCommand(1, phase == 1 ? 40 : (phase == 3 ? -60 : 72));
      w.tick(kDt);
      for (std::uint8_t port = 0; port < 3; ++port) benchmark::DoNotOptimize(w.readAnalog(port));
    }
    benchmark::DoNotOptimize(w.pose);
  }
  state.counters["sim_s_per_s"] =
      benchmark::Counter(kTicks * kDt, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_RealTimeFactor)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
