// Test-only kinematics whose motor list holds a null pointer after its one motor.
#include <pybind11/pybind11.h>

#include <memory>
#include <vector>

#include "libvorn/hal/Motor.hpp"
#include "libvorn/kinematics/DifferentialKinematics.hpp"

namespace py = pybind11;
using libvorn::hal::motor::Motor;
using libvorn::kinematics::DifferentialKinematics;
using libvorn::kinematics::IKinematics;

namespace {

// Passes the same motor to both sides of the base, while getMotors reports it followed by nullptr.
class HalfMissingKinematics : public DifferentialKinematics {
 public:
  explicit HalfMissingKinematics(Motor& motor)
      : DifferentialKinematics(motor, motor, 0.03, 0.15), onlyMotor(motor) {}
  // The second entry is always nullptr, whatever motor was given.
  std::vector<IMotor*> getMotors() const override { return {&onlyMotor, nullptr}; }

 private:
  // Held by reference only, so the motor must outlive this object.
  Motor& onlyMotor;
};

}  // namespace

PYBIND11_MODULE(vorn_test_kinematics, m) {
  // Importing murvane.kinematics before the class_ declaration makes its registered types
  // available, which pybind11 needs for the DifferentialKinematics base.
  py::module_::import("murvane.kinematics");
  // keep_alive<1, 2> keeps the motor argument alive as long as the new object, since the class
  // stores only a reference.
  py::class_<HalfMissingKinematics, DifferentialKinematics, std::shared_ptr<HalfMissingKinematics>>(
      m, "HalfMissingKinematics")
      .def(py::init<Motor&>(), py::arg("motor"), py::keep_alive<1, 2>());
}
