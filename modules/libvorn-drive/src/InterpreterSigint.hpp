#pragma once
// Keeps the interpreter from undoing the motor fail-safe's SIGINT handler (Python API only).

namespace libvorn::bind {

// The interpreter keeps its own record of each signal's handler and, early in finalisation,
// resets to the default action every signal whose record names a Python handler, whatever is
// really installed. The fail-safe replaced the interpreter's SIGINT handler behind its back, so
// the record still names it and a Ctrl-C during shutdown would kill the process before the
// motors are switched off. This records SIGINT as back at the default action and leaves the
// installed handler in place. Off the main thread, where the record cannot be changed, it is
// done by the main thread at its next chance (at the latest before finalisation resets signals).
void releaseInterpreterSigint();

}  // namespace libvorn::bind
