// murvane.foundation: Python types of the shared value records, and logger controls.
#include <pybind11/eigen.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <array>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "DistanceFromOrigin.hpp"
#include "foundation/ChassisVelocity.hpp"
#include "foundation/Feedforward.hpp"
#include "foundation/MotorCalibration.hpp"
#include "foundation/PidGains.hpp"
#include "foundation/Pose.hpp"
#include "foundation/logging.hpp"

namespace py = pybind11;
using namespace libvorn::foundation;

namespace {

Eigen::Vector3f toPosition(const std::array<float, 3>& xyz) { return {xyz[0], xyz[1], xyz[2]}; }

void bindRecords(py::module_& m) {
  py::class_<Pose>(m, "Pose")
      .def(py::init<>())
      .def(py::init([](const std::array<float, 3>& position, float heading) {
             return Pose{toPosition(position), heading};
           }),
           py::arg("position"), py::arg("heading"))
      .def_property(
          "position", [](Pose& p) -> Eigen::Vector3f& { return p.position; },
          [](Pose& p, const std::array<float, 3>& xyz) { p.position = toPosition(xyz); },
          py::return_value_policy::reference_internal)
      .def_readwrite("heading", &Pose::heading)
      .def("__repr__", [](const Pose& p) {
        return fmt::format("Pose(position=[{}, {}, {}], heading={})", p.position.x(),
                           p.position.y(), p.position.z(), p.heading);
      });

  py::class_<ChassisVelocity>(m, "ChassisVelocity")
      .def(py::init([](double vx, double vy, double wz) { return ChassisVelocity{vx, vy, wz}; }),
           py::arg("vx") = 0.0, py::arg("vy") = 0.0, py::arg("wz") = 0.0)
      .def_readwrite("vx", &ChassisVelocity::vx)
      .def_readwrite("vy", &ChassisVelocity::vy)
      .def_readwrite("wz", &ChassisVelocity::wz)
      .def("__repr__", [](const ChassisVelocity& v) {
        return fmt::format("ChassisVelocity(vx={}, vy={}, wz={})", v.vx, v.vy, v.wz);
      });

  py::class_<PidGains>(m, "PidGains")
      .def(py::init([](double kp, double ki, double kd) { return PidGains{kp, ki, kd}; }),
           py::arg("kp") = 0.0, py::arg("ki") = 0.0, py::arg("kd") = 0.0)
      .def_readwrite("kp", &PidGains::kp)
      .def_readwrite("ki", &PidGains::ki)
      .def_readwrite("kd", &PidGains::kd)
      .def("__repr__", [](const PidGains& g) {
        return fmt::format("PidGains(kp={}, ki={}, kd={})", g.kp, g.ki, g.kd);
      });

  py::class_<Feedforward>(m, "Feedforward")
      .def(py::init([](double ks, double kv, double ka) { return Feedforward{ks, kv, ka}; }),
           py::arg("ks") = 0.0, py::arg("kv") = 0.0, py::arg("ka") = 0.0)
      .def_readwrite("ks", &Feedforward::ks)
      .def_readwrite("kv", &Feedforward::kv)
      .def_readwrite("ka", &Feedforward::ka)
      .def("__repr__", [](const Feedforward& f) {
        return fmt::format("Feedforward(ks={}, kv={}, ka={})", f.ks, f.kv, f.ka);
      });

  const MotorCalibration defaults;
  py::class_<MotorCalibration>(m, "MotorCalibration")
      .def(py::init([](double ticks_to_rad, double vel_lpf_alpha) {
             return MotorCalibration{ticks_to_rad, vel_lpf_alpha};
           }),
           py::arg("ticks_to_rad") = defaults.ticks_to_rad,
           py::arg("vel_lpf_alpha") = defaults.vel_lpf_alpha)
      .def_readwrite("ticks_to_rad", &MotorCalibration::ticks_to_rad)
      .def_readwrite("vel_lpf_alpha", &MotorCalibration::vel_lpf_alpha)
      .def("__repr__", [](const MotorCalibration& c) {
        return fmt::format("MotorCalibration(ticks_to_rad={}, vel_lpf_alpha={})", c.ticks_to_rad,
                           c.vel_lpf_alpha);
      });

  // The result of IOdometry::getDistanceFromOrigin, which no module of the core registers.
  using libvorn::odometry::DistanceFromOrigin;
  py::class_<DistanceFromOrigin>(m, "DistanceFromOrigin")
      .def_readonly("forward", &DistanceFromOrigin::forward)
      .def_readonly("lateral", &DistanceFromOrigin::lateral)
      .def_readonly("distance", &DistanceFromOrigin::distance)
      .def("__repr__", [](const DistanceFromOrigin& d) {
        return fmt::format("DistanceFromOrigin(forward={}, lateral={}, distance={})", d.forward,
                           d.lateral, d.distance);
      });
}

void bindLogging(py::module_& m) {
  m.def("set_log_level", [](int level) { logging::set_level(static_cast<logging::Level>(level)); },
        py::arg("level"));
  m.def("get_log_level", [] { return static_cast<int>(logging::get_level()); });
  m.def("set_log_echo", &logging::set_echo, py::arg("on"));
  m.def("log_records", [] {
    std::vector<std::tuple<int, std::string, std::string>> out;
    for (const auto& r : logging::records()) out.emplace_back(static_cast<int>(r.level), r.file, r.message);
    return out;
  });
  m.def("clear_log_records", &logging::clear_records);
}

}  // namespace

PYBIND11_MODULE(foundation, m) {
  m.doc() = "Stand-in for the murvane foundation records and logger";
  bindRecords(m);
  bindLogging(m);
}
