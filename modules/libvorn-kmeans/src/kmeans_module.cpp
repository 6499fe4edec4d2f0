// The `kmeans` extension module.
// Its quoted texts (docstrings, messages, log lines) are the system's own: fixed, and tested.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>

#include "libvorn/bind/RecordProtocol.hpp"
#include "libvorn/kmeans/KMeans.hpp"

namespace py = pybind11;
using libvorn::kmeans::KMeans;
using libvorn::kmeans::KMeansResult;
using libvorn::bind::defRecordRepr;
using libvorn::bind::field;

namespace {

// Exposes the result to Python with a default constructor and both centres readable and writable.
// defRecordRepr is given the same two fields, each by name and member pointer.
void bindKMeansResult(py::module_& m) {
  py::class_<KMeansResult> cls(m, "KMeansResult");
  cls.def(py::init<>())
      .def_readwrite("centroid1", &KMeansResult::centroid1)
      .def_readwrite("centroid2", &KMeansResult::centroid2);
  defRecordRepr(cls, field("centroid1", &KMeansResult::centroid1),
                field("centroid2", &KMeansResult::centroid2));
}

// max_iterations defaults to 10 when omitted. Through the pybind11/stl.h casters, fit accepts a
// Python sequence of numbers as its std::vector<double>.
void bindKMeans(py::module_& m) {
  py::class_<KMeans>(m, "KMeans")
      .def(py::init<std::int32_t>(), py::arg("max_iterations") = 10)
      .def("fit", &KMeans::fit, py::arg("data"));
}

}  // namespace

PYBIND11_MODULE(kmeans, m) {
  m.doc() = "Python bindings for libvorn-kmeans";
  bindKMeansResult(m);
  bindKMeans(m);
}
