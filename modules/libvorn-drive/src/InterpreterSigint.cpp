#include "InterpreterSigint.hpp"

#include <pybind11/pybind11.h>

#include <csignal>

namespace py = pybind11;

namespace libvorn::bind {
namespace {

// Changing the record also installs the default action: the installed handler is put back at
// once. False when the interpreter refused the change (off the main thread).
bool recordSigintAsDefault() {
  // Looked up, not imported: the interpreter loads it at start-up when it installs handlers,
  // and without it there is no record to correct.
  PyObject* signalModule = PyImport_GetModule(py::str("_signal").ptr());
  if (signalModule == nullptr) {
    if (PyErr_Occurred()) throw py::error_already_set();
    return true;
  }
  const py::object module = py::reinterpret_steal<py::object>(signalModule);

  struct sigaction installed{};
  sigaction(SIGINT, nullptr, &installed);
  try {
    module.attr("signal")(SIGINT, module.attr("SIG_DFL"));
  } catch (py::error_already_set& e) {
    sigaction(SIGINT, &installed, nullptr);
    if (e.matches(PyExc_ValueError)) return false;
    throw;
  }
  sigaction(SIGINT, &installed, nullptr);
  return true;
}

int recordSigintOnMainThread(void*) {
  try {
    recordSigintAsDefault();
  } catch (py::error_already_set& e) {
    e.discard_as_unraisable("correcting the interpreter's SIGINT record");
  }
  return 0;
}

}  // namespace

void releaseInterpreterSigint() {
  if (!recordSigintAsDefault()) Py_AddPendingCall(recordSigintOnMainThread, nullptr);
}

}  // namespace libvorn::bind
