// Python types of the mock odometry bridge and its snapshot.
// Its quoted texts (docstrings, messages, log lines) are the system's own: fixed, and tested.
#include <pybind11/pybind11.h>

#include <memory>

#include "HalBindings.hpp"
#include "libvorn/bind/RecordProtocol.hpp"
#include "libvorn/bind/SelfNotNone.hpp"
#include "libvorn/mock/OdometryBridge.hpp"

namespace py = pybind11;
using libvorn::bind::defValueRecord;
using libvorn::bind::field;
using libvorn::bind::SelfNotNone;

namespace libvorn::hal {

// The snapshot type is registered before the bridge, so read_odometry's return type is already
// known when it is bound and shows as OdometrySnapshot in its signature.
void bindOdometryBridge(py::module_& m) {
  using libvorn::hal::odometry_bridge::OdometryBridge;
  using libvorn::hal::odometry_bridge::OdometrySnapshot;

  py::class_<OdometrySnapshot> snapshot(
      m, "OdometrySnapshot",
      "The coprocessor's dead-reckoning state: x, y in metres and heading in radians "
      "(counter-clockwise) in the frame of its last reset, vx, vy in m/s and wz in rad/s.");
  // The fields are def_readonly and no init is bound, so Python cannot build or change a snapshot;
  // it gets one only from read_odometry.
  snapshot.def_readonly("x", &OdometrySnapshot::x, "Metres along the reset frame's x.")
      .def_readonly("y", &OdometrySnapshot::y, "Metres along the reset frame's y (its left).")
      .def_readonly("heading", &OdometrySnapshot::heading, "Radians, counter-clockwise.")
      .def_readonly("vx", &OdometrySnapshot::vx, "m/s.")
      .def_readonly("vy", &OdometrySnapshot::vy, "m/s.")
      .def_readonly("wz", &OdometrySnapshot::wz, "Yaw rate, rad/s.");
  // The six fields are listed under the same names and in the same order as the attributes above.
  defValueRecord(snapshot, field("x", &OdometrySnapshot::x), field("y", &OdometrySnapshot::y),
                 field("heading", &OdometrySnapshot::heading), field("vx", &OdometrySnapshot::vx),
                 field("vy", &OdometrySnapshot::vy), field("wz", &OdometrySnapshot::wz));

  // The bridge is held by std::shared_ptr, like IMU; with a simulation attached, a robot 120 cm
  // ahead of the simulation's origin reads as x = 1.2 in the snapshot.
  py::class_<OdometryBridge, std::shared_ptr<OdometryBridge>>(
      m, "OdometryBridge",
      "The mock link to the odometry coprocessor: with a simulation attached it reports the "
      "simulated pose (cm turned into metres) relative to the simulation's origin.")
      .def(py::init<>())
      .def("read_odometry", &OdometryBridge::readOdometry, SelfNotNone{},
           "The latest OdometrySnapshot; all zero without a simulation.")
      .def("reset_coprocessor_odometry", &OdometryBridge::resetCoprocessorOdometry, SelfNotNone{},
           "Make the current pose the origin of later snapshots.")
      .def("reset_local_odometry", &OdometryBridge::resetLocalOdometry, SelfNotNone{},
           "The same on the mock bridge: the current pose becomes the origin.")
      .def("wait_for_odometry_reset", &OdometryBridge::waitForOdometryReset, py::arg("timeout_ms"),
           "Whether the coprocessor confirmed a reset within timeout_ms; True at once on the "
           "mock bridge.")
      .def(
          "__repr__", [](const OdometryBridge&) { return std::string("<OdometryBridge>"); },
          SelfNotNone{});
}

}  // namespace libvorn::hal
