// The murvane.hal stand-in module.
// Its quoted texts (docstrings, messages, log lines) are the system's own: fixed, and tested.
#include <pybind11/pybind11.h>

#include "HalBindings.hpp"

namespace py = pybind11;

PYBIND11_MODULE(hal, m) {
  m.doc() = "Mock hardware devices and the mock platform";
  // MotorCalibration is a default argument; WorldMap is taken by configure_sim.
  py::module_::import("murvane.foundation");
  py::module_::import("murvane.map");

  using namespace libvorn::hal;
  bindMotor(m);
  bindTurnAxis(m);
  bindImu(m);
  bindOdometryBridge(m);

  py::module_ mock = m.def_submodule("mock", "The process-wide mock platform and its simulator");
  bindMock(mock);
  // So that `import murvane.hal.mock` finds it.
  py::module_::import("sys").attr("modules")[py::str(mock.attr("__name__"))] = mock;
}
