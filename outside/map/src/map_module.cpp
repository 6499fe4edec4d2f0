// murvane.map: Python types of the table map, its queries and its loaders.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <fmt/format.h>

#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "SelfNotNone.hpp"
#include "WorldMap.hpp"

namespace py = pybind11;
using libvorn::map::FtmapParseError;
using libvorn::map::MapSegment;
using libvorn::map::SegmentKind;
using libvorn::map::SensorOffset;
using libvorn::map::WorldMap;
using libvorn::pybind::SelfNotNone;
using FtmapDictEntry = WorldMap::FtmapDictEntry;

namespace {

// Only WALL gives "WALL"; every other value, LINE included, prints as "LINE".
const char* kindName(SegmentKind kind) { return kind == SegmentKind::WALL ? "WALL" : "LINE"; }

template <typename T>
T entryValue(const py::dict& d, const char* key, const char* what) {
  // Tested first so the KeyError names the missing key, e.g. "map entry has no 'kind'".
  if (!d.contains(key)) throw py::key_error(fmt::format("map entry has no '{}'", key));
  const py::handle value = d[key];
  try {
    // With conversion on, an int passes for float (5 becomes 5.0F), while "kind" accepts only a
    // str.
    return value.cast<T>();
  } catch (const py::cast_error&) {
    // Rethrown as TypeError naming the value's Python type, e.g. {"startX": "a"} gives "map entry
    // 'startX' must be a number, not str".
    throw py::type_error(fmt::format("map entry '{}' must be {}, not {}", key, what,
                                     py::type::handle_of(value).attr("__name__").cast<std::string>()));
  }
}

// A dict entry needs all six keys; other keys are ignored, as in a map file.
FtmapDictEntry entryFromDict(const py::dict& d) {
  // Keys are read in this order, so when several are missing the error names the first of them
  // here.
  FtmapDictEntry e;
  e.kind = entryValue<std::string>(d, "kind", "a str");
  e.startX = entryValue<float>(d, "startX", "a number");
  e.startY = entryValue<float>(d, "startY", "a number");
  e.endX = entryValue<float>(d, "endX", "a number");
  e.endY = entryValue<float>(d, "endY", "a number");
  e.widthCm = entryValue<float>(d, "widthCm", "a number");
  return e;
}

// One pass over any iterable; an empty one gives an empty vector, and the first unsupported item
// aborts the whole conversion.
std::vector<FtmapDictEntry> entriesFrom(const py::iterable& items) {
  std::vector<FtmapDictEntry> entries;
  for (const py::handle item : items) {
    // Dicts, including dict subclasses, are read key by key through entryFromDict.
    if (py::isinstance<py::dict>(item)) {
      entries.push_back(entryFromDict(item.cast<py::dict>()));
    } else if (py::isinstance<FtmapDictEntry>(item)) {
      // Bound entries are copied, so edits made to them afterwards do not reach the map.
      entries.push_back(item.cast<FtmapDictEntry>());
    } else {
      // Other items raise TypeError with their type's __name__, e.g. "not tuple".
      throw py::type_error(
          fmt::format("map entries must be FtmapDictEntry or dict, not {}",
                      py::type::handle_of(item).attr("__name__").cast<std::string>()));
    }
  }
  return entries;
}

// Runs before bindWorldMap, which takes and returns these types and reads FtmapDictEntry back from
// the module.
void bindRecords(py::module_& m) {
  py::enum_<SegmentKind>(m, "SegmentKind", "Whether a map segment is a black line or a wall.")
      .value("LINE", SegmentKind::LINE)
      .value("WALL", SegmentKind::WALL);

  py::class_<MapSegment>(m, "MapSegment", "A line or wall of the table map, in map-frame cm.")
      .def(py::init([](SegmentKind kind, float startX, float startY, float endX, float endY,
                       float widthCm) {
             // Members are set in declaration order, matching the keyword arguments above.
             return MapSegment{kind, startX, startY, endX, endY, widthCm};
           }),
           py::arg("kind"), py::arg("startX"), py::arg("startY"), py::arg("endX"),
           py::arg("endY"), py::arg("widthCm"))
      .def_readwrite("kind", &MapSegment::kind)
      .def_readwrite("startX", &MapSegment::startX)
      .def_readwrite("startY", &MapSegment::startY)
      .def_readwrite("endX", &MapSegment::endX)
      .def_readwrite("endY", &MapSegment::endY)
      .def_readwrite("widthCm", &MapSegment::widthCm)
      .def("__repr__", [](const MapSegment& s) {
        // Prints e.g. "MapSegment(WALL, (0, 0) -> (10, 5), widthCm=2)", with floats in fmt's
        // shortest form.
        return fmt::format("MapSegment({}, ({}, {}) -> ({}, {}), widthCm={})", kindName(s.kind),
                           s.startX, s.startY, s.endX, s.endY, s.widthCm);
      });

  py::class_<SensorOffset>(m, "SensorOffset", "A sensor's mounting point relative to the robot.")
      .def(py::init([](float forward_cm, float strafe_cm) {
             // Both defaults are 0, so SensorOffset() places the sensor at the pose point.
             return SensorOffset{forward_cm, strafe_cm};
           }),
           py::arg("forward_cm") = 0.0f, py::arg("strafe_cm") = 0.0f)
      .def_readwrite("forward_cm", &SensorOffset::forward_cm)
      .def_readwrite("strafe_cm", &SensorOffset::strafe_cm)
      .def("__repr__", [](const SensorOffset& o) {
        // Prints e.g. "SensorOffset(forward_cm=3.5, strafe_cm=0)".
        return fmt::format("SensorOffset(forward_cm={}, strafe_cm={})", o.forward_cm,
                           o.strafe_cm);
      });

  py::class_<FtmapDictEntry>(m, "FtmapDictEntry",
                             "One entry of a map list for load_from_dict; y counts the file's way.")
      .def(py::init([](std::string kind, float startX, float startY, float endX, float endY,
                       float widthCm) {
             // kind is taken by value and moved in, so it stays a free string until a loader reads
             // it.
             return FtmapDictEntry{std::move(kind), startX, startY, endX, endY, widthCm};
           }),
           py::arg("kind"), py::arg("startX"), py::arg("startY"), py::arg("endX"),
           py::arg("endY"), py::arg("widthCm"))
      .def_readwrite("kind", &FtmapDictEntry::kind)
      .def_readwrite("startX", &FtmapDictEntry::startX)
      .def_readwrite("startY", &FtmapDictEntry::startY)
      .def_readwrite("endX", &FtmapDictEntry::endX)
      .def_readwrite("endY", &FtmapDictEntry::endY)
      .def_readwrite("widthCm", &FtmapDictEntry::widthCm)
      .def("__repr__", [](const FtmapDictEntry& e) {
        // kind is shown quoted as given, e.g. "FtmapDictEntry('line', (0, 0) -> (10, 0),
        // widthCm=2)".
        return fmt::format("FtmapDictEntry('{}', ({}, {}) -> ({}, {}), widthCm={})", e.kind,
                           e.startX, e.startY, e.endX, e.endY, e.widthCm);
      });
}

void bindWorldMap(py::module_& m) {
  py::class_<WorldMap> cls(m, "WorldMap", "A table map of lines and walls in centimetres.");
  // Default-constructed WorldMap, filled later by one of the loaders below.
  cls.def(py::init<>())
      .def_readwrite("widthCm", &WorldMap::widthCm)
      .def_readwrite("heightCm", &WorldMap::heightCm)
      // Copies both ways: views into the vector would dangle once a load or an
      // assignment reallocates it.
      .def_property(
          "segments", [](const WorldMap& w) { return w.segments; },
          [](WorldMap& w, std::vector<MapSegment> segments) { w.segments = std::move(segments); },
          "The stored lines and walls; reading gives a copy, assign to change.")
      .def("lines", &WorldMap::lines, SelfNotNone{})
      .def("walls", &WorldMap::walls, SelfNotNone{})
      .def("is_on_line", &WorldMap::isOnLine, py::arg("x"), py::arg("y"))
      .def("is_on_black_line", &WorldMap::isOnBlackLine, py::arg("x"), py::arg("y"))
      .def("is_on_wall", &WorldMap::isOnWall, py::arg("x"), py::arg("y"))
      .def("distance_to_nearest_line", &WorldMap::distanceToNearestLine, py::arg("x"),
           py::arg("y"))
      .def("distance_to_nearest_wall", &WorldMap::distanceToNearestWall, py::arg("x"),
           py::arg("y"))
      .def(
          "sensor_field_position",
          [](const WorldMap& w, float x, float y, float theta, const SensorOffset& offset) {
            // p's type is not bound here, so its members are repacked as a plain Python tuple.
            const auto p = w.sensorFieldPosition(x, y, theta, offset);
            return std::make_tuple(p.x, p.y);
          },
          py::arg("x"), py::arg("y"), py::arg("theta"), py::arg("offset"))
      .def("sensor_is_on_line", &WorldMap::sensorIsOnLine, py::arg("x"), py::arg("y"),
           py::arg("theta"), py::arg("offset"))
      .def("sensor_is_on_wall", &WorldMap::sensorIsOnWall, py::arg("x"), py::arg("y"),
           py::arg("theta"), py::arg("offset"))
      .def("parse_ftmap", &WorldMap::parseFtmap, py::arg("text"))
      .def("load_ftmap", &WorldMap::loadFtmap, py::arg("path"))
      .def(
          "load_from_dict",
          [](WorldMap& w, float width_cm, float height_cm, const py::iterable& entries) {
            // All entries are converted before loadFromDict runs, so a conversion error leaves the
            // map as it was.
            w.loadFromDict(width_cm, height_cm, entriesFrom(entries));
          },
          py::arg("width_cm"), py::arg("height_cm"), py::arg("entries"))
      .def("__repr__", [](const WorldMap& w) {
        // Sizes print in fmt's shortest float form, e.g. "WorldMap(200 x 120.5 cm, 7 segments)".
        return fmt::format("WorldMap({} x {} cm, {} segments)", w.widthCm, w.heightCm,
                           w.segments.size());
      });
  // Makes WorldMap.FtmapDictEntry the same type object as the module's FtmapDictEntry.
  cls.attr("FtmapDictEntry") = m.attr("FtmapDictEntry");

  // Builds a fresh map per call, and any parse error propagates instead of returning a map.
  m.def(
      "parse_ftmap",
      [](const std::string& text) {
        WorldMap w;
        w.parseFtmap(text);
        return w;
      },
      py::arg("text"), "A new map read from flowchart-table-map text.");
  // path accepts a str or path-like object and converts it to std::filesystem::path.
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

PYBIND11_MODULE(map, m) {
  m.doc() = "Table maps of lines and walls, and the flowchart-table-map reader";
  // FtmapParseError from any bound call surfaces as this RuntimeError subclass.
  py::register_exception<FtmapParseError>(m, "FtmapParseError", PyExc_RuntimeError);
  // Must come before bindWorldMap, which reads FtmapDictEntry from m.
  bindRecords(m);
  bindWorldMap(m);
}
