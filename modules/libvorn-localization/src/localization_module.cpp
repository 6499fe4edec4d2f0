// The `localization` extension module.
// Its quoted texts (docstrings, messages, log lines) are the system's own: fixed, and tested.

// The Eigen caster's fixed-size load trips a false maybe-uninitialized warning in g++ 14.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <pybind11/eigen.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "libvorn/bind/ArgumentCast.hpp"
#include "libvorn/bind/Pybind11Internals.hpp"
#include "libvorn/bind/RecordProtocol.hpp"
#include "libvorn/bind/SelfNotNone.hpp"
#include "libvorn/localization/Localization.hpp"
#include "libvorn/localization/LocalizationConfig.hpp"
#include "libvorn/localization/Observation.hpp"
#include "libvorn/localization/OdometryExitGate.hpp"
#include "libvorn/map/WorldMap.hpp"
#include "libvorn/odometry/IOdometry.hpp"

namespace py = pybind11;
using libvorn::foundation::Pose;
using libvorn::localization::Localization;
using libvorn::localization::LocalizationConfig;
using libvorn::localization::Observation;
using libvorn::localization::OdometryExitGate;
using libvorn::map::SensorOffset;
using libvorn::map::WorldMap;
using libvorn::odometry::IOdometry;
using libvorn::bind::castNamed;
using libvorn::bind::defRecordRepr;
using libvorn::bind::field;
using libvorn::bind::fieldShownWhenNotEmpty;
using libvorn::bind::SelfNotNone;
using SurfaceKind = Observation::SurfaceKind;
using SurfaceMeasurement = Observation::SurfaceMeasurement;

namespace {

// Any array-like of three numbers (1-D of 3, or 3 x 1), else any sequence of length 3.
Eigen::Vector3d toSigma(const py::object& value) {
  // An array-like that loads as a three-vector is used as it is; anything else falls through to
  // the sequence path, so a list such as [0.01, 0.01, math.inf] is read element by element below.
  if (auto array = libvorn::bind::tryLoad<Eigen::Vector3d>(value)) return *array;
  // A value that is not a Python sequence fails in this conversion, before its length is checked.
  const py::sequence sequence(value);
  // The length is checked before any element is converted, so a two-element list raises this
  // ValueError even if its elements are not numbers.
  if (sequence.size() != 3)
    throw py::value_error("sigma must have exactly 3 elements (x, y, theta)");
  const auto element = [&](std::size_t i) {
    // Each element is converted on its own, and a failure names "sigma elements" and "numbers"
    // rather than the position of the bad element.
    return castNamed<double>(sequence[i], "sigma elements", "numbers");
  };
  // Order is x, y, theta, the same order that sigmaTuple reads back.
  return {element(0), element(1), element(2)};
}

py::tuple sigmaTuple(const Observation& o) {
  // Returns a fresh tuple of copies, so changing what Python holds never reaches the observation;
  // only assigning the sigma property does.
  return py::make_tuple(o.sigma.x(), o.sigma.y(), o.sigma.z());
}

// Anything with forward_cm and strafe_cm, else a SensorOffset. A None reaches the SensorOffset
// cast, whose reference error makes the call fail as one with incompatible arguments.
SensorOffset toSensorOffset(const py::object& value) {
  // Any object that carries both attributes takes this path, whatever its type; an object with
  // only one of them falls through to the SensorOffset cast.
  if (py::hasattr(value, "forward_cm") && py::hasattr(value, "strafe_cm")) {
    // Each attribute is converted to float separately, and the error names the attribute path so
    // the caller can tell which one was wrong.
    const auto forward =
        castNamed<float>(value.attr("forward_cm"), "sensor.forward_cm", "a number");
    const auto strafe = castNamed<float>(value.attr("strafe_cm"), "sensor.strafe_cm", "a number");
    return {forward, strafe};
  }
  // Reached for anything without both attributes, including None, as the comment above describes.
  return castNamed<SensorOffset>(value, "sensor",
                                 "a murvane.map.SensorOffset or have forward_cm and strafe_cm");
}

void bindSurfaceKind(py::module_& m) {
  // Registered first because SurfaceMeasurement uses SurfaceKind as a field and constructor
  // argument type.
  py::enum_<SurfaceKind>(m, "SurfaceKind")
      .value("LINE", SurfaceKind::LINE)
      .value("WALL", SurfaceKind::WALL);
}

void bindSurfaceMeasurement(py::module_& m) {
  // A plain record; sensor input goes through toSensorOffset in both the constructor and the
  // setter, so both accept the same shapes.
  py::class_<SurfaceMeasurement> cls(
      m, "SurfaceMeasurement",
      "Map-projected boolean sensor observation used as a soft particle likelihood.");
  // Besides the empty constructor, only kind and sensor are required; detected defaults to true
  // and sigma_cm to 1.0.
  cls.def(py::init<>())
      .def(py::init([](SurfaceKind kind, const py::object& sensor, bool detected, double sigma_cm) {
             return SurfaceMeasurement{kind, toSensorOffset(sensor), detected, sigma_cm};
           }),
           py::arg("kind"), py::arg("sensor"), py::arg("detected") = true,
           py::arg("sigma_cm") = 1.0)
      .def_readwrite("kind", &SurfaceMeasurement::kind)
      .def_property(
          "sensor",
          [](const SurfaceMeasurement& s) {
            // The getter builds a new (forward_cm, strafe_cm) tuple on each read, so editing it
            // leaves the measurement unchanged.
            return py::make_tuple(s.sensor.forward_cm, s.sensor.strafe_cm);
          },
          [](SurfaceMeasurement& s, const py::object& value) { s.sensor = toSensorOffset(value); })
      .def_property_readonly("forward_cm",
                             [](const SurfaceMeasurement& s) { return s.sensor.forward_cm; })
      .def_property_readonly("strafe_cm",
                             [](const SurfaceMeasurement& s) { return s.sensor.strafe_cm; })
      .def_readwrite("detected", &SurfaceMeasurement::detected)
      .def_readwrite("sigma_cm", &SurfaceMeasurement::sigma_cm);
  // The repr lists the four fields in constructor argument order.
  defRecordRepr(cls, field("kind", &SurfaceMeasurement::kind),
                field("sensor", &SurfaceMeasurement::sensor),
                field("detected", &SurfaceMeasurement::detected),
                field("sigma_cm", &SurfaceMeasurement::sigma_cm));
}

// Element views read earlier point into the stored list. Replacing the list hands its old
// buffer to the views that still point into it (an element, or its `kind`), so they
// keep reading valid memory instead of freed memory; with no such view it is freed at once.
void replaceSurfaceMeasurements(Observation& o, std::vector<SurfaceMeasurement> fresh) {
  using List = std::vector<SurfaceMeasurement>;
  // Moving keeps the element buffer, so element addresses that views recorded still match; holding
  // it on the heap lets a capsule own it after this function returns.
  auto old = std::make_unique<List>(std::move(o.surface_measurements));  // same buffer
  // The observation holds the new list from here on, whatever happens to the old buffer.
  o.surface_measurements = std::move(fresh);
  std::vector<py::handle> views;
  for (const SurfaceMeasurement& e : *old) {
    // An element and its kind field can each be handed out as a separate Python view, so both
    // addresses are searched.
    for (const void* address : {static_cast<const void*>(&e), static_cast<const void*>(&e.kind)}) {
      const std::vector<py::handle> found = libvorn::bind::instancesAt(address);
      views.insert(views.end(), found.begin(), found.end());
    }
  }
  // With no view found, the unique_ptr frees the old buffer when the function returns.
  if (views.empty()) return;
  // The capsule takes the buffer from the unique_ptr and deletes the list when the capsule itself
  // is released.
  py::capsule owner(old.release(), [](void* list) { delete static_cast<List*>(list); });
  // Every view keeps the capsule alive, so the old list is freed only after the last such view is
  // collected.
  for (py::handle view : views) libvorn::bind::keepAlive(view, owner);
}

void bindObservation(py::module_& m) {
  // The surface_measurements getter below returns the stored vector with reference_internal, so
  // the list it produces holds elements that refer into the stored buffer and keep the observation
  // alive.
  py::class_<Observation> cls(m, "Observation",
                              "Soft-snap observation pushed by Resync-Steps.\n"
                              "\n"
                              "sigma is the per-axis (x, y, theta) measurement standard "
                              "deviation. An axis with infinite sigma is left untouched.");
  cls.def(py::init<>())
      .def(py::init([](const Pose& pose, const py::object& sigma) {
             // Built from a default Observation, so any surface measurements start empty.
             Observation o;
             o.pose = pose;
             // Sigma is converted through toSigma here, so a malformed sigma fails at construction
             // rather than at observe.
             o.sigma = toSigma(sigma);
             return o;
           }),
           py::arg("pose"), py::arg("sigma") = py::make_tuple(0.001, 0.001, 0.001),
           "Construct an Observation. ``sigma`` accepts any 3-element sequence (list, tuple, "
           "numpy array). Use ``math.inf`` on an axis to leave it untouched.")
      .def_readwrite("pose", &Observation::pose)
      .def_property("sigma", &sigmaTuple,
                    [](Observation& o, const py::object& value) { o.sigma = toSigma(value); })
      .def_property(
          "surface_measurements",
          [](Observation& o) -> std::vector<SurfaceMeasurement>& { return o.surface_measurements; },
          &replaceSurfaceMeasurements, py::return_value_policy::reference_internal);
  // The constructor takes no measurements, so an observation without any prints as a call.
  defRecordRepr(cls, field("pose", &Observation::pose), field("sigma", &Observation::sigma),
                fieldShownWhenNotEmpty("surface_measurements", &Observation::surface_measurements));
}

void bindLocalizationConfig(py::module_& m) {
  // A default-constructed config supplies every keyword default, so the Python defaults follow the
  // C++ member initialisers without being repeated.
  const LocalizationConfig d;
  py::class_<LocalizationConfig> cls(
      m, "LocalizationConfig",
      "Configuration for the Localization background tick loop and particle filter.");
  // The keyword constructor lists every field, so each can be set by name in one call.
  cls.def(py::init<>())
      .def(py::init([](std::int32_t tick_period_ms, std::int32_t particle_count,
                       double process_translation_noise_m, double process_translation_noise_per_m,
                       double process_heading_noise_rad, double process_heading_noise_per_rad,
                       double observation_injection_ratio, double resample_effective_sample_ratio,
                       std::uint32_t rng_seed) {
             // Positional aggregate initialisation: the argument order must match the member order
             // of LocalizationConfig, or values land in the wrong fields without any error.
             return LocalizationConfig{tick_period_ms,
                                       particle_count,
                                       process_translation_noise_m,
                                       process_translation_noise_per_m,
                                       process_heading_noise_rad,
                                       process_heading_noise_per_rad,
                                       observation_injection_ratio,
                                       resample_effective_sample_ratio,
                                       rng_seed};
           }),
           py::arg("tick_period_ms") = d.tick_period_ms,
           py::arg("particle_count") = d.particle_count,
           py::arg("process_translation_noise_m") = d.process_translation_noise_m,
           py::arg("process_translation_noise_per_m") = d.process_translation_noise_per_m,
           py::arg("process_heading_noise_rad") = d.process_heading_noise_rad,
           py::arg("process_heading_noise_per_rad") = d.process_heading_noise_per_rad,
           py::arg("observation_injection_ratio") = d.observation_injection_ratio,
           py::arg("resample_effective_sample_ratio") = d.resample_effective_sample_ratio,
           py::arg("rng_seed") = d.rng_seed)
      .def_readwrite("tick_period_ms", &LocalizationConfig::tick_period_ms,
                     "Background tick period in milliseconds (default 10 = 100 Hz).")
      .def_readwrite("particle_count", &LocalizationConfig::particle_count)
      .def_readwrite("process_translation_noise_m",
                     &LocalizationConfig::process_translation_noise_m)
      .def_readwrite("process_translation_noise_per_m",
                     &LocalizationConfig::process_translation_noise_per_m)
      .def_readwrite("process_heading_noise_rad", &LocalizationConfig::process_heading_noise_rad)
      .def_readwrite("process_heading_noise_per_rad",
                     &LocalizationConfig::process_heading_noise_per_rad)
      .def_readwrite("observation_injection_ratio",
                     &LocalizationConfig::observation_injection_ratio)
      .def_readwrite("resample_effective_sample_ratio",
                     &LocalizationConfig::resample_effective_sample_ratio)
      .def_readwrite("rng_seed", &LocalizationConfig::rng_seed);
  using C = LocalizationConfig;
  // The repr shows all nine fields in declaration order.
  defRecordRepr(cls, field("tick_period_ms", &C::tick_period_ms),
                field("particle_count", &C::particle_count),
                field("process_translation_noise_m", &C::process_translation_noise_m),
                field("process_translation_noise_per_m", &C::process_translation_noise_per_m),
                field("process_heading_noise_rad", &C::process_heading_noise_rad),
                field("process_heading_noise_per_rad", &C::process_heading_noise_per_rad),
                field("observation_injection_ratio", &C::observation_injection_ratio),
                field("resample_effective_sample_ratio", &C::resample_effective_sample_ratio),
                field("rng_seed", &C::rng_seed));
}

void bindLocalization(py::module_& m) {
  // Cast once when the module binds, which needs LocalizationConfig to be registered first; each
  // call then receives its own copy because the constructor takes the config by value.
  py::object defaultConfig = py::cast(LocalizationConfig{});
  py::class_<Localization, std::shared_ptr<Localization>>(
      m, "Localization",
      "Thread-safe particle-filter localization service.\n"
      "\n"
      "Owns a background thread that polls the supplied IOdometry at a fixed rate and propagates "
      "a particle cloud from the per-tick odometry delta. ``observe()`` injects sigma-weighted "
      "absolute pose observations for resync sites. The constructor calls ``start()``; the "
      "destructor calls ``stop()`` and joins the worker thread.")
      // The configuration is taken by value: copied while the interpreter lock is held, so no
      // Python thread can change it while the service is built without the lock.
      .def(py::init([](std::shared_ptr<IOdometry> odometry, LocalizationConfig config,
                       const py::object& table_map) {
             // An absent or None table_map leaves the optional empty; anything else must cast to
             // WorldMap, and a failure is reported under the name table_map.
             std::optional<WorldMap> map;
             if (!table_map.is_none())
               map = castNamed<WorldMap>(table_map, "table_map", "a murvane.map.WorldMap or None");
             // The constructor starts the worker; it needs no Python.
             py::gil_scoped_release release;
             // Runs without the interpreter lock, so the worker that the constructor starts can
             // begin without waiting on Python; the shared_ptr holder lets Python share ownership
             // of the service.
             return std::make_shared<Localization>(std::move(odometry), config, std::move(map));
           }),
           py::arg("odometry"), py::arg_v("config", defaultConfig, "LocalizationConfig()"),
           py::arg("table_map") = py::none())
      .def("get_pose", &Localization::getPose, SelfNotNone{},
           "Snapshot of the current world pose. Thread-safe.")
      .def("observe", &Localization::observe, py::arg("observation"),
           "Apply a sigma-weighted pose observation. Infinite-sigma axes are left untouched.")
      .def("start", &Localization::start, SelfNotNone{}, py::call_guard<py::gil_scoped_release>(),
           "Idempotent. The constructor already calls this; tests may re-call.")
      .def("stop", &Localization::stop, SelfNotNone{}, py::call_guard<py::gil_scoped_release>(),
           "Idempotent. Joins the worker thread. The destructor also calls this.")
      .def(
          "__repr__",
          [](const Localization& service) {
            // isRunning and getPose are read one after the other, so the flag and the pose may
            // come from different moments; getPose takes the state mutex, so the pose itself is
            // whole.
            return std::string("<Localization running=") +
                   (service.isRunning() ? "True" : "False") +
                   " pose=" + std::string(py::repr(py::cast(service.getPose()))) + ">";
          },
          SelfNotNone{});
}

// Services still running when the interpreter has finished must not read their odometry once
// the static objects behind it (the mock platform) are destroyed; this runs before that.
void closeOdometryGate() { OdometryExitGate::instance().close(); }

}  // namespace

// Binds the localization types into one extension module; importing the other modules first
// registers the types this one converts.
PYBIND11_MODULE(localization, m) {
  m.doc() =
      "Python bindings for libvorn-localization (Phase-2 pass-through upgraded with a Phase-6 "
      "particle-filter core).";
  // Pose comes from this module and must be registered before any Pose is cast to or from Python.
  py::module_::import("murvane.foundation");
  // IOdometry must be registered before the Localization constructor can accept an odometry
  // object.
  py::module_::import("murvane.odometry");
  // WorldMap and SensorOffset must be registered before the casts in toSensorOffset and the
  // constructor.
  py::module_::import("murvane.map");
  // Once per process, even if the module is initialised again.
  [[maybe_unused]] static const bool exitHooked = [] {
    // Py_AtExit returns nonzero when it cannot register the hook; the Python atexit module is used
    // instead, so the gate is still closed at exit. Once closed, enter returns a pass that is not
    // admitted, and each service worker leaves its tick loop.
    if (Py_AtExit(&closeOdometryGate) != 0)
      py::module_::import("atexit").attr("register")(py::cpp_function(&closeOdometryGate));
    // The value only marks that the hook was registered; the static initialiser makes that happen
    // once.
    return true;
  }();

  // Registration order matters: SurfaceKind before SurfaceMeasurement, which is before
  // Observation.
  bindSurfaceKind(m);
  bindSurfaceMeasurement(m);
  bindObservation(m);
  // Must come before bindLocalization, which casts a default LocalizationConfig while it binds.
  bindLocalizationConfig(m);
  bindLocalization(m);
}
