#pragma once
// Ties the motor fail-safe into the interpreter's exit hooks and signal records (Python API only).

namespace libvorn::drive {

// Early in finalisation the interpreter resets to the default action every signal whose record
// names a Python handler, and after an uncaught KeyboardInterrupt it ends the process by SIGINT,
// so the process's own exit hooks never run. The final shut-off therefore runs from the
// interpreter's exit hooks, which come before both. A signal the fail-safe covers that is
// recorded at the default action is recorded as handed to the fail-safe instead, so a program
// that saves and restores the handler puts the fail-safe back rather than the default action.
// Off the main thread, where the records cannot be changed, the main thread does that at its
// next chance.
void attachFailSafeToInterpreter();

}  // namespace libvorn::drive
