// The `async` extension module.
#include <pybind11/pybind11.h>

#include "AsyncAlgorithm.hpp"

namespace py = pybind11;
using AsyncAlgorithmInt = libvorn::async::AsyncAlgorithm<int>;

namespace {

// No constructor: only native code that returns an algorithm can make one. Self is taken by
// reference so that AsyncAlgorithmInt.advance(None) raises TypeError rather than running on a
// null object, as it would through a bare member pointer.
void bindAsyncAlgorithmInt(py::module_& m) {
  py::class_<AsyncAlgorithmInt>(m, "AsyncAlgorithmInt")
      .def("advance", [](AsyncAlgorithmInt& self) { return self.advance(); })
      .def("current", [](const AsyncAlgorithmInt& self) { return self.current(); });
}

}  // namespace

PYBIND11_MODULE(async, m) {
  m.doc() = "Python bindings for libvorn-async";
  bindAsyncAlgorithmInt(m);
}
