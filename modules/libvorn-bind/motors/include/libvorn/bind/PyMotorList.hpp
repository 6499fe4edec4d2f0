#pragma once
// Binding helper for the Python modules that hand out a kinematics' motors (pybind11 only).

#include <pybind11/pybind11.h>

#include <vector>

#include "libvorn/hal/IMotor.hpp"

namespace libvorn::bind {

// Each motor as its existing Python object (the most-derived registered type, not owned);
// a null pointer as None, which pybind11 refuses for the unregistered interface type.
inline pybind11::list motorList(const std::vector<hal::motor::IMotor*>& motors) {
  pybind11::list out;
  for (hal::motor::IMotor* motor : motors)
    out.append(motor ? pybind11::cast(motor, pybind11::return_value_policy::reference)
                     : pybind11::none());
  return out;
}

}  // namespace libvorn::bind
