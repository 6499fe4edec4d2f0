#pragma once
// What the motor fail-safe offers the module that loads it.

namespace libvorn::hal::motor {

// The final shut-off: later motor commands are refused, then every motor is switched off. Runs
// at most once per process; a caller that finds it under way on another thread returns once it
// is done.
void runFinalShutOff();

// Hands SIGINT or SIGTERM to the fail-safe as its own handler does: the motors go off and the
// process ends by that signal. Async-signal-safe.
void takeStopSignal(int signalNumber);

}  // namespace libvorn::hal::motor
