#pragma once

// The binding groups of murvane.hal, called in this order from its module body.
#include <pybind11/pybind11.h>

namespace libvorn::hal {

void bindMotor(pybind11::module_& m);
void bindTurnAxis(pybind11::module_& m);
void bindImu(pybind11::module_& m);
void bindOdometryBridge(pybind11::module_& m);
// Fills the submodule murvane.hal.mock.
void bindMock(pybind11::module_& mock);

}  // namespace libvorn::hal
