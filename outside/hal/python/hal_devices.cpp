// Python types of the mock motor and the mock IMU.
// Its quoted texts (docstrings, messages, log lines) are the system's own: fixed, and tested.
#include <pybind11/pybind11.h>

#include <array>
#include <memory>
#include <string>
#include <tuple>

#include "HalBindings.hpp"
#include "libvorn/bind/RecordProtocol.hpp"
#include "libvorn/bind/SelfNotNone.hpp"
#include "libvorn/hal/Motor.hpp"
#include "libvorn/mock/MPU9250.hpp"

namespace py = pybind11;
using libvorn::bind::defValueRecord;
using libvorn::bind::field;
using libvorn::bind::SelfNotNone;

namespace libvorn::hal {
namespace {

using libvorn::foundation::MotorCalibration;
using libvorn::hal::imu::IMU;
using libvorn::hal::imu::TurnAxisConfig;
using libvorn::hal::imu::TurnAxisMode;
using libvorn::hal::motor::Motor;

using Vec3 = std::tuple<float, float, float>;

Vec3 toTuple(const std::array<float, 3>& v) { return {v[0], v[1], v[2]}; }

}  // namespace

// The default MotorCalibration() is converted to a Python object when this def runs, so
// MotorCalibration must already be registered when bindMotor is called; the module body imports
// murvane.foundation first for that reason.
void bindMotor(py::module_& m) {
  py::class_<Motor>(m, "Motor",
                    "A mock motor on port 0 to 4 of the mock platform (port 4 is accepted but "
                    "inert). Inversion negates commands, never readings.")
      .def(py::init<int, bool, const MotorCalibration&>(), py::arg("port"),
           py::arg("inverted") = false, py::arg("calibration") = MotorCalibration(),
           "Raises ValueError for a bad calibration, IndexError for a port outside 0 to 4.")
      .def("set_speed", &Motor::setSpeed, py::arg("speed"),
           "Open-loop power, -100 to 100 percent (IndexError outside).")
      .def("set_velocity", &Motor::setVelocity, py::arg("velocity"),
           "Closed-loop speed in whole encoder ticks per 1/200 s (2\u03c0/1440 rad per tick: "
           "one tick per sample is about 0.87 rad/s).")
      .def("move_to_position", &Motor::moveToPosition, py::arg("position"), py::arg("speed"),
           "Does nothing on the mock motor.")
      .def("move_relative", &Motor::moveRelative, py::arg("delta"), py::arg("speed"),
           "Does nothing on the mock motor.")
      .def("get_position", &Motor::getPosition, SelfNotNone{}, "Encoder position, ticks.")
      .def("get_bemf", &Motor::getBemf, SelfNotNone{},
           "Back-EMF speed reading in encoder ticks per 1/200 s, the unit of set_velocity.")
      .def("is_done", &Motor::isDone, SelfNotNone{}, "Always True on the mock motor.")
      .def("brake", &Motor::brake, SelfNotNone{}, "Stop driving the motor.")
      .def("off", &Motor::off, SelfNotNone{}, "Stop driving the motor (same effect as brake).")
      .def("reset_position_counter", &Motor::resetPositionCounter, SelfNotNone{},
           "Does nothing on the mock motor.")
      .def("get_calibration", &Motor::getCalibration, SelfNotNone{}, py::return_value_policy::copy,
           "A copy of the motor's calibration; change it with set_calibration.")
      .def("set_calibration", &Motor::setCalibration, py::arg("calibration"),
           "Replace the calibration; ValueError (and the old one kept) when it is invalid.")
      .def("get_port", &Motor::getPort, SelfNotNone{}, "The motor port, 0 to 4.")
      .def("is_inverted", &Motor::isInverted, SelfNotNone{}, "Whether commands are negated.")
      .def(
          "__repr__",
          [](const Motor& motor) {
            // The port goes through std::to_string and the flag is spelled as a Python boolean, so
            // port 2 not inverted prints "<Motor port=2 inverted=False>".
            return "<Motor port=" + std::to_string(motor.getPort()) +
                   " inverted=" + (motor.isInverted() ? "True" : "False") + ">";
          },
          SelfNotNone{});
}

// The enum is registered before TurnAxisConfig because the config's constructor default is a
// TurnAxisMode value, and that default is converted to Python when the init is defined.
void bindTurnAxis(py::module_& m) {
  py::enum_<TurnAxisMode>(m, "TurnAxisMode",
                          "Which rotation the IMU's heading follows: about the world's z axis or "
                          "one of the body axes.")
      .value("world_z", TurnAxisMode::world_z)
      .value("body_x", TurnAxisMode::body_x)
      .value("body_y", TurnAxisMode::body_y)
      .value("body_z", TurnAxisMode::body_z);

  // The class_ object is kept in a named variable so that defValueRecord can add to the same class
  // after the attributes are bound.
  py::class_<TurnAxisConfig> config(m, "TurnAxisConfig",
                                    "The axis a heading is measured about, and its sign.");
  // A factory init builds the aggregate from both arguments; arg_v supplies the text
  // "TurnAxisMode.world_z" as the default's shown form in the Python signature.
  config
      .def(py::init([](TurnAxisMode mode, float sign) { return TurnAxisConfig{mode, sign}; }),
           py::arg_v("mode", TurnAxisMode::world_z, "TurnAxisMode.world_z"), py::arg("sign") = 1.0F)
      .def_readwrite("mode", &TurnAxisConfig::mode, "A TurnAxisMode.")
      .def_readwrite("sign", &TurnAxisConfig::sign,
                     "+1.0 counts counter-clockwise about the axis as positive, -1.0 the other "
                     "way.");
  // The field names and their order match the read-write attributes and the constructor's
  // arguments.
  defValueRecord(config, field("mode", &TurnAxisConfig::mode),
                 field("sign", &TurnAxisConfig::sign));
}

// IMU objects are held by std::shared_ptr, so C++ code that takes or returns a
// std::shared_ptr<IMU> shares the same object with Python rather than a copy.
void bindImu(py::module_& m) {
  py::class_<IMU, std::shared_ptr<IMU>>(
      m, "IMU",
      "The mock IMU: the mock platform's accelerometer, gyro and magnetometer values, each read "
      "with noise. Only the first live IMU initialises the platform.")
      .def(py::init<>())
      .def(
          "read",
          [](IMU& imu) {
            // The buffers are zero-initialised; read fills each through a pointer to its three
            // floats, index 0 being x.
            std::array<float, 3> accel{}, gyro{}, mag{};
            imu.read(accel.data(), gyro.data(), mag.data());
            // Three nested tuples go back to Python, e.g. ((ax, ay, az), (gx, gy, gz), (mx, my,
            // mz)).
            return std::make_tuple(toTuple(accel), toTuple(gyro), toTuple(mag));
          },
          "(accel, gyro, mag), each a tuple of x, y, z; gyro in rad/s. With a simulation "
          "attached, gyro z is its yaw rate, and a read may advance it (auto-tick).")
      .def(
          "get_angular_velocity",
          [](IMU& imu) {
            std::array<float, 3> out{};
            imu.getAngularVelocity(out.data());
            return toTuple(out);
          },
          "The gyro's (x, y, z) in rad/s, as read() gives it.")
      .def("calibrate", &IMU::calibrate, SelfNotNone{}, "Only logs on the mock IMU.")
      .def("get_heading", &IMU::getHeading, SelfNotNone{}, "Always 0.0 on the mock IMU.")
      .def("wait_for_ready", &IMU::waitForReady, py::arg("timeout_ms"),
           "True at once on the mock IMU, whatever the time-out (ms).")
      .def_readwrite("turn_axis", &IMU::turnAxis,
                     "The TurnAxisConfig a coprocessor odometry sets from its configuration.")
      .def(
          "__repr__",
          [](const IMU& imu) {
            // py::cast turns the TurnAxisConfig into a Python object and py::repr calls its
            // __repr__, so the config appears inside the IMU's repr exactly as Python would print
            // it on its own.
            return "<IMU turn_axis=" + std::string(py::repr(py::cast(imu.turnAxis))) + ">";
          },
          SelfNotNone{});
}

}  // namespace libvorn::hal
