// murvane.foundation: Python types of the shared value records, and logger controls.
// Its quoted texts (docstrings, messages, log lines) are the system's own: fixed, and tested.

// The Eigen caster's fixed-size load (unpickling a Pose) trips a false maybe-uninitialized
// warning in g++ 14.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <pybind11/eigen.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <array>
#include <string>
#include <tuple>
#include <vector>

#include "foundation/ChassisVelocity.hpp"
#include "foundation/Feedforward.hpp"
#include "foundation/MotorCalibration.hpp"
#include "foundation/PidGains.hpp"
#include "foundation/Pose.hpp"
#include "foundation/logging.hpp"
#include "libvorn/bind/RecordProtocol.hpp"
#include "libvorn/odometry/DistanceFromOrigin.hpp"

namespace py = pybind11;
using namespace libvorn::foundation;
using libvorn::bind::defValueRecord;
using libvorn::bind::field;

namespace {

// Builds the Eigen position from a fixed array of three floats, so Python callers can pass any
// sequence of exactly three numbers (a list, a tuple or an array); pybind11 rejects a sequence of
// another length before this runs.
Eigen::Vector3f toPosition(const std::array<float, 3>& xyz) { return {xyz[0], xyz[1], xyz[2]}; }

// Registers each shared record as a Python class: its constructor, accessors and docstrings, then
// defValueRecord with one field entry per struct member, in declaration order.
void bindRecords(py::module_& m) {
  py::class_<Pose> pose(m, "Pose",
                        "A pose: position (x, y, z) in metres and heading in radians, "
                        "counter-clockwise.");
  // The no-argument constructor keeps the struct's defaults, a zero position and heading 0. The
  // position getter below uses reference_internal, so its float32 array refers to the pose's own
  // storage: writing p.position[0] = 1.0 moves the pose, and the array keeps the pose alive.
  pose.def(py::init<>(), "The origin with heading 0.")
      .def(py::init([](const std::array<float, 3>& position, float heading) {
             // Going through toPosition lets this constructor take the same three-number sequences
             // as the position setter.
             return Pose{toPosition(position), heading};
           }),
           py::arg("position"), py::arg("heading"),
           "A pose at position (any 3 numbers, metres) with heading (radians).")
      .def_property(
          "position", [](Pose& p) -> Eigen::Vector3f& { return p.position; },
          [](Pose& p, const std::array<float, 3>& xyz) { p.position = toPosition(xyz); },
          py::return_value_policy::reference_internal,
          "x, y, z in metres: a float32 array of 3 that refers to the pose; assign any 3 numbers.")
      .def_readwrite("heading", &Pose::heading, "Radians, counter-clockwise.");
  defValueRecord(pose, field("position", &Pose::position), field("heading", &Pose::heading));

  // Each argument defaults to 0, like the struct's initialisers, so ChassisVelocity() is a
  // standstill and any single component can be given by keyword.
  py::class_<ChassisVelocity> velocity(
      m, "ChassisVelocity",
      "A body-frame velocity: vx forward and vy to the left in m/s, wz in rad/s "
      "counter-clockwise.");
  velocity
      .def(py::init([](double vx, double vy, double wz) { return ChassisVelocity{vx, vy, wz}; }),
           py::arg("vx") = 0.0, py::arg("vy") = 0.0, py::arg("wz") = 0.0)
      .def_readwrite("vx", &ChassisVelocity::vx, "Forward, m/s.")
      .def_readwrite("vy", &ChassisVelocity::vy, "To the left, m/s.")
      .def_readwrite("wz", &ChassisVelocity::wz, "Turn rate, rad/s counter-clockwise.");
  defValueRecord(velocity, field("vx", &ChassisVelocity::vx), field("vy", &ChassisVelocity::vy),
                 field("wz", &ChassisVelocity::wz));

  // PidGains(kp=2.0) leaves ki and kd at 0.
  py::class_<PidGains> gains(m, "PidGains",
                             "Proportional, integral and derivative gains of a controller.");
  gains
      .def(py::init([](double kp, double ki, double kd) { return PidGains{kp, ki, kd}; }),
           py::arg("kp") = 0.0, py::arg("ki") = 0.0, py::arg("kd") = 0.0)
      .def_readwrite("kp", &PidGains::kp, "Proportional gain.")
      .def_readwrite("ki", &PidGains::ki, "Integral gain.")
      .def_readwrite("kd", &PidGains::kd, "Derivative gain.");
  defValueRecord(gains, field("kp", &PidGains::kp), field("ki", &PidGains::ki),
                 field("kd", &PidGains::kd));

  // The binding only stores ks; applying it with the reference's sign is left to whatever uses the
  // record.
  py::class_<Feedforward> feedforward(
      m, "Feedforward",
      "Feedforward terms of a controller: static (ks, by the sign of the reference), velocity "
      "(kv) and acceleration (ka) gains.");
  feedforward
      .def(py::init([](double ks, double kv, double ka) { return Feedforward{ks, kv, ka}; }),
           py::arg("ks") = 0.0, py::arg("kv") = 0.0, py::arg("ka") = 0.0)
      .def_readwrite("ks", &Feedforward::ks, "Static term, applied with the reference's sign.")
      .def_readwrite("kv", &Feedforward::kv, "Gain on the reference velocity.")
      .def_readwrite("ka", &Feedforward::ka, "Gain on the reference acceleration.");
  defValueRecord(feedforward, field("ks", &Feedforward::ks), field("kv", &Feedforward::kv),
                 field("ka", &Feedforward::ka));

  // Taking the keyword defaults from a default-built MotorCalibration keeps them equal to the
  // header's initialisers, 2π/1440 rad per tick and alpha 1.0, so a change there reaches Python
  // without editing this file.
  const MotorCalibration defaults;
  py::class_<MotorCalibration> calibration(
      m, "MotorCalibration",
      "How a motor's encoder ticks map to its wheel angle, and how its velocity is smoothed.");
  calibration
      .def(py::init([](double ticks_to_rad, double vel_lpf_alpha) {
             // Aggregate initialisation follows member order, ticks_to_rad then vel_lpf_alpha;
             // reordering the struct would swap them silently.
             return MotorCalibration{ticks_to_rad, vel_lpf_alpha};
           }),
           py::arg("ticks_to_rad") = defaults.ticks_to_rad,
           py::arg("vel_lpf_alpha") = defaults.vel_lpf_alpha)
      .def_readwrite("ticks_to_rad", &MotorCalibration::ticks_to_rad,
                     "Radians of wheel turn per encoder tick (default 2\u03c0/1440).")
      .def_readwrite("vel_lpf_alpha", &MotorCalibration::vel_lpf_alpha,
                     "Weight of the newest sample in the velocity low-pass filter, 0 to 1 "
                     "(1: no smoothing).");
  defValueRecord(calibration, field("ticks_to_rad", &MotorCalibration::ticks_to_rad),
                 field("vel_lpf_alpha", &MotorCalibration::vel_lpf_alpha));

  // The result of IOdometry::getDistanceFromOrigin, which no module of the core registers.
  using libvorn::odometry::DistanceFromOrigin;
  // No constructor is registered here and all three fields are read-only from Python.
  py::class_<DistanceFromOrigin> distance(
      m, "DistanceFromOrigin",
      "How far the robot is from its odometry origin, in metres: forward and lateral along the "
      "origin's axes, and the straight-line distance.");
  distance.def_readonly("forward", &DistanceFromOrigin::forward, "Along the origin's x, metres.")
      .def_readonly("lateral", &DistanceFromOrigin::lateral,
                    "Along the origin's y (to its left), metres.")
      .def_readonly("distance", &DistanceFromOrigin::distance, "Straight-line distance, metres.");
  defValueRecord(distance, field("forward", &DistanceFromOrigin::forward),
                 field("lateral", &DistanceFromOrigin::lateral),
                 field("distance", &DistanceFromOrigin::distance));
}

// Levels cross into Python as plain ints, 0 trace to 4 error, since the Level enum itself is not
// bound.
void bindLogging(py::module_& m) {
  // The int is cast without a range check; is_enabled_for compares numerically, so 5 disables
  // every level and -1 enables every one.
  m.def(
      "set_log_level", [](int level) { logging::set_level(static_cast<logging::Level>(level)); },
      py::arg("level"),
      "Keep only records at or above level: 0 trace, 1 debug, 2 info, 3 warn (default), "
      "4 error.");
  m.def(
      "get_log_level", [] { return static_cast<int>(logging::get_level()); },
      "The current threshold, 0 (trace) to 4 (error).");
  m.def("set_log_echo", &logging::set_echo, py::arg("on"),
        "Whether each record is also written to standard error (default True).");
  m.def(
      "log_records",
      [] {
        // records() hands back a copy taken under the logger's lock, so this conversion to tuples
        // runs without holding it and later logging cannot change the returned list.
        std::vector<std::tuple<int, std::string, std::string>> out;
        for (const auto& r : logging::records())
          out.emplace_back(static_cast<int>(r.level), r.file, r.message);
        return out;
      },
      "The last 4096 records, oldest first, as (level, file, message) tuples.");
  // Only the kept records go; the threshold and echo setting stay.
  m.def("clear_log_records", &logging::clear_records, "Forget every kept record.");
}

}  // namespace

// Adds the record classes first, then the logger functions, all to the one module object.
PYBIND11_MODULE(foundation, m) {
  m.doc() = "Stand-in for the murvane foundation records and logger";
  bindRecords(m);
  bindLogging(m);
}
