// A test-only module that carries its own copy of the platform, motor and IMU code, to show from
// Python which objects are shared across modules and which stay per module.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <tuple>
#include <vector>

#include "libvorn/hal/Motor.hpp"
#include "libvorn/mock/MPU9250.hpp"
#include "libvorn/mock/MockPlatform.hpp"

namespace py = pybind11;
using libvorn::hal::imu::IMU;
using libvorn::hal::motor::Motor;
using platform::mock::core::MockPlatform;
using platform::mock::core::MotorDir;

PYBIND11_MODULE(vorn_test_platform_probe, m) {
  m.def("set_motor", [](std::uint8_t port, std::uint8_t dir, std::uint32_t duty) {
    MockPlatform::instance().setMotor(port, static_cast<MotorDir>(dir), duty);
  });
  m.def("tick_sim", [](float dt) { MockPlatform::instance().tickSim(dt); });
  m.def("sim_pose", [] {
    const auto p = MockPlatform::instance().simPose();
    return std::make_tuple(p.x, p.y, p.theta);
  });
  m.def("registered_ports", [] {
    std::lock_guard lock(Motor::registry_.mutex);
    return std::vector<int>(Motor::registry_.ports.begin(), Motor::registry_.ports.end());
  });
  // A motor made and dropped by this module's own motor code.
  m.def("make_and_drop_motor", [](int port) { Motor motor(port, false, {}); });
  m.def("imu_instance_created", [] { return IMU::imuInstanceCreated; });
  // The platform's own setter, which takes any value: how a test feeds the devices a failed
  // sensor (murvane.hal.mock refuses non-finite values).
  m.def("set_imu_values", [](float gx, float gy, float gz, float ax, float ay, float az, float mx,
                             float my, float mz) {
    MockPlatform::instance().setIMUValues(gx, gy, gz, ax, ay, az, mx, my, mz);
  });
  m.def("make_and_drop_imu", [] { IMU imu; });
}
