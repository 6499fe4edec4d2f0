// The `drive` extension module.
#include <pybind11/pybind11.h>

#include <tuple>

#include "VelocityController.hpp"

namespace py = pybind11;
using libvorn::drive::VelocityController;

namespace {

void bindVelocityController(py::module_& m) {
  py::class_<VelocityController>(m, "VelocityController")
      .def(py::init<VelocityController::PidGains, VelocityController::Feedforward>(), py::arg("g"),
           py::arg("ff"))
      .def("set_gains", &VelocityController::setGains, py::arg("g"))
      .def("set_ff", &VelocityController::setFF, py::arg("ff"))
      .def("gains", &VelocityController::gains, py::return_value_policy::reference_internal)
      .def("ff", &VelocityController::ff, py::return_value_policy::reference_internal)
      .def(
          "compute",
          [](VelocityController& c, double w_ref, double a_ref, double w_meas, double dt,
             double u_max) {
            bool saturated = false;
            const double u = c.compute(w_ref, a_ref, w_meas, dt, u_max, &saturated);
            return std::make_tuple(u, saturated);
          },
          py::arg("w_ref"), py::arg("a_ref"), py::arg("w_meas"), py::arg("dt"), py::arg("u_max"))
      .def("reset", &VelocityController::reset);
}

}  // namespace

PYBIND11_MODULE(drive, m) {
  m.doc() = "Python bindings for libvorn-drive";
  bindVelocityController(m);
}
