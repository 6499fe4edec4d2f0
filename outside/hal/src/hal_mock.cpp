// murvane.hal.mock: the process-wide mock platform, its simulated world and the simulator records.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "HalBindings.hpp"
#include "MockPlatform.hpp"
#include "SimWorld.hpp"

namespace py = pybind11;

namespace murvane::hal_module {
namespace {

using platform::mock::core::MockPlatform;
using platform::mock::core::MotorDir;
using platform::mock::core::ServoMode;
using platform::mock::core::SimWorld;
using platform::mock::core::WorldMap;
using libvorn::sim::Pose2D;
using libvorn::sim::RobotConfig;
using libvorn::sim::SimMotorMap;

// Every function in this file acts on this one process-wide instance, so the state is shared by
// every caller in the process.
MockPlatform& platform() { return MockPlatform::instance(); }

// The settable time of use_manual_clock; read without the interpreter lock by whichever thread
// triggers an auto-tick.
std::atomic<double> manualClockTime{0.0};

// This captureless function is the clock that use_manual_clock installs; the atomic load lets a
// thread that triggers an auto-tick read the time without the interpreter lock.
double manualClock() { return manualClockTime.load(); }

// Runs fn on the attached world under the platform's simulation lock.
template <typename Fn>
void withWorld(Fn&& fn) {
  platform().withSimLocked([&](SimWorld* world) {
    // The throw happens before fn runs, so nothing changes; pybind11 turns the std::runtime_error
    // into a Python RuntimeError.
    if (world == nullptr) throw std::runtime_error("no simulation attached (call configure_sim first)");
    fn(*world);
  });
}

void bindRecords(py::module_& m) {
  // Pose2D gets only a __repr__ here, with no field-based equality of its own.
  py::class_<Pose2D>(m, "Pose2D")
      .def(py::init([](float x, float y, float theta) { return Pose2D{x, y, theta}; }),
           py::arg("x") = 0.0F, py::arg("y") = 0.0F, py::arg("theta") = 0.0F)
      .def_readwrite("x", &Pose2D::x)
      .def_readwrite("y", &Pose2D::y)
      .def_readwrite("theta", &Pose2D::theta)
      .def("__repr__", [](const Pose2D& p) {
        // fmt prints each float in its shortest form, so Pose2D(1.5) prints as "Pose2D(x=1.5, y=0,
        // theta=0)".
        return fmt::format("Pose2D(x={}, y={}, theta={})", p.x, p.y, p.theta);
      });

  // Only the default constructor is bound; the fields are set after construction.
  py::class_<RobotConfig>(m, "RobotConfig")
      .def(py::init<>())
      .def_readwrite("widthCm", &RobotConfig::widthCm)
      .def_readwrite("lengthCm", &RobotConfig::lengthCm)
      .def_readwrite("rotationCenterForwardCm", &RobotConfig::rotationCenterForwardCm)
      .def_readwrite("rotationCenterStrafeCm", &RobotConfig::rotationCenterStrafeCm)
      .def_readwrite("wheelRadiusM", &RobotConfig::wheelRadiusM)
      .def_readwrite("trackWidthM", &RobotConfig::trackWidthM)
      .def_readwrite("wheelBaseM", &RobotConfig::wheelBaseM);

  // wheelPorts and wheelInverted read as new 4-element lists and are replaced whole.
  py::class_<SimMotorMap>(m, "SimMotorMap")
      .def(py::init<>())
      .def_readwrite("wheelLayout", &SimMotorMap::wheelLayout)
      .def_readwrite("leftPort", &SimMotorMap::leftPort)
      .def_readwrite("rightPort", &SimMotorMap::rightPort)
      .def_readwrite("leftInverted", &SimMotorMap::leftInverted)
      .def_readwrite("rightInverted", &SimMotorMap::rightInverted)
      .def_readwrite("wheelPorts", &SimMotorMap::wheelPorts)
      .def_readwrite("wheelInverted", &SimMotorMap::wheelInverted)
      .def_readwrite("maxWheelSpeed", &SimMotorMap::maxWheelSpeed)
      .def_readwrite("motorTimeConstantS", &SimMotorMap::motorTimeConstantS)
      .def_readwrite("ticksToRad", &SimMotorMap::ticksToRad)
      .def_readwrite("sampleRateHz", &SimMotorMap::sampleRateHz)
      .def_readwrite("viscousFriction", &SimMotorMap::viscousFriction)
      .def_readwrite("coulombFriction", &SimMotorMap::coulombFriction)
      .def_readwrite("bemfNoiseStd", &SimMotorMap::bemfNoiseStd);
}

void bindSimulation(py::module_& m) {
  m.def("configure_sim",
        [](const RobotConfig& robot, const SimMotorMap& motors, const WorldMap& worldMap,
           const Pose2D& start) { platform().configureSim(robot, motors, worldMap, start); },
        py::arg("robot"), py::arg("motors"), py::arg("world_map"), py::arg("start"));
  m.def("detach_sim", [] { platform().detachSim(); });
  m.def("has_sim", [] { return platform().hasSim(); });
  m.def("tick_sim", [](float dt) { platform().tickSim(dt); }, py::arg("dt"));
  m.def("sim_pose", [] { return platform().simPose(); });
  m.def("sim_relative_pose", [] { return platform().simRelativePose(); });
  m.def("reset_sim_origin", [] { platform().resetSimOrigin(); });
  m.def("sim_yaw_rate", [] { return platform().simYawRate(); });
  m.def("trajectory", [] {
    // The trajectory is copied while the simulation lock is held, so later ticks do not change the
    // list Python receives.
    return platform().withSimLocked([](SimWorld* world) {
      return world ? world->trajectory : std::vector<Pose2D>{};
    });
  }, "A copy of the simulated path; empty without a simulation.");

  m.def("set_auto_tick_enabled", [](bool on) { platform().setAutoTickEnabled(on); }, py::arg("on"));
  m.def("is_auto_tick_enabled", [] { return platform().isAutoTickEnabled(); });
  // s goes to setAutoTickMaxStep as given.
  m.def("set_auto_tick_max_step", [](float s) { platform().setAutoTickMaxStep(s); }, py::arg("s"));
  m.def("use_manual_clock",
        [](double t) {
          // The time is stored before the source is switched, so no auto-tick reads an older time
          // from the new clock.
          manualClockTime.store(t);
          platform().setClockSource(manualClock);
        },
        py::arg("t") = 0.0, "Auto-tick follows a settable time (set_manual_clock) from now on.");
  // This only changes what manualClock returns; it has an effect while that function is the
  // installed source.
  m.def("set_manual_clock", [](double t) { manualClockTime.store(t); }, py::arg("t"));
  // The empty {} argument moves auto-tick back off the manual clock.
  m.def("use_default_clock", [] { platform().setClockSource({}); });

  // port is a std::uint8_t, so Python ints outside 0 to 255 raise TypeError before withWorld runs.
  m.def("attach_line_sensor",
        [](std::uint8_t port, float forwardCm, float strafeCm, std::string name) {
          // name is moved into the world; the reference capture holds because withWorld calls the
          // lambda before returning.
          withWorld([&](SimWorld& w) { w.attachLineSensor(port, forwardCm, strafeCm, std::move(name)); });
        },
        py::arg("port"), py::arg("forward_cm"), py::arg("strafe_cm"), py::arg("name"));
  m.def("attach_distance_sensor",
        [](std::uint8_t port, float forwardCm, float strafeCm, float angleRad, float maxRangeCm,
           std::string name) {
          withWorld([&](SimWorld& w) {
            w.attachDistanceSensor(port, forwardCm, strafeCm, angleRad, maxRangeCm, std::move(name));
          });
        },
        py::arg("port"), py::arg("forward_cm"), py::arg("strafe_cm"), py::arg("angle_rad"),
        py::arg("max_range_cm"), py::arg("name"));
  // With no world attached this raises RuntimeError through withWorld, even when no sensor is on
  // the port.
  m.def("detach_sensor",
        [](std::uint8_t port) { withWorld([&](SimWorld& w) { w.detachSensor(port); }); },
        py::arg("port"));
}

void bindDeviceState(py::module_& m) {
  // The directions are exported as ints so they can be compared with the first element of
  // motor_slot.
  m.attr("OFF") = static_cast<int>(MotorDir::OFF);
  m.attr("BACKWARD") = static_cast<int>(MotorDir::BACKWARD);
  m.attr("FORWARD") = static_cast<int>(MotorDir::FORWARD);

  m.def("motor_slot",
        [](std::uint8_t port) {
          const auto slot = platform().motorSlot(port);
          // dir is cast to int for Python; duty passes through unchanged.
          return std::make_tuple(static_cast<int>(slot.dir), slot.duty);
        },
        py::arg("port"), "(dir, duty) last commanded on a motor port; (0, 0) for a port above 3.");
  m.def("motor_command_to_signed_percent",
        [](std::uint8_t dir, std::uint32_t duty) {
          // dir is cast to MotorDir as given, so any byte from 0 to 255 reaches the platform.
          return platform().motorCommandToSignedPercent(static_cast<MotorDir>(dir), duty);
        },
        py::arg("dir"), py::arg("duty"));
  m.def("set_servo",
        [](std::uint8_t port, std::uint8_t mode, std::uint16_t position) {
          // ServoMode{mode} builds the enum straight from the byte, so every mode value is passed
          // on as given.
          platform().setServo(port, ServoMode{mode}, position);
        },
        py::arg("port"), py::arg("mode"), py::arg("position"));
  m.def("servo_slot",
        [](std::uint8_t port) {
          const auto slot = platform().servoSlot(port);
          return std::make_tuple(static_cast<int>(slot.mode), slot.position);
        },
        py::arg("port"), "(mode, position) of a servo port; (0, 0) for a port above 3.");
  // value is a std::uint16_t, so ints outside 0 to 65535 raise TypeError in the conversion.
  m.def("set_analog_value",
        [](std::uint8_t port, std::uint16_t value) { platform().setAnalogValue(port, value); },
        py::arg("port"), py::arg("value"));
  m.def("get_analog", [](std::uint8_t port) { return platform().getAnalog(port); }, py::arg("port"));
  m.def("set_digital_value",
        [](std::uint8_t bit, bool value) { platform().setDigitalValue(bit, value); }, py::arg("bit"),
        py::arg("value"));
  m.def("get_digital", [](std::uint8_t bit) { return platform().getDigital(bit); }, py::arg("bit"));
  m.def("get_digital_raw", [] { return platform().getDigitalRaw(); });
  m.def("set_imu_values",
        [](float gx, float gy, float gz, float ax, float ay, float az, float mx, float my, float mz) {
          // The arguments are passed in the order gyro, accelerometer, magnetometer, each as x, y,
          // z.
          platform().setIMUValues(gx, gy, gz, ax, ay, az, mx, my, mz);
        },
        py::arg("gx"), py::arg("gy"), py::arg("gz"), py::arg("ax"), py::arg("ay"), py::arg("az"),
        py::arg("mx"), py::arg("my"), py::arg("mz"));
  m.def("get_gyro_z", [] { return platform().getGyroZ(); });
  m.def("update", [] { return platform().update(); });
  m.def("get_last_update_us", [] { return platform().getLastUpdateUs(); });
}

}  // namespace

// The records are bound first so that the later functions show their Python names in their
// signatures.
void bindMock(py::module_& mock) {
  bindRecords(mock);
  bindSimulation(mock);
  bindDeviceState(mock);
}

}  // namespace murvane::hal_module
