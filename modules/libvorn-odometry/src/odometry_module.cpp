// The `odometry` extension module: the common Python type of every odometry object.
// Its quoted texts (docstrings, messages, log lines) are the system's own: fixed, and tested.
#include <pybind11/pybind11.h>

#include <memory>
#include <string>

#include "libvorn/bind/SelfNotNone.hpp"
#include "libvorn/odometry/IOdometry.hpp"

namespace py = pybind11;
using libvorn::odometry::IOdometry;
using libvorn::bind::SelfNotNone;

namespace {

constexpr const char* kAbsoluteHeadingDoc =
    "Internal: absolute IMU heading unaffected by reset().\n"
    "\n"
    "Phase 4 of the absolute-motion plan retired this as a Python\n"
    "user-facing API \u2014 read the world heading from\n"
    "``robot.localization.get_pose().heading`` instead. The C++\n"
    "Localization service still consumes this internally.\n"
    "\n"
    "Returns:\n"
    "    Heading in radians (CCW-positive). Stable across odometry resets.";

constexpr const char* kPathLengthDoc =
    "Get cumulative path length (odometer) in meters.\n"
    "\n"
    "Monotonically increasing \u2014 NOT affected by reset().\n"
    "Accumulates distance traveled each update cycle regardless of direction.\n"
    "\n"
    "Returns:\n"
    "    Total distance traveled in meters since construction.";

// Objects are made by other modules only, so no constructor and no Python overrides.
void bindIOdometry(py::module_& m) {
  py::class_<IOdometry, std::shared_ptr<IOdometry>>(m, "IOdometry")
      .def("update", &IOdometry::update, py::arg("dt"))
      .def("get_pose", &IOdometry::getPose, SelfNotNone{})
      .def("get_absolute_heading", &IOdometry::getAbsoluteHeading, SelfNotNone{},
           kAbsoluteHeadingDoc)
      .def("get_path_length", &IOdometry::getPathLength, SelfNotNone{}, kPathLengthDoc)
      .def("reset", &IOdometry::reset, SelfNotNone{})
      // Shows the type only: a repr must not read the device (pybind11 also prints it in every
      // type error, and a read may step the simulator).
      .def("__repr__", [](const py::object& self) {
        self.cast<const IOdometry&>();  // refuses a self that is no odometry, as before
        return "<" + std::string(py::str(py::type::handle_of(self).attr("__name__"))) + ">";
      });
}

}  // namespace

PYBIND11_MODULE(odometry, m) {
  m.doc() = "Python bindings for libvorn-odometry";
  py::module_::import("murvane.foundation");
  bindIOdometry(m);
}
