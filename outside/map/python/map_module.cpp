// murvane.map: Python types of the table map, its queries and its loaders.
// Its quoted texts (docstrings, messages, log lines) are the system's own: fixed, and tested.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <fmt/format.h>

#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "libvorn/bind/ArgumentCast.hpp"
#include "libvorn/bind/RecordProtocol.hpp"
#include "libvorn/bind/SelfNotNone.hpp"
#include "libvorn/map/WorldMap.hpp"

namespace py = pybind11;
using libvorn::map::FtmapParseError;
using libvorn::map::MapSegment;
using libvorn::map::SegmentKind;
using libvorn::map::SensorOffset;
using libvorn::map::WorldMap;
using libvorn::bind::defValueRecord;
using libvorn::bind::field;
using libvorn::bind::pythonTypeName;
using libvorn::bind::SelfNotNone;
using FtmapDictEntry = WorldMap::FtmapDictEntry;

namespace {

template <typename T>
T entryValue(const py::dict& d, const char* key, const char* what) {
  // Checked before indexing so that a missing key raises Python KeyError with the key named, e.g.
  // "map entry has no 'endY'".
  if (!d.contains(key)) throw py::key_error(fmt::format("map entry has no '{}'", key));
  const py::handle value = d[key];
  try {
    // cast runs with conversion on, so for float an int such as 3 becomes 3.0F; for std::string
    // only a str is accepted.
    return value.cast<T>();
  } catch (const py::cast_error&) {
    // The pybind11 cast_error is turned into a Python TypeError naming the key, the expected kind
    // and, through pythonTypeName, the type of the value found.
    throw py::type_error(
        fmt::format("map entry '{}' must be {}, not {}", key, what, pythonTypeName(value)));
  }
}

// A dict entry needs all six keys; other keys are ignored, as in a map file.
FtmapDictEntry entryFromDict(const py::dict& d) {
  // Keys are read in this fixed order, so a dict lacking both "kind" and "widthCm" reports only
  // 'kind', the first missing one.
  FtmapDictEntry e;
  e.kind = entryValue<std::string>(d, "kind", "a str");
  e.startX = entryValue<float>(d, "startX", "a number");
  e.startY = entryValue<float>(d, "startY", "a number");
  e.endX = entryValue<float>(d, "endX", "a number");
  e.endY = entryValue<float>(d, "endY", "a number");
  e.widthCm = entryValue<float>(d, "widthCm", "a number");
  return e;
}

// Walks the iterable exactly once, so generators work. An empty iterable yields an empty vector.
// The first bad item throws, and the entries before it are dropped with the vector.
std::vector<FtmapDictEntry> entriesFrom(const py::iterable& items) {
  std::vector<FtmapDictEntry> entries;
  for (const py::handle item : items) {
    // Tested before FtmapDictEntry, and isinstance also matches dict subclasses, which are read
    // key by key as well.
    if (py::isinstance<py::dict>(item)) {
      entries.push_back(entryFromDict(item.cast<py::dict>()));
    } else if (py::isinstance<FtmapDictEntry>(item)) {
      // Copies the bound entry into the vector, so later edits to the Python object do not reach
      // the loaded map.
      entries.push_back(item.cast<FtmapDictEntry>());
    } else {
      // Any other item, e.g. a tuple or a MapSegment, stops the conversion with a TypeError.
      throw py::type_error(
          fmt::format("map entries must be FtmapDictEntry or dict, not {}", pythonTypeName(item)));
    }
  }
  return entries;
}

// Must run before bindWorldMap: WorldMap's methods take and return these types, and bindWorldMap
// reads the FtmapDictEntry type back from the module.
void bindRecords(py::module_& m) {
  py::enum_<SegmentKind>(m, "SegmentKind", "Whether a map segment is a black line or a wall.")
      .value("LINE", SegmentKind::LINE)
      .value("WALL", SegmentKind::WALL);

  // Held in a named variable rather than chained, so the same class object can be handed to
  // defValueRecord after the fields are defined.
  py::class_<MapSegment> segment(m, "MapSegment",
                                 "A line or wall of the table map, in map-frame cm.");
  segment
      .def(py::init(
               [](SegmentKind kind, float startX, float startY, float endX, float endY,
                  float widthCm) { return MapSegment{kind, startX, startY, endX, endY, widthCm}; }),
           py::arg("kind"), py::arg("startX"), py::arg("startY"), py::arg("endX"), py::arg("endY"),
           py::arg("widthCm"))
      .def_readwrite("kind", &MapSegment::kind, "SegmentKind.LINE or SegmentKind.WALL.")
      .def_readwrite("startX", &MapSegment::startX, "Start point x, cm.")
      .def_readwrite("startY", &MapSegment::startY, "Start point y, cm (map frame, y up).")
      .def_readwrite("endX", &MapSegment::endX, "End point x, cm.")
      .def_readwrite("endY", &MapSegment::endY, "End point y, cm (map frame, y up).")
      .def_readwrite("widthCm", &MapSegment::widthCm,
                     "Drawn width of a line or thickness of a wall, cm.");
  // Lists the same six members as the def_readwrite calls above, in the same order.
  defValueRecord(segment, field("kind", &MapSegment::kind), field("startX", &MapSegment::startX),
                 field("startY", &MapSegment::startY), field("endX", &MapSegment::endX),
                 field("endY", &MapSegment::endY), field("widthCm", &MapSegment::widthCm));

  // Also named, for the defValueRecord call that follows the field definitions.
  py::class_<SensorOffset> offset(m, "SensorOffset",
                                  "A sensor's mounting point relative to the robot.");
  offset
      .def(py::init([](float forward_cm, float strafe_cm) {
             return SensorOffset{forward_cm, strafe_cm};
           }),
           py::arg("forward_cm") = 0.0F, py::arg("strafe_cm") = 0.0F)
      .def_readwrite("forward_cm", &SensorOffset::forward_cm,
                     "Ahead of the robot's pose point along its heading, cm.")
      .def_readwrite("strafe_cm", &SensorOffset::strafe_cm, "To the robot's left, cm.");
  // Passes the two members in the order the constructor takes them.
  defValueRecord(offset, field("forward_cm", &SensorOffset::forward_cm),
                 field("strafe_cm", &SensorOffset::strafe_cm));

  // Unlike MapSegment, kind is held as a str here; it is turned into a SegmentKind only when a
  // loader reads the entry.
  py::class_<FtmapDictEntry> entry(
      m, "FtmapDictEntry", "One entry of a map list for load_from_dict; y counts the file's way.");
  entry
      .def(py::init([](std::string kind, float startX, float startY, float endX, float endY,
                       float widthCm) {
             // kind arrives by value and is moved into the entry, so the Python str is converted
             // only once.
             return FtmapDictEntry{std::move(kind), startX, startY, endX, endY, widthCm};
           }),
           py::arg("kind"), py::arg("startX"), py::arg("startY"), py::arg("endX"), py::arg("endY"),
           py::arg("widthCm"))
      .def_readwrite("kind", &FtmapDictEntry::kind, "\"line\" or \"wall\".")
      .def_readwrite("startX", &FtmapDictEntry::startX, "Start point x, cm.")
      .def_readwrite("startY", &FtmapDictEntry::startY,
                     "Start point y, cm from the file's top edge (flipped on load).")
      .def_readwrite("endX", &FtmapDictEntry::endX, "End point x, cm.")
      .def_readwrite("endY", &FtmapDictEntry::endY,
                     "End point y, cm from the file's top edge (flipped on load).")
      .def_readwrite("widthCm", &FtmapDictEntry::widthCm,
                     "Drawn width of a line or thickness of a wall, cm.");
  // Mirrors the six def_readwrite fields in constructor order.
  defValueRecord(entry, field("kind", &FtmapDictEntry::kind),
                 field("startX", &FtmapDictEntry::startX), field("startY", &FtmapDictEntry::startY),
                 field("endX", &FtmapDictEntry::endX), field("endY", &FtmapDictEntry::endY),
                 field("widthCm", &FtmapDictEntry::widthCm));
}

void bindWorldMap(py::module_& m) {
  // Named so that the FtmapDictEntry attribute can be attached after the chained defs.
  py::class_<WorldMap> cls(m, "WorldMap", "A table map of lines and walls in centimetres.");
  cls.def(py::init<>(), "An empty map of size 0 x 0; fill it with a loader.")
      .def_readwrite("widthCm", &WorldMap::widthCm, "Table size along x, cm.")
      .def_readwrite("heightCm", &WorldMap::heightCm, "Table size along y, cm.")
      // Copies both ways: views into the vector would dangle once a load or an
      // assignment reallocates it.
      .def_property(
          "segments", [](const WorldMap& w) { return w.segments; },
          [](WorldMap& w, std::vector<MapSegment> segments) { w.segments = std::move(segments); },
          "The stored lines and walls; reading gives a copy, assign to change.")
      .def("lines", &WorldMap::lines, SelfNotNone{}, "A copy of the stored lines, in stored order.")
      .def("walls", &WorldMap::walls, SelfNotNone{},
           "A copy of the stored walls, then the four table edges as walls of width 0 while "
           "both sizes are positive.")
      .def("is_on_line", &WorldMap::isOnLine, py::arg("x"), py::arg("y"),
           "Whether table point (x, y) in cm lies on a black line (within half its width, at "
           "least 0.75 cm).")
      .def("is_on_black_line", &WorldMap::isOnBlackLine, py::arg("x"), py::arg("y"),
           "The same answer as is_on_line, under the simulator's name.")
      .def("is_on_wall", &WorldMap::isOnWall, py::arg("x"), py::arg("y"),
           "Whether table point (x, y) in cm lies on a wall or, within 0.5 cm, on a table edge.")
      .def("distance_to_nearest_line", &WorldMap::distanceToNearestLine, py::arg("x"), py::arg("y"),
           "Distance in cm from (x, y) to the nearest line's centre line; inf with no line.")
      .def("distance_to_nearest_wall", &WorldMap::distanceToNearestWall, py::arg("x"), py::arg("y"),
           "Distance in cm from (x, y) to the nearest wall or table edge; inf with neither.")
      .def(
          "sensor_field_position",
          [](const WorldMap& w, float x, float y, float theta, const SensorOffset& offset) {
            // p's own type has no binding here, so its two members are repacked into a plain
            // Python tuple.
            const auto p = w.sensorFieldPosition(x, y, theta, offset);
            // A Python caller gets (x, y), ready to unpack as x, y = ....
            return std::make_tuple(p.x, p.y);
          },
          py::arg("x"), py::arg("y"), py::arg("theta"), py::arg("offset"),
          "(x, y) in cm of a sensor mounted at offset on a robot at (x, y) cm with heading theta "
          "(radians, counter-clockwise).")
      .def("sensor_is_on_line", &WorldMap::sensorIsOnLine, py::arg("x"), py::arg("y"),
           py::arg("theta"), py::arg("offset"),
           "is_on_line at the position of a sensor mounted at offset on a robot at (x, y) cm "
           "with heading theta (radians).")
      .def("sensor_is_on_wall", &WorldMap::sensorIsOnWall, py::arg("x"), py::arg("y"),
           py::arg("theta"), py::arg("offset"),
           "is_on_wall at the position of a sensor mounted at offset on a robot at (x, y) cm "
           "with heading theta (radians).")
      .def("parse_ftmap", &WorldMap::parseFtmap, py::arg("text"),
           "Replace the contents with a map read from flowchart-table-map text (y flipped to "
           "point up).")
      .def("load_ftmap", &WorldMap::loadFtmap, py::arg("path"),
           "Replace the contents with a map read from a flowchart-table-map file (str or "
           "path-like; y flipped to point up).")
      .def(
          "load_from_dict",
          [](WorldMap& w, float width_cm, float height_cm, const py::iterable& entries) {
            // entriesFrom runs in full before loadFromDict is entered. A bad entry therefore
            // raises while the map still holds its previous contents.
            w.loadFromDict(width_cm, height_cm, entriesFrom(entries));
          },
          py::arg("width_cm"), py::arg("height_cm"), py::arg("entries"),
          "Replace the contents with a width_cm x height_cm table and the given entries "
          "(FtmapDictEntry objects or dicts with their six keys; y counts the file's way and "
          "is flipped).")
      .def("__repr__", [](const WorldMap& w) {
        // fmt prints floats in shortest form, so a 200.0 x 120.5 map shows as "WorldMap(200 x
        // 120.5 cm, 7 segments)" for seven segments.
        return fmt::format("WorldMap({} x {} cm, {} segments)", w.widthCm, w.heightCm,
                           w.segments.size());
      });
  // WorldMap.FtmapDictEntry and map.FtmapDictEntry are the same type object, so instances made
  // through either pass the isinstance test in entriesFrom.
  cls.attr("FtmapDictEntry") = m.attr("FtmapDictEntry");

  // A module-level counterpart of WorldMap.parse_ftmap that builds a fresh map. When parsing
  // throws, the exception propagates and no map is returned.
  m.def(
      "parse_ftmap",
      [](const std::string& text) {
        WorldMap w;
        w.parseFtmap(text);
        return w;
      },
      py::arg("text"), "A new map read from flowchart-table-map text.");
  // As parse_ftmap above, but reading from a str or path-like argument converted to
  // std::filesystem::path.
  m.def(
      "load_ftmap",
      [](const std::filesystem::path& path) {
        WorldMap w;
        w.loadFtmap(path);
        return w;
      },
      py::arg("path"), "A new map read from a flowchart-table-map file.");
}

}  // namespace

// The extension's import name is map, which must match the built library's file name.
PYBIND11_MODULE(map, m) {
  m.doc() = "Table maps of lines and walls, and the flowchart-table-map reader";
  // C++ FtmapParseError thrown from any bound call reaches Python as this type, a RuntimeError
  // subclass, so "except RuntimeError" catches it as well.
  py::register_exception<FtmapParseError>(m, "FtmapParseError", PyExc_RuntimeError)
      .attr("__doc__") = "A map file or text that does not follow the flowchart-table-map format.";
  // Records are bound first because bindWorldMap reads the FtmapDictEntry attribute from m.
  bindRecords(m);
  bindWorldMap(m);
}
