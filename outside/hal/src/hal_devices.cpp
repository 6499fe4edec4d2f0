// Python types of the mock motor and the mock IMU.
#include <pybind11/pybind11.h>

#include <array>
#include <memory>
#include <string>
#include <tuple>

#include "HalBindings.hpp"
#include "MPU9250.hpp"
#include "Motor.hpp"
#include "SelfNotNone.hpp"

namespace py = pybind11;
using libvorn::pybind::SelfNotNone;

namespace murvane::hal_module {
namespace {

using libvorn::foundation::MotorCalibration;
using libvorn::hal::imu::IMU;
using libvorn::hal::imu::TurnAxisConfig;
using libvorn::hal::imu::TurnAxisMode;
using libvorn::hal::motor::Motor;

using Vec3 = std::tuple<float, float, float>;

// The array is copied into a tuple so pybind11 returns a Python tuple of three floats, x first.
Vec3 toTuple(const std::array<float, 3>& v) { return {v[0], v[1], v[2]}; }

}  // namespace

void bindMotor(py::module_& m) {
  // No __repr__ is bound, so Python shows its default object repr; get_calibration's copy policy
  // gives Python its own MotorCalibration, so changing that object leaves the motor untouched.
  py::class_<Motor>(m, "Motor")
      .def(py::init<int, bool, const MotorCalibration&>(), py::arg("port"),
           py::arg("inverted") = false, py::arg("calibration") = MotorCalibration())
      .def("set_speed", &Motor::setSpeed, py::arg("speed"))
      .def("set_velocity", &Motor::setVelocity, py::arg("velocity"))
      .def("move_to_position", &Motor::moveToPosition, py::arg("position"), py::arg("speed"))
      .def("move_relative", &Motor::moveRelative, py::arg("delta"), py::arg("speed"))
      .def("get_position", &Motor::getPosition, SelfNotNone{})
      .def("get_bemf", &Motor::getBemf, SelfNotNone{})
      .def("is_done", &Motor::isDone, SelfNotNone{})
      .def("brake", &Motor::brake, SelfNotNone{})
      .def("off", &Motor::off, SelfNotNone{})
      .def("reset_position_counter", &Motor::resetPositionCounter, SelfNotNone{})
      .def("get_calibration", &Motor::getCalibration, SelfNotNone{}, py::return_value_policy::copy,
           "A copy of the motor's calibration; change it with set_calibration.")
      .def("set_calibration", &Motor::setCalibration, py::arg("calibration"))
      .def("get_port", &Motor::getPort, SelfNotNone{})
      .def("is_inverted", &Motor::isInverted, SelfNotNone{});
}

void bindTurnAxis(py::module_& m) {
  // The enum is registered before TurnAxisConfig because the config's default mode is converted to
  // Python when its init is defined.
  py::enum_<TurnAxisMode>(m, "TurnAxisMode")
      .value("world_z", TurnAxisMode::world_z)
      .value("body_x", TurnAxisMode::body_x)
      .value("body_y", TurnAxisMode::body_y)
      .value("body_z", TurnAxisMode::body_z);

  py::class_<TurnAxisConfig>(m, "TurnAxisConfig")
      .def(py::init([](TurnAxisMode mode, float sign) { return TurnAxisConfig{mode, sign}; }),
           py::arg("mode") = TurnAxisMode::world_z, py::arg("sign") = 1.0F)
      .def_readwrite("mode", &TurnAxisConfig::mode)
      .def_readwrite("sign", &TurnAxisConfig::sign)
      .def("__repr__", [](const TurnAxisConfig& c) {
        // py::str on the enum gives the form "TurnAxisMode.world_z", and the sign is printed as a
        // Python float, so the defaults print as "TurnAxisConfig(mode=TurnAxisMode.world_z,
        // sign=1.0)".
        return "TurnAxisConfig(mode=" + std::string(py::str(py::cast(c.mode))) +
               ", sign=" + std::string(py::str(py::cast(c.sign))) + ")";
      });
}

void bindImu(py::module_& m) {
  // The IMU is held by std::shared_ptr, so C++ code that passes a std::shared_ptr<IMU> shares the
  // object with Python.
  py::class_<IMU, std::shared_ptr<IMU>>(m, "IMU")
      .def(py::init<>())
      .def("read",
           [](IMU& imu) {
             // The buffers are zero-initialised, and read writes three floats into each.
             std::array<float, 3> accel{}, gyro{}, mag{};
             imu.read(accel.data(), gyro.data(), mag.data());
             return std::make_tuple(toTuple(accel), toTuple(gyro), toTuple(mag));
           },
           "(accel, gyro, mag), each a tuple of x, y, z.")
      .def("get_angular_velocity",
           [](IMU& imu) {
             // The buffer is filled through its pointer and returned as an (x, y, z) tuple.
             std::array<float, 3> out{};
             imu.getAngularVelocity(out.data());
             return toTuple(out);
           })
      .def("calibrate", &IMU::calibrate, SelfNotNone{})
      .def("get_heading", &IMU::getHeading, SelfNotNone{})
      .def("wait_for_ready", &IMU::waitForReady, py::arg("timeout_ms"))
      .def_readwrite("turn_axis", &IMU::turnAxis);
}

}  // namespace murvane::hal_module
