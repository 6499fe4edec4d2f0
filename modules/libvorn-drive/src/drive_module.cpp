// The `drive` extension module.
// Its quoted texts (docstrings, messages, log lines) are the system's own: fixed, and tested.
#include <pybind11/pybind11.h>

#include <memory>
#include <string>
#include <tuple>

#include "FailSafeInterpreterHooks.hpp"
#include "libvorn/bind/PyMotorList.hpp"
#include "libvorn/bind/RecordProtocol.hpp"
#include "libvorn/bind/SelfNotNone.hpp"
#include "libvorn/drive/Drive.hpp"
#include "libvorn/drive/MotorAdapter.hpp"
#include "libvorn/drive/VelocityControlConfig.hpp"
#include "libvorn/drive/VelocityController.hpp"
#include "libvorn/hal/Motor.hpp"
#include "libvorn/kinematics/IKinematics.hpp"
#include "libvorn/mock/MPU9250.hpp"

namespace py = pybind11;
using libvorn::bind::defRecordRepr;
using libvorn::bind::field;
using libvorn::bind::SelfNotNone;
using libvorn::drive::AxisVelocityControlConfig;
using libvorn::drive::ChassisVelocityControlConfig;
using libvorn::drive::Drive;
using libvorn::drive::MotorAdapter;
using libvorn::drive::VelocityController;
using libvorn::hal::imu::IMU;
using libvorn::hal::motor::Motor;
using libvorn::kinematics::IKinematics;

namespace {

// gains() and ff() hand Python references into the controller under reference_internal, so each
// returned record keeps the controller alive, and a write to it changes the gains the next compute
// uses; that is why compute checks the gains again on every step. compute is wrapped rather than
// bound directly so that its saturation flag comes back in the result.
void bindVelocityController(py::module_& m) {
  py::class_<VelocityController>(m, "VelocityController")
      .def(py::init<VelocityController::PidGains, VelocityController::Feedforward>(), py::arg("g"),
           py::arg("ff"))
      .def("set_gains", &VelocityController::setGains, py::arg("g"))
      .def("set_ff", &VelocityController::setFF, py::arg("ff"))
      .def("gains", &VelocityController::gains, SelfNotNone{},
           py::return_value_policy::reference_internal)
      .def("ff", &VelocityController::ff, SelfNotNone{},
           py::return_value_policy::reference_internal)
      .def(
          "compute",
          [](VelocityController& c, double w_ref, double a_ref, double w_meas, double dt,
             double u_max) {
            // Starts false and is overwritten by compute, which gets a non-null pointer; with
            // u_max 2.0 or -2.0 and a raw output of 3.5, Python gets (2.0, True).
            bool saturated = false;
            const double u = c.compute(w_ref, a_ref, w_meas, dt, u_max, &saturated);
            return std::make_tuple(u, saturated);
          },
          py::arg("w_ref"), py::arg("a_ref"), py::arg("w_meas"), py::arg("dt"), py::arg("u_max"))
      .def("reset", &VelocityController::reset, SelfNotNone{})
      .def(
          "__repr__",
          [](const VelocityController& c) {
            // Each record appears as its own Python repr, so this text follows whatever repr those
            // record types are bound with.
            return "<VelocityController gains=" + std::string(py::repr(py::cast(c.gains()))) +
                   " ff=" + std::string(py::repr(py::cast(c.ff()))) + ">";
          },
          SelfNotNone{});
}

// set_velocity passes a null saturation pointer, so Python gets no flag; with a null motor the
// adapter still refuses a non-finite w_ref but commands nothing, and brake does nothing.
void bindMotorAdapter(py::module_& m) {
  py::class_<MotorAdapter>(m, "MotorAdapter")
      // The adapter points at the motor without owning it, so it keeps the motor's object alive.
      .def(py::init([](Motor* motor) { return std::make_unique<MotorAdapter>(motor); }),
           py::arg("motor"), py::keep_alive<1, 2>())
      .def(
          "set_velocity",
          [](MotorAdapter& a, double w_ref, double dt) { a.setVelocity(w_ref, dt, nullptr); },
          py::arg("w_ref"), py::arg("dt"))
      .def("get_velocity", &MotorAdapter::getVelocity, SelfNotNone{})
      .def("brake", &MotorAdapter::brake, SelfNotNone{})
      .def("update_encoder_velocity", &MotorAdapter::updateEncoderVelocity, py::arg("dt"))
      .def(
          "__repr__",
          [](const MotorAdapter& a) {
            // The constructor accepts a null motor and only warns, so the repr shows None then; a
            // present motor is wrapped by reference, without a copy and without ownership.
            const auto* motor = a.motor();
            const py::object shown =
                motor ? py::cast(motor, py::return_value_policy::reference) : py::none();
            return "<MotorAdapter motor=" + std::string(py::repr(shown)) + ">";
          },
          SelfNotNone{});
}

// Binds the two configuration records before Drive, whose configuration methods take and return
// them.
void bindDrive(py::module_& m) {
  using PidGains = libvorn::foundation::PidGains;
  using Feedforward = libvorn::foundation::Feedforward;

  py::class_<AxisVelocityControlConfig> axis(m, "AxisVelocityControlConfig");
  axis.def(py::init<>())
      .def(py::init([](const PidGains& pid, const Feedforward& ff) {
             return AxisVelocityControlConfig{pid, ff};
           }),
           py::arg("pid"), py::arg("ff"))
      .def_readwrite("pid", &AxisVelocityControlConfig::pid)
      .def_readwrite("ff", &AxisVelocityControlConfig::ff);
  defRecordRepr(axis, field("pid", &AxisVelocityControlConfig::pid),
                field("ff", &AxisVelocityControlConfig::ff));

  // Only a default constructor: a Python caller fills the three axes through the vx, vy and wz
  // fields.
  py::class_<ChassisVelocityControlConfig> chassis(m, "ChassisVelocityControlConfig");
  chassis.def(py::init<>())
      .def_readwrite("vx", &ChassisVelocityControlConfig::vx)
      .def_readwrite("vy", &ChassisVelocityControlConfig::vy)
      .def_readwrite("wz", &ChassisVelocityControlConfig::wz);
  defRecordRepr(chassis, field("vx", &ChassisVelocityControlConfig::vx),
                field("vy", &ChassisVelocityControlConfig::vy),
                field("wz", &ChassisVelocityControlConfig::wz));

  // update is wrapped so Python receives nothing, though the C++ call returns the kinematics'
  // result. get_velocity_control_config returns a copy, so editing it changes nothing until it is
  // passed to set_velocity_control_config, which rebuilds the loops and clears their state even
  // for the same values, and refuses a non-finite field while keeping the old configuration.
  py::class_<Drive>(m, "Drive")
      // Shares the kinematics' holder; the IMU is only referred to, so its object is kept alive.
      .def(py::init<std::shared_ptr<IKinematics>, const ChassisVelocityControlConfig&, IMU&>(),
           py::arg("kinematics"), py::arg("vel_config"), py::arg("imu"), py::keep_alive<1, 2>(),
           py::keep_alive<1, 4>())
      .def("set_velocity", &Drive::setVelocity, py::arg("v_body"))
      .def(
          "update", [](Drive& d, double dt) { d.update(dt); }, py::arg("dt"))
      .def("estimate_state", &Drive::estimateState, SelfNotNone{})
      .def("wheel_count", &Drive::wheelCount, SelfNotNone{})
      .def("soft_stop", &Drive::softStop, SelfNotNone{})
      .def("hard_stop", &Drive::hardStop, SelfNotNone{})
      .def("set_velocity_control_config", &Drive::setVelocityControlConfig, py::arg("config"))
      .def(
          "get_velocity_control_config",
          [](const Drive& d) { return d.getVelocityControlConfig(); },
          "Get the current velocity control config (copy)")
      .def("reset_velocity_controllers", &Drive::resetVelocityControllers, SelfNotNone{})
      .def("get_wheel_radius", &Drive::getWheelRadius, SelfNotNone{},
           "Get the wheel radius from kinematics in meters")
      .def("apply_power_command", &Drive::applyPowerCommand, py::arg("direction"),
           py::arg("power_percent"),
           "Command motors at raw open-loop power using kinematics for direction")
      .def(
          "supports_lateral_motion",
          [](Drive& d) { return d.kinematics().supportsLateralMotion(); },
          "Query whether the drivetrain can strafe sideways (delegates to kinematics)")
      .def(
          "get_motors",
          [](Drive& d) { return libvorn::bind::motorList(d.kinematics().getMotors()); },
          "Get all drive motors managed by the kinematics")
      .def(
          "__repr__",
          [](Drive& d) {
            // The kinematics is shown by reference: the Drive already shares ownership of it, and
            // the repr takes no copy.
            return "<Drive kinematics=" +
                   std::string(
                       py::repr(py::cast(&d.kinematics(), py::return_value_policy::reference))) +
                   ">";
          },
          SelfNotNone{});
}

}  // namespace

// The fail-safe is attached before any class is bound; if attaching throws, the import fails and
// nothing is registered.
PYBIND11_MODULE(drive, m) {
  m.doc() = "Python bindings for libvorn-drive";
  // Registers the final motor shut-off as an interpreter exit hook and records each covered signal
  // left at the default action as handed to the fail-safe; on an import off the main thread, the
  // main thread changes the records later.
  libvorn::drive::attachFailSafeToInterpreter();
  bindVelocityController(m);
  bindMotorAdapter(m);
  bindDrive(m);
}
