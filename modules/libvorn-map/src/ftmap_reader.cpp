// Loaders of the "flowchart-table-map" format, version 1, and of ready entry lists.
#include <yaml-cpp/yaml.h>

#include <fstream>
#include <iterator>
#include <optional>

#include "libvorn/map/WorldMap.hpp"

namespace libvorn::map {

namespace {

constexpr const char* kFormatName = "flowchart-table-map";
constexpr int kFormatVersion = 1;

std::optional<SegmentKind> kindNamed(const std::string& name) {
  if (name == "wall") return SegmentKind::WALL;
  if (name == "line") return SegmentKind::LINE;
  return std::nullopt;
}

SegmentKind requireKind(const std::string& name) {
  const std::optional<SegmentKind> kind = kindNamed(name);
  if (!kind) throw FtmapParseError("ftmap.lines.kind must be 'line' or 'wall'");
  return *kind;
}

// Files count y from the opposite table edge to the map frame.
MapSegment flipped(SegmentKind kind, float startX, float startY, float endX, float endY,
                   float widthCm, float heightCm) {
  return {kind, startX, heightCm - startY, endX, heightCm - endY, widthCm};
}

// Lookups go through const nodes: a missing key must not be created, and its invalid-node
// error must name it.
float number(const YAML::Node& mapping, const char* key) {
  return mapping[key].as<float>();
}

}  // namespace

void WorldMap::parseFtmap(const std::string& text) {
  YAML::Node parsed;
  try {
    parsed = YAML::Load(text);
  } catch (const YAML::Exception& e) {
    throw FtmapParseError(std::string("ftmap parse error: ") + e.what());
  }
  const YAML::Node& root = parsed;
  if (!root.IsMap()) throw FtmapParseError("ftmap root must be an object");

  const YAML::Node format = root["format"];
  if (!format || format.as<std::string>() != kFormatName) {
    throw FtmapParseError("ftmap format must be 'flowchart-table-map'");
  }
  const YAML::Node version = root["version"];
  if (!version || version.as<int>() != kFormatVersion) {
    throw FtmapParseError("ftmap version must be 1");
  }
  const YAML::Node table = root["table"];
  if (!table || !table.IsMap()) throw FtmapParseError("ftmap.table missing");

  // From here on a failure leaves what has been read so far.
  segments.clear();
  widthCm = 0.0f;
  heightCm = 0.0f;
  widthCm = number(table, "widthCm");
  heightCm = number(table, "heightCm");

  const YAML::Node lines = root["lines"];
  if (!lines) return;
  if (!lines.IsSequence()) throw FtmapParseError("ftmap.lines must be an array");
  for (const YAML::Node& entry : lines) {
    if (!entry.IsMap()) throw FtmapParseError("ftmap.lines entry must be an object");
    const SegmentKind kind = requireKind(entry["kind"].as<std::string>());
    const float startY = number(entry, "startY");
    const float endY = number(entry, "endY");
    const float startX = number(entry, "startX");
    const float endX = number(entry, "endX");
    const float width = number(entry, "widthCm");
    segments.push_back(flipped(kind, startX, startY, endX, endY, width, heightCm));
  }
}

void WorldMap::loadFtmap(const std::filesystem::path& path) {
  std::ifstream in(path);
  if (in.fail()) throw FtmapParseError("cannot open ftmap file: " + path.native());
  std::string text;
  try {
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } catch (const std::ios_base::failure&) {
    // Opened but unreadable (a directory, an I/O error): not a file we can read.
    throw FtmapParseError("cannot open ftmap file: " + path.native());
  }
  parseFtmap(text);
}

void WorldMap::loadFromDict(float newWidthCm, float newHeightCm,
                            const std::vector<FtmapDictEntry>& entries) {
  segments.clear();
  widthCm = newWidthCm;
  heightCm = newHeightCm;
  for (const FtmapDictEntry& e : entries) {
    segments.push_back(
        flipped(requireKind(e.kind), e.startX, e.startY, e.endX, e.endY, e.widthCm, heightCm));
  }
}

}  // namespace libvorn::map
