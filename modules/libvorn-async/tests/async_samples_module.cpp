// Test-only module: hands a few coroutines to Python as murvane.async's AsyncAlgorithmInt.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "SampleAlgorithms.hpp"

namespace py = pybind11;
namespace samples = libvorn::async::samples;

PYBIND11_MODULE(vorn_test_async_samples, m) {
  m.doc() = "Coroutines for the tests of murvane.async";
  m.def("play_back", &samples::playBack, py::arg("values"));
  m.def("relay", &samples::relay, py::arg("values"), py::arg("awaits"));
  m.def("live_play_back_frames", &samples::livePlayBackFrames);
}
