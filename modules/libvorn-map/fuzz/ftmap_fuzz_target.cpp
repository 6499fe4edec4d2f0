// Fuzz entry for the table-map reader: any input must end in a loaded map of finite numbers
// or in one of the reader's documented errors, and the map must stay queryable either way.
#include <yaml-cpp/yaml.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "libvorn/map/WorldMap.hpp"

using libvorn::map::FtmapParseError;
using libvorn::map::SegmentKind;
using libvorn::map::WorldMap;

namespace {

[[noreturn]] void fail(const char* why) {
  std::fprintf(stderr, "ftmap fuzz: %s\n", why);
  std::abort();
}

bool finite(const WorldMap& m) {
  if (!std::isfinite(m.widthCm) || !std::isfinite(m.heightCm)) return false;
  for (const auto& s : m.segments) {
    for (const float v : {s.startX, s.startY, s.endX, s.endY, s.widthCm}) {
      if (!std::isfinite(v)) return false;
    }
  }
  return true;
}

void exerciseQueries(const WorldMap& m) {
  const bool border = m.widthCm > 0.0F && m.heightCm > 0.0F;
  std::size_t lineCount = 0;
  for (const auto& s : m.segments) lineCount += s.kind == SegmentKind::LINE ? 1 : 0;
  if (m.lines().size() != lineCount) fail("lines() lost a segment");
  if (m.walls().size() != m.segments.size() - lineCount + (border ? 4 : 0)) {
    fail("walls() lost a segment");
  }
  for (const auto& s : m.segments) {
    const float x = 0.5F * (s.startX + s.endX);
    const float y = 0.5F * (s.startY + s.endY);
    const auto lines = m.scanLines(x, y);
    const auto walls = m.scanWalls(x, y);
    if (lines.onSurface != m.isOnLine(x, y) || walls.onSurface != m.isOnWall(x, y)) {
      fail("scan disagrees with the on-surface query");
    }
    (void)m.distanceToNearestLine(x, y);
    (void)m.distanceToNearestWall(x, y);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  WorldMap m;
  m.widthCm = 7.0F;
  m.segments.push_back({SegmentKind::WALL, 1, 2, 3, 4, 5});
  try {
    m.parseFtmap(text);
    if (!finite(m)) fail("a loaded map holds a non-finite number");
  } catch (const FtmapParseError&) {
  } catch (const YAML::Exception&) {
  }
  // Anything else escapes and is reported as a crash.
  exerciseQueries(m);
  return 0;
}
