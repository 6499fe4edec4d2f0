// Loaders of the "flowchart-table-map" format, version 1, and of ready entry lists.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <yaml-cpp/yaml.h>

#include <cerrno>
#include <cmath>
#include <limits>
#include <locale>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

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

[[noreturn]] void unknownKind() {
  throw FtmapParseError("ftmap.lines.kind must be 'line' or 'wall'");
}

SegmentKind requireKind(const std::string& name) {
  const std::optional<SegmentKind> kind = kindNamed(name);
  if (!kind) unknownKind();
  return *kind;
}

// Whether a scalar is decimal text whose value lies beyond float's range (1e39, -1e999): the
// YAML conversion refuses it like any non-number, but it is a number, just not a finite one.
bool overflowsFloat(const YAML::Node& node) {
  if (!node.IsScalar()) return false;
  std::istringstream in(node.Scalar());
  in.imbue(std::locale::classic());
  float value = 0.0F;
  in >> value;
  if (!in.fail() || std::fabs(value) != std::numeric_limits<float>::max()) return false;
  in.clear();
  in >> std::ws;
  return in.eof();
}

constexpr const char* kTableField = "ftmap.table";
constexpr const char* kLinesField = "ftmap.lines";

[[noreturn]] void notFinite(const char* field, const char* key) {
  throw FtmapParseError(std::string(field) + '.' + key + " must be a finite number");
}

// A NaN or infinite size or coordinate would silently drop the border walls or poison every
// distance query. field is the key's place in the document, for the message.
float requireFinite(float value, const char* field, const char* key) {
  if (!std::isfinite(value)) notFinite(field, key);
  return value;
}

// Lookups go through const nodes: a missing key must not be created, and its invalid-node
// error must name it.
float number(const YAML::Node& mapping, const char* field, const char* key) {
  const YAML::Node node = mapping[key];
  float value = 0.0F;
  try {
    value = node.as<float>();
  } catch (const YAML::BadConversion&) {
    if (overflowsFloat(node)) notFinite(field, key);
    throw;
  }
  return requireFinite(value, field, key);
}

// Files count y from the opposite table edge to the map frame. A finite y can still flip
// beyond float's range (a height of 3e38, a y of -3e38): refused by the key it came from.
float flippedY(float heightCm, float y, const char* key) {
  return requireFinite(heightCm - y, kLinesField, key);
}

// One entry's segment, its numbers checked in the order a document's entries are read.
MapSegment segmentOf(const WorldMap::FtmapDictEntry& e, SegmentKind kind, float heightCm) {
  const float startY = flippedY(heightCm, requireFinite(e.startY, kLinesField, "startY"), "startY");
  const float endY = flippedY(heightCm, requireFinite(e.endY, kLinesField, "endY"), "endY");
  const float startX = requireFinite(e.startX, kLinesField, "startX");
  const float endX = requireFinite(e.endX, kLinesField, "endX");
  const float width = requireFinite(e.widthCm, kLinesField, "widthCm");
  return {kind, startX, startY, endX, endY, width};
}

[[noreturn]] void cannotOpen(const std::filesystem::path& path) {
  throw FtmapParseError("cannot open ftmap file: " + path.native());
}

[[noreturn]] void tooLarge(const std::filesystem::path& path) {
  throw FtmapParseError("ftmap file larger than " + std::to_string(kFtmapMaxBytes) +
                        " bytes: " + path.native());
}

// Closes the descriptor on every way out.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : descriptor(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (descriptor >= 0) ::close(descriptor);
  }
  int get() const { return descriptor; }

 private:
  int descriptor;
};

// The whole text of a regular file of at most kFtmapMaxBytes. Only regular files are opened
// (a FIFO would block the open, a device may never end), the type is checked again on the
// open descriptor in case the path was swapped, and at most one byte beyond the limit is read.
std::string readMapFile(const std::filesystem::path& path) {
  struct stat info{};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) cannotOpen(path);
  const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (file.get() < 0 || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    cannotOpen(path);
  }
  std::string text(kFtmapMaxBytes + 1, '\0');
  std::size_t filled = 0;
  while (filled < text.size()) {
    const ::ssize_t got = ::read(file.get(), text.data() + filled, text.size() - filled);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      cannotOpen(path);  // opened but unreadable: an I/O error
    }
    filled += static_cast<std::size_t>(got);
  }
  if (filled > kFtmapMaxBytes) tooLarge(path);
  text.resize(filled);
  return text;
}

}  // namespace

void WorldMap::parseFtmap(const std::string& text) {
  // Parsing takes up to some 215 bytes of memory per byte of text: bound it before it starts.
  if (text.size() > kFtmapMaxBytes) {
    throw FtmapParseError("ftmap text larger than " + std::to_string(kFtmapMaxBytes) + " bytes");
  }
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
  widthCm = 0.0F;
  heightCm = 0.0F;
  widthCm = number(table, kTableField, "widthCm");
  heightCm = number(table, kTableField, "heightCm");

  const YAML::Node lines = root["lines"];
  if (!lines) return;
  if (!lines.IsSequence()) throw FtmapParseError("ftmap.lines must be an array");
  for (const YAML::Node& entry : lines) {
    if (!entry.IsMap()) throw FtmapParseError("ftmap.lines entry must be an object");
    const SegmentKind kind = requireKind(entry["kind"].as<std::string>());
    const float startY = flippedY(heightCm, number(entry, kLinesField, "startY"), "startY");
    const float endY = flippedY(heightCm, number(entry, kLinesField, "endY"), "endY");
    const float startX = number(entry, kLinesField, "startX");
    const float endX = number(entry, kLinesField, "endX");
    const float width = number(entry, kLinesField, "widthCm");
    segments.push_back({kind, startX, startY, endX, endY, width});
  }
}

void WorldMap::loadFtmap(const std::filesystem::path& path) { parseFtmap(readMapFile(path)); }

void WorldMap::loadFromDict(float newWidthCm, float newHeightCm,
                            const std::vector<FtmapDictEntry>& entries) {
  // Every segment is made before anything changes, so a number that is not finite leaves the
  // map as it was. The first failure in list order is the one reported: an unknown kind
  // before it stops the load part-way, as in a document.
  requireFinite(newWidthCm, kTableField, "widthCm");
  requireFinite(newHeightCm, kTableField, "heightCm");
  std::vector<MapSegment> made;
  made.reserve(entries.size());
  bool stoppedAtUnknownKind = false;
  for (const FtmapDictEntry& e : entries) {
    const std::optional<SegmentKind> kind = kindNamed(e.kind);
    if (!kind) {
      stoppedAtUnknownKind = true;
      break;
    }
    made.push_back(segmentOf(e, *kind, newHeightCm));
  }
  widthCm = newWidthCm;
  heightCm = newHeightCm;
  segments = std::move(made);
  if (stoppedAtUnknownKind) unknownKind();
}

}  // namespace libvorn::map
