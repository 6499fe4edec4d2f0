"""Every way a program with its motors running can end, each in a fresh interpreter: whatever the
program did with its own SIGINT and SIGTERM handlers around importing drive, the motors are
switched off exactly once, and the process ends the way that program asked for."""

import concurrent.futures
import os
import signal
import subprocess
import sys
import time

import pytest

DISABLED = "Mock Motor disableAll executed"

# Motors 0 to 3 at 80 % in an attached world, info logs echoed to stderr; the markers go to
# stdout unbuffered, so that they are there even when the process dies by a signal.
PROGRAM = """
import atexit, importlib, os, signal, sys, threading, time
import murvane.foundation as foundation
foundation.set_log_level(2)
foundation.set_log_echo(True)

def mark(text):
    os.write(1, text.encode() + b"\\n")

def wait(seconds):
    # Short slices: a signal landing just before a sleep enters its system call is acted on
    # when the slice ends, not after the whole wait.
    for _ in range(int(seconds * 100)):
        time.sleep(0.01)

def handler(signum, frame):
    mark("handler ran")
    sys.exit(128 + signum)

{before}
{load}
{after}
import murvane.hal as hal, murvane.hal.mock as mock, murvane.map as tablemap
mock.configure_sim(mock.RobotConfig(), mock.SimMotorMap(), tablemap.WorldMap(), mock.Pose2D())
motors = [hal.Motor(port) for port in range(4)]
for motor in motors:
    motor.set_speed(80)
mock.tick_sim(0.05)
atexit.register(mark, "atexit ran")
try:
    mark("ready")
    {ending}
except KeyboardInterrupt:
    mark("except ran")
    raise
finally:
    mark("finally ran")
"""

IMPORT = "import murvane.drive"
IMPORT_OFF_MAIN = (
    'loader = threading.Thread(target=importlib.import_module, args=("murvane.drive",))\n'
    "loader.start()\n"
    "loader.join()")
SET = "signal.signal(signal.SIGINT, handler)\nsignal.signal(signal.SIGTERM, handler)"
SAVE_AND_RESTORE = "\n".join(
    f"old = signal.signal(signal.{name}, handler)\nsignal.signal(signal.{name}, old)"
    for name in ("SIGINT", "SIGTERM"))

# The program's handlers: what comes before and after importing drive, and how it is imported.
HANDLERS = {
    "none": ("", IMPORT, ""),
    "set before import": (SET, IMPORT, ""),
    "set after import": ("", IMPORT, SET),
    "saved and restored": ("", IMPORT, SAVE_AND_RESTORE),
    "saved and restored, imported off the main thread": ("", IMPORT_OFF_MAIN, SAVE_AND_RESTORE),
}

# Endings without a signal: the statement after "ready", the exit status, whether
# KeyboardInterrupt is reported.
ENDINGS = {
    "normal exit": ("pass", 0, False),
    "sys.exit": ("sys.exit(3)", 3, False),
    "uncaught exception": ("raise RuntimeError('left uncaught')", 1, False),
    "uncaught KeyboardInterrupt": ("raise KeyboardInterrupt", -signal.SIGINT, True),
}

STOP_SIGNALS = (signal.SIGINT, signal.SIGTERM)
# After "ready" the program either waits, or ends and the signal lands while it shuts down.
WHILE_RUNNING_MS = (0,)
THROUGH_SHUTDOWN_MS = tuple(range(9))


def who_handles(handlers, signum):
    """The fail-safe, the program's own handler or Python's KeyboardInterrupt."""
    if handlers == "set after import":
        return "program"
    if handlers.startswith("saved and restored") and signum == signal.SIGINT:
        return "KeyboardInterrupt"
    return "fail-safe"


def cases():
    for handlers in HANDLERS:
        for ending in ENDINGS:
            yield handlers, ending, None, 0
        for signum in STOP_SIGNALS:
            for delay_ms in WHILE_RUNNING_MS:
                yield handlers, "while running", signum, delay_ms
            for delay_ms in THROUGH_SHUTDOWN_MS:
                yield handlers, "through shutdown", signum, delay_ms


def run(handlers, ending, signum, delay_ms):
    before, load, after = HANDLERS[handlers]
    statement = {"while running": "wait(30)", "through shutdown": "pass"}.get(
        ending) or ENDINGS[ending][0]
    code = PROGRAM.format(before=before, load=load, after=after, ending=statement)
    # Unbuffered, so that reading "ready" leaves the rest of stdout in the pipe.
    child = subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, bufsize=0)
    try:
        ready = child.stdout.readline()
        if ready == b"ready\n" and signum is not None:
            time.sleep(delay_ms / 1000)
            child.send_signal(signum)
        out, err = child.communicate(timeout=30)
    except subprocess.TimeoutExpired:
        child.kill()
        out, err = child.communicate()
        err += b"\n[test] child killed after 30 s\n"
    return child.returncode, (ready + out).decode(), err.decode()


@pytest.fixture(scope="module")
def outcomes():
    """Every case started at once on as many workers as this process may use cores; each case's
    outcome (status, stdout markers, stderr) is awaited by its own test, so that a case that
    hangs or fails fails alone."""
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.process_cpu_count()) as pool:
        futures = {case: pool.submit(run, *case) for case in cases()}
        yield {case: future.result for case, future in futures.items()}
        for future in futures.values():
            future.cancel()


def check_switched_off_once(status, out, err):
    assert out.startswith("ready\n"), err
    assert err.count(DISABLED) == 1, f"status {status}\n{out}{err}"


@pytest.mark.parametrize("handlers", HANDLERS)
@pytest.mark.parametrize("ending", ENDINGS)
def test_ending_without_a_signal(outcomes, handlers, ending):
    status, out, err = outcomes[handlers, ending, None, 0]()
    check_switched_off_once(status, out, err)
    _, expected_status, interrupted = ENDINGS[ending]
    assert status == expected_status, err
    assert ("KeyboardInterrupt" in err) == interrupted, err
    assert "finally ran" in out and "atexit ran" in out
    assert "handler ran" not in out


@pytest.mark.parametrize("handlers", HANDLERS)
@pytest.mark.parametrize("signum", STOP_SIGNALS, ids=lambda s: s.name)
def test_signal_while_running(outcomes, handlers, signum):
    for delay_ms in WHILE_RUNNING_MS:
        status, out, err = outcomes[handlers, "while running", signum, delay_ms]()
        check_switched_off_once(status, out, err)
        handled_by = who_handles(handlers, signum)
        if handled_by == "fail-safe":
            # Off at once and gone by the signal: no Python code runs any more.
            assert status == -signum, err
            assert out == "ready\n"
            assert "KeyboardInterrupt" not in err
        elif handled_by == "program":
            assert status == 128 + signum, err
            assert out.split() == ["ready", "handler", "ran", "finally", "ran", "atexit", "ran"]
        else:
            assert status == -signal.SIGINT, err
            assert "KeyboardInterrupt" in err
            assert out.split() == ["ready", "except", "ran", "finally", "ran", "atexit", "ran"]


@pytest.mark.parametrize("handlers", HANDLERS)
@pytest.mark.parametrize("signum", STOP_SIGNALS, ids=lambda s: s.name)
def test_signal_through_shutdown(outcomes, handlers, signum):
    """Wherever in the shutdown the signal lands, the motors go off once; the process ends by
    the signal, normally where it came too late to matter, or as the program's handler says."""
    allowed = {0, -signum}
    if who_handles(handlers, signum) == "program":
        allowed.add(128 + signum)
    for delay_ms in THROUGH_SHUTDOWN_MS:
        status, out, err = outcomes[handlers, "through shutdown", signum, delay_ms]()
        check_switched_off_once(status, out, err)
        assert status in allowed, f"{delay_ms} ms: status {status}\n{err}"
        if who_handles(handlers, signum) == "fail-safe":
            assert "handler ran" not in out and "KeyboardInterrupt" not in err
