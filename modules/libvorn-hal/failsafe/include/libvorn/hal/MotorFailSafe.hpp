#pragma once
// What the motor fail-safe offers the module that loads it.

namespace libvorn::hal::motor {

// The final shut-off: later motor commands are refused, then every motor is switched off. Runs
// at most once per process; a caller that finds it under way on another thread returns once it
// is done.
void runFinalShutOff();

// Whether the fail-safe took the signal over when it started: SIGINT and SIGTERM, and every
// other signal whose default action ends the process and that was not ignored then, except the
// faults raised by the instruction that failed (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP,
// SIGSYS). Async-signal-safe.
bool coversSignal(int signalNumber);

// Hands a covered signal to the fail-safe as its own handler does: the motors go off and the
// process ends by that signal. Async-signal-safe.
void takeStopSignal(int signalNumber);

}  // namespace libvorn::hal::motor
