// The `coprocessor_odometry` extension module: odometry read from the STM32 coprocessor.
// Its quoted texts (docstrings, messages, log lines) are the system's own: fixed, and tested.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <memory>
#include <string>

#include "libvorn/bind/RecordProtocol.hpp"
#include "libvorn/bind/SelfNotNone.hpp"
#include "libvorn/kinematics/IKinematics.hpp"
#include "libvorn/mock/MPU9250.hpp"
#include "libvorn/mock/OdometryBridge.hpp"
#include "libvorn/odometry/IOdometry.hpp"
#include "libvorn/odometry/Stm32Odometry.hpp"

namespace py = pybind11;
using libvorn::bind::defRecordRepr;
using libvorn::bind::field;
using libvorn::bind::SelfNotNone;
using libvorn::hal::imu::IMU;
using libvorn::hal::odometry_bridge::OdometryBridge;
using libvorn::kinematics::IKinematics;
using libvorn::odometry::IOdometry;
using libvorn::odometry::stm32::Stm32Odometry;
using libvorn::odometry::stm32::Stm32OdometryConfig;

namespace {

constexpr const char* kStm32OdometryDoc =
    "Odometry that reads dead-reckoning state from the STM32 coprocessor.\n"
    "The kinematics matrix is sent to the STM32 at construction time so it\n"
    "can run odometry on-board at full BEMF sample rate (~200Hz per motor).\n"
    "All getters return the latest snapshot from the coprocessor.";

void bindStm32OdometryConfig(py::module_& m) {
  const Stm32OdometryConfig defaults;
  py::class_<Stm32OdometryConfig> cls(m, "Stm32OdometryConfig", "Configuration for Stm32Odometry.");
  cls.def(py::init([](std::int32_t imu_ready_timeout_ms, std::string turn_axis) {
            return Stm32OdometryConfig{imu_ready_timeout_ms, std::move(turn_axis)};
          }),
          py::arg("imu_ready_timeout_ms") = defaults.imu_ready_timeout_ms,
          py::arg("turn_axis") = defaults.turn_axis)
      .def_readwrite("imu_ready_timeout_ms", &Stm32OdometryConfig::imu_ready_timeout_ms)
      .def_readwrite("turn_axis", &Stm32OdometryConfig::turn_axis);
  defRecordRepr(cls, field("imu_ready_timeout_ms", &Stm32OdometryConfig::imu_ready_timeout_ms),
                field("turn_axis", &Stm32OdometryConfig::turn_axis));
}

// The three devices come from murvane.hal and murvane.kinematics with shared-pointer holders,
// so the odometry shares them with their Python objects. None arrives as a null pointer and is
// refused by the native constructor with its own message.
void bindStm32Odometry(py::module_& m) {
  py::class_<Stm32Odometry, IOdometry, std::shared_ptr<Stm32Odometry>>(m, "Stm32Odometry",
                                                                       kStm32OdometryDoc)
      .def(py::init([](std::shared_ptr<IMU> imu, std::shared_ptr<IKinematics> kinematics,
                       std::shared_ptr<OdometryBridge> bridge, Stm32OdometryConfig config) {
             return std::make_shared<Stm32Odometry>(std::move(imu), std::move(kinematics),
                                                    std::move(bridge), std::move(config));
           }),
           py::arg("imu"), py::arg("kinematics"), py::arg("bridge"),
           py::arg_v("config", Stm32OdometryConfig{}, "Stm32OdometryConfig()"))
      .def("update", &Stm32Odometry::update, py::arg("dt"))
      .def("get_pose", &Stm32Odometry::getPose, SelfNotNone{})
      .def("get_distance_from_origin", &Stm32Odometry::getDistanceFromOrigin, SelfNotNone{})
      .def("get_heading", &Stm32Odometry::getHeading, SelfNotNone{})
      .def("get_absolute_heading", &Stm32Odometry::getAbsoluteHeading, SelfNotNone{})
      .def("get_path_length", &Stm32Odometry::getPathLength, SelfNotNone{})
      .def("get_heading_error", &Stm32Odometry::getHeadingError, py::arg("target_heading_rad"))
      .def("reset", &Stm32Odometry::reset, SelfNotNone{});
}

}  // namespace

PYBIND11_MODULE(coprocessor_odometry, m) {
  m.doc() = "Python bindings for STM32-sourced odometry";
  // IOdometry must exist before Stm32Odometry names it as base; the other two register the
  // constructor's argument types.
  py::module_::import("murvane.odometry");
  py::module_::import("murvane.hal");
  py::module_::import("murvane.kinematics");
  bindStm32OdometryConfig(m);
  bindStm32Odometry(m);
}
