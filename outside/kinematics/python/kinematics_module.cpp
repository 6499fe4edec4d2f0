// Stand-in for the outside `murvane.kinematics` module.
// Its quoted texts (docstrings, messages, log lines) are the system's own: fixed, and tested.
#include <pybind11/pybind11.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "libvorn/bind/PyMotorList.hpp"
#include "libvorn/bind/SelfNotNone.hpp"
#include "libvorn/hal/Motor.hpp"
#include "libvorn/kinematics/DifferentialKinematics.hpp"
#include "libvorn/kinematics/MecanumKinematics.hpp"

namespace py = pybind11;
using libvorn::bind::SelfNotNone;
using libvorn::foundation::ChassisVelocity;
using libvorn::hal::motor::Motor;
using namespace libvorn::kinematics;

namespace {

// A model refers to its motors without owning them, and its native object may outlive its
// Python object (a coprocessor odometry shares it), so the native object itself holds the
// motors' Python objects until it is deleted.
template <typename Model, typename... Args>
std::shared_ptr<Model> holdingMotors(std::vector<Motor*> motors, Args&&... args) {
  // Casting with the reference policy does not take ownership of any motor. Each handle keeps that
  // motor's Python object alive.
  std::vector<py::object> held;
  for (Motor* motor : motors) held.push_back(py::cast(motor, py::return_value_policy::reference));
  // The deleter owns the handles, so the motors' Python objects live as long as the native model.
  // This holds whichever of its shared owners releases it last.
  return std::shared_ptr<Model>(new Model(std::forward<Args>(args)...),
                                [held = std::move(held)](Model* model) mutable {
                                  // The model is deleted before the handles are released. Its
                                  // motor pointers therefore never outlive the motors while the
                                  // model still exists.
                                  delete model;
                                  // The last owner may drop the model on a thread without the GIL.
                                  // Releasing Python references needs the GIL, so it is taken
                                  // here.
                                  py::gil_scoped_acquire gil;
                                  held.clear();
                                });
}

// The shared_ptr holder matches the subclasses' holders. pybind11 needs that match to treat a
// DifferentialKinematics or MecanumKinematics as an IKinematics.
void bindIKinematics(py::module_& m) {
  py::class_<IKinematics, std::shared_ptr<IKinematics>>(
      m, "IKinematics",
      "A drivetrain model: turns body velocities into motor commands and encoder readings back "
      "into a body velocity. Made by its subclasses only.")
      .def("wheel_count", &IKinematics::wheelCount, SelfNotNone{}, "The number of wheels.")
      .def("estimate_state", &IKinematics::estimateState, SelfNotNone{},
           "The body velocity (ChassisVelocity, m/s and rad/s) estimated from the wheels' "
           "encoder deltas.")
      .def("hard_stop", &IKinematics::hardStop, SelfNotNone{}, "Brake every motor.")
      .def("supports_lateral_motion", &IKinematics::supportsLateralMotion, SelfNotNone{},
           "Whether the drivetrain can strafe (vy).")
      .def("get_wheel_radius", &IKinematics::getWheelRadius, SelfNotNone{},
           "The wheel radius, metres.")
      .def(
          "get_motors",
          [](const IKinematics& k) { return libvorn::bind::motorList(k.getMotors()); },
          "The motors in wheel order, as their existing Python objects.")
      .def(
          "apply_velocity_command",
          [](IKinematics& k, const ChassisVelocity& cmd, double dt) {
            // The VelocityCommandResult is dropped, so the Python method returns None.
            k.applyVelocityCommand(cmd, dt);
          },
          py::arg("cmd"), py::arg("dt"),
          "Command each motor's velocity for the body velocity cmd (vx, vy in m/s, wz in rad/s): "
          "whole encoder ticks per 1/200 s from each motor's calibration, so very slow wheel "
          "speeds round to 0. dt is the control period, seconds.")
      .def("apply_power_command", &IKinematics::applyPowerCommand, py::arg("direction"),
           py::arg("power_percent"),
           "Open-loop power in the wheel directions of direction (a ChassisVelocity): the "
           "fastest wheel at power_percent (an int, clamped to -100 to 100), the others in "
           "proportion.")
      .def("__repr__", [](const py::object& self) {
        // The receiver is taken as a py::object so the runtime class name can be read. A
        // MecanumKinematics prints under its own name even though this method is bound on the
        // base.
        const auto& k = self.cast<const IKinematics&>();
        // Example: a two-wheel model with 0.03 m wheels prints as "<DifferentialKinematics
        // wheels=2 wheel_radius_m=0.03 motors=" followed by the repr of its motor list and ">".
        return "<" + std::string(py::str(py::type::handle_of(self).attr("__name__"))) +
               " wheels=" + std::to_string(k.wheelCount()) +
               " wheel_radius_m=" + std::string(py::repr(py::float_(k.getWheelRadius()))) +
               " motors=" + std::string(py::repr(libvorn::bind::motorList(k.getMotors()))) + ">";
      });
}

void bindDifferentialKinematics(py::module_& m) {
  py::class_<DifferentialKinematics, IKinematics, std::shared_ptr<DifferentialKinematics>>(
      m, "DifferentialKinematics",
      "Two wheels, left and right, track_width_m apart (metres); no strafing. Keeps both motor "
      "objects alive.")
      .def(py::init([](Motor& left, Motor& right, double wheelRadiusM, double trackWidthM) {
             // The same two motors go both to the keep-alive list and to the constructor. A size
             // the constructor rejects throws std::invalid_argument, which pybind11 raises as
             // ValueError, and no shared_ptr is made.
             return holdingMotors<DifferentialKinematics>({&left, &right}, left, right,
                                                          wheelRadiusM, trackWidthM);
           }),
           py::arg("left"), py::arg("right"), py::arg("wheel_radius_m"), py::arg("track_width_m"));
}

void bindMecanumKinematics(py::module_& m) {
  py::class_<MecanumKinematics, IKinematics, std::shared_ptr<MecanumKinematics>>(
      m, "MecanumKinematics",
      "Four mecanum wheels that can strafe, in the simulator's four-wheel order; distances in "
      "metres. Keeps all four motor objects alive.")
      .def(py::init([](Motor& fl, Motor& fr, Motor& rl, Motor& rr, double wheelRadiusM,
                       double trackWidthM, double wheelBaseM) {
             // The argument order fixes the wheel index, 0 to 3 for front-left, front-right,
             // rear-left and rear-right. These are the rows of the mecanum matrices.
             return holdingMotors<MecanumKinematics>({&fl, &fr, &rl, &rr}, fl, fr, rl, rr,
                                                     wheelRadiusM, trackWidthM, wheelBaseM);
           }),
           py::arg("front_left"), py::arg("front_right"), py::arg("rear_left"),
           py::arg("rear_right"), py::arg("wheel_radius_m"), py::arg("track_width_m"),
           py::arg("wheel_base_m"));
}

}  // namespace

PYBIND11_MODULE(kinematics, m) {
  m.doc() = "Kinematics models of the murvane drivetrains";
  // Constructor arguments and results are the foundation and hal types.
  py::module_::import("murvane.foundation");
  py::module_::import("murvane.hal");

  // The base is bound first because pybind11 needs IKinematics registered before a class_ names it
  // as a base.
  bindIKinematics(m);
  bindDifferentialKinematics(m);
  bindMecanumKinematics(m);
}
