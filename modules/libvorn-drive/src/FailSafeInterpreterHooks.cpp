#include "FailSafeInterpreterHooks.hpp"

#include <pybind11/pybind11.h>

#include <csignal>
#include <string>

#include "libvorn/hal/MotorFailSafe.hpp"

namespace py = pybind11;

namespace libvorn::drive {
namespace {

using libvorn::hal::motor::coversSignal;
using libvorn::hal::motor::runFinalShutOff;
using libvorn::hal::motor::takeStopSignal;

void runFinalShutOffAtInterpreterExit() {
  // Without the interpreter lock: the fail-safe's thread may be mid-way through it.
  py::module_::import("atexit").attr("register")(
      py::cpp_function([] { runFinalShutOff(); }, py::name("motor_fail_safe_shut_off"),
                       py::call_guard<py::gil_scoped_release>()));
}

// The handler a restored record installs: the signal reaches the fail-safe through Python.
// Copied onto another signal it refuses, rather than end the process by a signal whose
// default may not end it.
py::cpp_function failSafeHandler() {
  return py::cpp_function(
      [](int signalNumber, const py::object& /*frame*/) {
        if (!coversSignal(signalNumber))
          throw py::value_error("the motor fail-safe does not cover signal " +
                                std::to_string(signalNumber));
        takeStopSignal(signalNumber);
      },
      py::name("motor_fail_safe"), py::arg("signum"), py::arg("frame"));
}

// False when the interpreter refused the change (off the main thread).
bool recordCoveredSignalsAsFailSafe() {
  // Looked up, not imported: the interpreter loads it at start-up when it installs handlers,
  // and without it there are no records yet.
  PyObject* found = PyImport_GetModule(py::str("_signal").ptr());
  if (found == nullptr) {
    if (PyErr_Occurred()) throw py::error_already_set();
    return true;
  }
  const auto signalModule = py::reinterpret_steal<py::object>(found);
  for (int signalNumber = 1; signalNumber < NSIG; ++signalNumber) {
    if (!coversSignal(signalNumber)) continue;
    if (!signalModule.attr("getsignal")(signalNumber).is(signalModule.attr("SIG_DFL"))) continue;
    // Recording a handler installs Python's own; the fail-safe's goes back at once, and a
    // signal in between still reaches the fail-safe through the new record.
    struct sigaction installed{};
    sigaction(signalNumber, nullptr, &installed);
    try {
      signalModule.attr("signal")(signalNumber, failSafeHandler());
    } catch (py::error_already_set& e) {
      if (e.matches(PyExc_ValueError)) return false;
      throw;
    }
    sigaction(signalNumber, &installed, nullptr);
  }
  return true;
}

int recordCoveredSignalsOnMainThread(void*) {
  try {
    recordCoveredSignalsAsFailSafe();
  } catch (py::error_already_set& e) {
    e.discard_as_unraisable("recording the motor fail-safe's signal handlers");
  }
  return 0;
}

}  // namespace

void attachFailSafeToInterpreter() {
  runFinalShutOffAtInterpreterExit();
  if (!recordCoveredSignalsAsFailSafe())
    Py_AddPendingCall(recordCoveredSignalsOnMainThread, nullptr);
}

}  // namespace libvorn::drive
