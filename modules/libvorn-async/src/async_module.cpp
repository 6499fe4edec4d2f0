// The `async` extension module.
// Its quoted texts (docstrings, messages, log lines) are the system's own: fixed, and tested.
#include <pybind11/pybind11.h>

#include "libvorn/async/AsyncAlgorithm.hpp"
#include "libvorn/bind/SelfNotNone.hpp"

namespace py = pybind11;
using libvorn::bind::SelfNotNone;
using AsyncAlgorithmInt = libvorn::async::AsyncAlgorithm<int>;

namespace {

// No constructor: only native code that returns an algorithm can make one.
void bindAsyncAlgorithmInt(py::module_& m) {
  py::class_<AsyncAlgorithmInt>(m, "AsyncAlgorithmInt")
      .def("advance", &AsyncAlgorithmInt::advance, SelfNotNone{})
      .def("current", &AsyncAlgorithmInt::current, SelfNotNone{});
}

}  // namespace

PYBIND11_MODULE(async, m) {
  m.doc() = "Python bindings for libvorn-async";
  bindAsyncAlgorithmInt(m);
}
