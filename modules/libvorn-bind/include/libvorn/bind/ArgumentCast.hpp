#pragma once
// Casts of Python values inside bindings whose failures say what was expected and what came.

#include <pybind11/pybind11.h>

#include <string>

namespace libvorn::bind {

// The bare type name of a Python value: "str", "WorldMap", "NoneType".
inline std::string pythonTypeName(pybind11::handle value) {
  return pybind11::str(pybind11::type::handle_of(value).attr("__name__"));
}

// value.cast<T>(), whose cast error (a RuntimeError) goes on with
// ": <what> must be <expected>, not <type>". A reference error (None for a record) passes
// unchanged, so the call still fails as one with incompatible arguments.
template <typename T>
T castNamed(pybind11::handle value, const char* what, const char* expected) {
  try {
    return value.cast<T>();
  } catch (const pybind11::cast_error& e) {
    throw pybind11::cast_error(std::string(e.what()) + ": " + what + " must be " + expected +
                               ", not " + pythonTypeName(value));
  }
}

}  // namespace libvorn::bind
