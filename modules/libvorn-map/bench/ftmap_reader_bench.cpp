// Time and peak heap of parseFtmap on texts of the largest accepted size, in its costliest shapes.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <yaml-cpp/yaml.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>

#include "libvorn/map/WorldMap.hpp"

namespace {

// Sum of the usable sizes of the blocks now allocated through the replaced operators below.
std::atomic<std::size_t> liveBytes{0};
// High-water mark of liveBytes. parse resets it to the live total before each run.
std::atomic<std::size_t> peakBytes{0};

// A null from malloc becomes bad_alloc, as operator new requires. Blocks are counted by
// malloc_usable_size, which can exceed the requested size; uncounted subtracts the same measure,
// so the totals balance.
void* counted(void* p) {
  if (p == nullptr) throw std::bad_alloc();
  const std::size_t now = liveBytes.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
  std::size_t peak = peakBytes.load();
  // Raises the peak only when now is higher. A failed exchange reloads peak, and the loop retries.
  while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) {
  }
  return p;
}

void uncounted(void* p) noexcept {
  if (p == nullptr) return;
  liveBytes.fetch_sub(malloc_usable_size(p));
  std::free(p);
}

}  // namespace

// Replacing the global forms routes every plain and array allocation in the process through the
// counters, including the YAML library's. The sized deletes go to the same path.
void* operator new(std::size_t size) { return counted(std::malloc(size)); }
void* operator new[](std::size_t size) { return counted(std::malloc(size)); }
void operator delete(void* p) noexcept { uncounted(p); }
void operator delete[](void* p) noexcept { uncounted(p); }
void operator delete(void* p, std::size_t) noexcept { uncounted(p); }
void operator delete[](void* p, std::size_t) noexcept { uncounted(p); }

namespace {

using libvorn::map::kFtmapMaxBytes;
using libvorn::map::WorldMap;

// An open flow mapping with a trailing comma, so that a key can follow it.
const std::string kHeader =
    R"({"format": "flowchart-table-map", "version": 1, "table": {"widthCm": 240, "heightCm": 120}, )";

// Repeats item, separated by sep, as often as fits with the closing text within the limit.
std::string filled(const std::string& head, const std::string& item, const std::string& sep,
                   const std::string& tail) {
  // An item is added only while the text, separator, item and tail together still fit, which keeps
  // the result within kFtmapMaxBytes. No separator goes before the first item. If even one item
  // cannot fit, head + tail is returned.
  std::string text = head;
  while (text.size() + sep.size() + item.size() + tail.size() <= kFtmapMaxBytes) {
    if (text.size() > head.size()) text += sep;
    text += item;
  }
  return text + tail;
}

// One flow-style list of identical line entries, as many as fit.
std::string denseMap() {
  return filled(
      kHeader + R"("lines": [)",
      R"({"kind": "line", "startX": 10, "startY": 20, "endX": 30.5, "endY": 40, "widthCm": 1.5})",
      ",", "]}");
}

// Block style: every item ends in a newline, so both the separator and the tail are empty.
std::string blockStyleMap() {
  return filled(
      "format: flowchart-table-map\nversion: 1\ntable:\n  widthCm: 240\n  heightCm: 120\nlines:\n",
      "  - kind: wall\n    startX: 120\n    startY: 0\n    endX: 120\n    endY: 90\n    widthCm: "
      "2\n",
      "", "");
}

// Dense small nodes: ignored by the reader, but every one is built before it looks.
std::string denseScalars() { return filled(kHeader + R"("x": [)", "0", ",", "]}"); }
std::string denseSequences() { return filled(kHeader + R"("x": [)", "[]", ",", "]}"); }
std::string denseMappings() { return filled(kHeader + R"("x": [)", "{a: 0}", ",", "]}"); }
std::string denseBlockNulls() {
  return filled("format: flowchart-table-map\nversion: 1\ntable: {widthCm: 1, heightCm: 1}\nx:\n",
                "-\n", "", "");
}

// Each iteration parses into a new map. The peak is measured against the heap already live before
// the parse, and the counters report the last iteration's figures.
void parse(benchmark::State& state, const std::string& text) {
  std::size_t peak = 0;
  std::size_t segments = 0;
  for (auto _ : state) {
    WorldMap map;
    const std::size_t before = liveBytes.load();
    peakBytes.store(before);
    map.parseFtmap(text);
    peak = peakBytes.load() - before;
    segments = map.segments.size();
    // Keeps the parsed segments from being optimised away.
    benchmark::DoNotOptimize(map.segments.data());
  }
  state.counters["text_bytes"] = static_cast<double>(text.size());
  state.counters["peak_heap_MB"] = static_cast<double>(peak) / 1e6;
  state.counters["heap_per_text_byte"] =
      static_cast<double>(peak) / static_cast<double>(text.size());
  state.counters["segments"] = static_cast<double>(segments);
}

void BM_ParseDenseMap(benchmark::State& state) { parse(state, denseMap()); }
void BM_ParseBlockStyleMap(benchmark::State& state) { parse(state, blockStyleMap()); }
void BM_ParseDenseScalars(benchmark::State& state) { parse(state, denseScalars()); }
void BM_ParseDenseSequences(benchmark::State& state) { parse(state, denseSequences()); }
void BM_ParseDenseMappings(benchmark::State& state) { parse(state, denseMappings()); }
void BM_ParseDenseBlockNulls(benchmark::State& state) { parse(state, denseBlockNulls()); }

// Three iterations each, since a single parse of the largest text is already measured in
// milliseconds.
BENCHMARK(BM_ParseDenseMap)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ParseBlockStyleMap)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ParseDenseScalars)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ParseDenseSequences)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ParseDenseMappings)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ParseDenseBlockNulls)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
