"""Fixtures shared by the cross-module tests."""

import pytest

from murvane.hal import mock
from murvane.map import WorldMap


@pytest.fixture
def world():
    """Attaches a plain simulated world; detached again when the test ends."""

    def attach(start):
        table = WorldMap()
        table.widthCm, table.heightCm = 300.0, 200.0
        mock.configure_sim(mock.RobotConfig(), mock.SimMotorMap(), table, start)
        mock.set_auto_tick_enabled(False)

    mock.detach_sim()
    yield attach
    mock.detach_sim()


# A background job of a shell without job control starts with SIGINT and SIGQUIT ignored, and
# the fail-safe leaves a signal ignored when drive is imported as it is: a child program whose
# ending is tested starts with what a program started from a terminal has.
AS_FROM_A_TERMINAL = """
import signal
for signum, default in ((signal.SIGINT, signal.default_int_handler),
                        (signal.SIGQUIT, signal.SIG_DFL)):
    if signal.getsignal(signum) == signal.SIG_IGN:
        signal.signal(signum, default)
"""

# The start of a child program whose ending is tested: no core files, info logs echoed to
# stderr, `load` (the program's own lines around importing drive), then motors 0 to 3 at 80 % in
# an attached world. `mark` writes to stdout unbuffered, so its lines are there even when the
# process dies by a signal; `wait` waits in short slices, so that a signal landing just before a
# sleep enters its system call is acted on when the slice ends, not after the whole wait.
MOTORS_RUNNING = AS_FROM_A_TERMINAL + """
import os, resource, sys, time
resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
import murvane.foundation as foundation
foundation.set_log_level(2)
foundation.set_log_echo(True)

def mark(text):
    os.write(1, text.encode() + b"\\n")

def wait(seconds):
    for _ in range(int(seconds * 100)):
        time.sleep(0.01)

{load}
import murvane.hal as hal, murvane.hal.mock as mock, murvane.map as tablemap
mock.configure_sim(mock.RobotConfig(), mock.SimMotorMap(), tablemap.WorldMap(), mock.Pose2D())
motors = [hal.Motor(port) for port in range(4)]
for motor in motors:
    motor.set_speed(80)
mock.tick_sim(0.05)
"""


@pytest.fixture(scope="session")
def as_from_a_terminal():
    """The start of a child program that gives SIGINT and SIGQUIT what a terminal would."""
    return AS_FROM_A_TERMINAL


@pytest.fixture(scope="session")
def motors_running():
    """The start of a child program with its motors running: `motors_running(load)`, where
    `load` is the program's code around importing drive (or not importing it)."""

    def prelude(load="import murvane.drive"):
        return MOTORS_RUNNING.format(load=load)

    return prelude
