// Stand-in for the outside `murvane.kinematics` module.
#include <pybind11/pybind11.h>

#include <memory>

#include "DifferentialKinematics.hpp"
#include "MecanumKinematics.hpp"
#include "Motor.hpp"
#include "PyMotorList.hpp"

namespace py = pybind11;
using libvorn::foundation::ChassisVelocity;
using libvorn::hal::motor::Motor;
using namespace libvorn::kinematics;

PYBIND11_MODULE(kinematics, m) {
  m.doc() = "Kinematics models of the murvane drivetrains";
  // Constructor arguments and results are the foundation and hal types.
  py::module_::import("murvane.foundation");
  py::module_::import("murvane.hal");

  py::class_<IKinematics, std::shared_ptr<IKinematics>>(m, "IKinematics")
      .def("wheel_count", &IKinematics::wheelCount)
      .def("estimate_state", &IKinematics::estimateState)
      .def("hard_stop", &IKinematics::hardStop)
      .def("supports_lateral_motion", &IKinematics::supportsLateralMotion)
      .def("get_wheel_radius", &IKinematics::getWheelRadius)
      .def("get_motors",
           [](const IKinematics& k) { return libvorn::drive::python::motorList(k.getMotors()); })
      .def(
          "apply_velocity_command",
          [](IKinematics& k, const ChassisVelocity& cmd, double dt) {
            k.applyVelocityCommand(cmd, dt);
          },
          py::arg("cmd"), py::arg("dt"))
      .def("apply_power_command", &IKinematics::applyPowerCommand, py::arg("direction"),
           py::arg("power_percent"));

  // The models refer to their motors without owning them, so they keep the motors' objects alive.
  py::class_<DifferentialKinematics, IKinematics, std::shared_ptr<DifferentialKinematics>>(
      m, "DifferentialKinematics")
      .def(py::init<Motor&, Motor&, double, double>(), py::arg("left"), py::arg("right"),
           py::arg("wheel_radius_m"), py::arg("track_width_m"), py::keep_alive<1, 2>(),
           py::keep_alive<1, 3>());

  py::class_<MecanumKinematics, IKinematics, std::shared_ptr<MecanumKinematics>>(
      m, "MecanumKinematics")
      .def(py::init<Motor&, Motor&, Motor&, Motor&, double, double, double>(),
           py::arg("front_left"), py::arg("front_right"), py::arg("rear_left"),
           py::arg("rear_right"), py::arg("wheel_radius_m"), py::arg("track_width_m"),
           py::arg("wheel_base_m"), py::keep_alive<1, 2>(), py::keep_alive<1, 3>(),
           py::keep_alive<1, 4>(), py::keep_alive<1, 5>());
}
