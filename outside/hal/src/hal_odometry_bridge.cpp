// Python types of the mock odometry bridge and its snapshot.
#include <pybind11/pybind11.h>

#include <memory>

#include "HalBindings.hpp"
#include "OdometryBridge.hpp"
#include "SelfNotNone.hpp"

namespace py = pybind11;
using libvorn::pybind::SelfNotNone;

namespace murvane::hal_module {

// The snapshot type is registered before the bridge, so read_odometry's result converts to the
// OdometrySnapshot Python type.
void bindOdometryBridge(py::module_& m) {
  using libvorn::hal::odometry_bridge::OdometryBridge;
  using libvorn::hal::odometry_bridge::OdometrySnapshot;

  // All six fields are read-only in Python: x, y, heading and the velocities vx, vy and wz.
  py::class_<OdometrySnapshot>(m, "OdometrySnapshot")
      .def_readonly("x", &OdometrySnapshot::x)
      .def_readonly("y", &OdometrySnapshot::y)
      .def_readonly("heading", &OdometrySnapshot::heading)
      .def_readonly("vx", &OdometrySnapshot::vx)
      .def_readonly("vy", &OdometrySnapshot::vy)
      .def_readonly("wz", &OdometrySnapshot::wz);

  // The shared_ptr holder lets native code share the bridge with Python. The three read and reset
  // methods carry SelfNotNone, while wait_for_odometry_reset takes timeout_ms as its one argument.
  py::class_<OdometryBridge, std::shared_ptr<OdometryBridge>>(m, "OdometryBridge")
      .def(py::init<>())
      .def("read_odometry", &OdometryBridge::readOdometry, SelfNotNone{})
      .def("reset_coprocessor_odometry", &OdometryBridge::resetCoprocessorOdometry, SelfNotNone{})
      .def("reset_local_odometry", &OdometryBridge::resetLocalOdometry, SelfNotNone{})
      .def("wait_for_odometry_reset", &OdometryBridge::waitForOdometryReset,
           py::arg("timeout_ms"));
}

}  // namespace murvane::hal_module
