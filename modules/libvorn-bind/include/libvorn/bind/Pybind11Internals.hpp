#pragma once
// Every use of pybind11's internal `detail` API. It may change in any release, so the build
// stops on a version these lines were not checked against.

#include <pybind11/pybind11.h>

#include <optional>
#include <utility>
#include <vector>

#if PYBIND11_VERSION_MAJOR != 2 || PYBIND11_VERSION_MINOR != 13
#error \
    "libvorn-bind relies on pybind11 internals checked against pybind11 2.13 only: re-check libvorn/bind/Pybind11Internals.hpp and libvorn/bind/SelfNotNone.hpp before building with another version"
#endif

namespace libvorn::bind {

// `value` loaded by pybind11's own caster for T, with implicit conversions, or nothing when
// that caster does not take it.
template <typename T>
std::optional<T> tryLoad(pybind11::handle value) {
  pybind11::detail::make_caster<T> caster;
  if (!caster.load(value, true)) return std::nullopt;
  return pybind11::detail::cast_op<T>(std::move(caster));
}

// The Python objects that wrap the C++ object at `address`, views of its members included.
inline std::vector<pybind11::handle> instancesAt(const void* address) {
  std::vector<pybind11::handle> found;
  pybind11::detail::with_instance_map(address, [&](pybind11::detail::instance_map& instances) {
    auto [first, last] = instances.equal_range(address);
    for (auto it = first; it != last; ++it)
      found.emplace_back(reinterpret_cast<PyObject*>(it->second));
  });
  return found;
}

// Keeps `patient` alive at least as long as `nurse`, as pybind11's keep_alive call policy does.
inline void keepAlive(pybind11::handle nurse, pybind11::handle patient) {
  pybind11::detail::keep_alive_impl(nurse, patient);
}

}  // namespace libvorn::bind
