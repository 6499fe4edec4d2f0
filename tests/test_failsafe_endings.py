"""Every way a program with its motors running can end, each in a fresh interpreter: whatever the
program did with its own signal handlers around importing drive, the motors are switched off
exactly once, and the process ends the way that program asked for; every signal the platform has
either ends the process that way or does what it does without drive."""

import collections
import concurrent.futures
import os
import signal
import subprocess
import sys
import time

import pytest

DISABLED = "Mock Motor disableAll executed"

# The program's own handler and its lines around importing drive.
LOAD = """
import atexit, importlib, signal, sys, threading

def handler(signum, frame):
    mark("handler ran")
    sys.exit(128 + signum)

{before}
{load}
{after}
"""

# What follows the motors' start: the ending, between markers of what ran.
ENDING = """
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

# Ctrl-C, a supervisor, the terminal going away, Ctrl-\, abort's signal sent from outside, a
# real-time signal.
SPREAD = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT, signal.SIGABRT,
          signal.SIGRTMIN)

IMPORT = "import murvane.drive"
IMPORT_OFF_MAIN = (
    'loader = threading.Thread(target=importlib.import_module, args=("murvane.drive",))\n'
    "loader.start()\n"
    "loader.join()")
SET = "\n".join(f"signal.signal(signal.{s.name}, handler)" for s in SPREAD)
SAVE_AND_RESTORE = "\n".join(
    f"old = signal.signal(signal.{s.name}, handler)\nsignal.signal(signal.{s.name}, old)"
    for s in SPREAD)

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

# abort() ends the process once its handler returns, so only the fail-safe's own handler,
# installed by the import, can act on it: not a Python handler set or restored after it.
ABORTS = {
    "on the main thread": "os.abort()",
    "on another thread": "threading.Thread(target=os.abort).start()\n    wait(30)",
}
ABORT_HANDLERS = ("none", "set before import")

# After "ready" the program either waits, or ends and the signal lands while it shuts down:
# every millisecond of it for SIGINT (Python's own handler) and SIGTERM, a coarser grid for the
# rest, which reach the fail-safe the way SIGTERM does.
WHILE_RUNNING_MS = (0,)


def through_shutdown_ms(signum):
    return range(9) if signum in (signal.SIGINT, signal.SIGTERM) else range(0, 9, 3)

# Raised by the instruction that failed: left to the interpreter's fault handler and the
# sanitizers, as they are without drive.
FAULTS = {signal.SIGSEGV, signal.SIGBUS, signal.SIGFPE, signal.SIGILL, signal.SIGTRAP,
          signal.SIGSYS}

# The census children wait for a line on stdin, in short slices, before they finish normally.
TOLD_TO_FINISH = """
import select, signal, sys

def wait_for_line():
    for _ in range(2000):
        if select.select([sys.stdin], [], [], 0.01)[0]:
            return

def record(signum):
    handler = signal.getsignal(signum)
    return getattr(handler, "name", None) or getattr(handler, "__name__", None) or repr(handler)
"""
FINISH = """
wait_for_line()
mark("carried on")
wait(0.05)  # time for a fail-safe that took the signal by mistake to end the process
"""
# Without murvane: what the platform and the interpreter make of each signal.
PLAIN = """
import os, resource, time
resource.setrlimit(resource.RLIMIT_CORE, (0, 0))

def mark(text):
    os.write(1, text.encode() + b"\\n")

def wait(seconds):
    for _ in range(int(seconds * 100)):
        time.sleep(0.01)
""" + TOLD_TO_FINISH + """
# Caught already (by a sanitizer, say), or a handler can be set: the same one again.
try:
    old = signal.getsignal({signum})
    if old is not None:
        signal.signal({signum}, old)
    catchable = True
except OSError:
    catchable = False
mark(f"ready {{record({signum})}} {{catchable}}")
""" + FINISH
DRIVEN = TOLD_TO_FINISH + """
mark(f"ready {{record({signum})}}")
""" + FINISH

Outcome = collections.namedtuple("Outcome", "kind status ready out err")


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
        for signum in SPREAD:
            for delay_ms in WHILE_RUNNING_MS:
                yield handlers, "while running", signum, delay_ms
            for delay_ms in through_shutdown_ms(signum):
                yield handlers, "through shutdown", signum, delay_ms
    for handlers in ABORT_HANDLERS:
        for where in ABORTS:
            yield handlers, where, None, 0


def run(handlers, ending, signum, delay_ms, motors_running):
    before, load, after = HANDLERS[handlers]
    statement = {"while running": "wait(30)", "through shutdown": "pass"}.get(ending) or (
        ABORTS[ending] if ending in ABORTS else ENDINGS[ending][0])
    code = (motors_running(LOAD.format(before=before, load=load, after=after)) +
            ENDING.format(ending=statement))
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


def wait_stopped_or_ended(pid, timeout=30):
    """The wait status once the child stops or ends, in short slices; None after `timeout`."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        reaped, status = os.waitpid(pid, os.WNOHANG | os.WUNTRACED)
        if reaped:
            return status
        time.sleep(0.002)
    return None


def observe(code, signum, told_to_finish):
    """Sends `signum` to a child once it is ready, then, if `told_to_finish`, a line that lets
    it finish; whether it ended by the signal, stopped (and then was continued) or carried on."""
    child = subprocess.Popen([sys.executable, "-c", code], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, bufsize=0)
    with child:
        ready = child.stdout.readline().decode()
        if ready.startswith("ready"):
            os.kill(child.pid, signum)
            if told_to_finish:
                try:
                    child.stdin.write(b"finish\n")
                except BrokenPipeError:
                    pass  # it has ended already
        status = wait_stopped_or_ended(child.pid)
        stopped = status is not None and os.WIFSTOPPED(status)
        if stopped:
            os.kill(child.pid, signal.SIGCONT)
            status = wait_stopped_or_ended(child.pid)
        note = ""
        if status is None:
            child.kill()
            _, status = os.waitpid(child.pid, 0)
            note = "\n[test] child killed after 30 s\n"
        child.returncode = os.waitstatus_to_exitcode(status)
        out = child.stdout.read().decode()
        err = child.stderr.read().decode() + note
    kind = "stops" if stopped else "carries on" if "carried on" in out else "ends"
    return Outcome(kind, child.returncode, ready.split()[1:], out, err)


def census(signum, motors_running, as_from_a_terminal):
    """What `signum` does to a plain interpreter, then to one with drive and its motors running;
    both start as from a terminal."""
    plain = observe(as_from_a_terminal + PLAIN.format(signum=int(signum)), signum,
                    told_to_finish=True)
    driven = observe(motors_running() + DRIVEN.format(signum=int(signum)), signum,
                     told_to_finish=plain.kind != "ends")
    return plain, driven


@pytest.fixture(scope="module")
def outcomes(motors_running, as_from_a_terminal):
    """Every case started at once on as many workers as this process may use cores; each case's
    outcome is awaited by its own test, so that a case that hangs or fails fails alone."""
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.process_cpu_count()) as pool:
        futures = {case: pool.submit(run, *case, motors_running) for case in cases()}
        for signum in signal.valid_signals():
            futures["census", signum] = pool.submit(census, signum, motors_running,
                                                    as_from_a_terminal)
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


@pytest.mark.parametrize("handlers", ABORT_HANDLERS)
@pytest.mark.parametrize("where", ABORTS)
def test_abort(outcomes, handlers, where):
    """abort() (a failed assertion, std::terminate) ends the process by SIGABRT once the motors
    are off, on whichever thread it is called."""
    status, out, err = outcomes[handlers, where, None, 0]()
    check_switched_off_once(status, out, err)
    assert status == -signal.SIGABRT, err
    assert out == "ready\n"


@pytest.mark.parametrize("handlers", HANDLERS)
@pytest.mark.parametrize("signum", SPREAD, ids=lambda s: s.name)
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
@pytest.mark.parametrize("signum", SPREAD, ids=lambda s: s.name)
def test_signal_through_shutdown(outcomes, handlers, signum):
    """Wherever in the shutdown the signal lands, the motors go off once; the process ends by
    the signal, normally where it came too late to matter, or as the program's handler says."""
    allowed = {0, -signum}
    if who_handles(handlers, signum) == "program":
        allowed.add(128 + signum)
    for delay_ms in through_shutdown_ms(signum):
        status, out, err = outcomes[handlers, "through shutdown", signum, delay_ms]()
        check_switched_off_once(status, out, err)
        assert status in allowed, f"{delay_ms} ms: status {status}\n{err}"
        if who_handles(handlers, signum) == "fail-safe":
            assert "handler ran" not in out and "KeyboardInterrupt" not in err


@pytest.mark.parametrize("signum", sorted(signal.valid_signals()),
                         ids=lambda s: getattr(s, "name", str(s)))
def test_every_signal(outcomes, signum):
    """Each signal the platform has, sent to a program with its motors running: one that ends a
    plain interpreter switches the motors off once and ends the process by that signal, with
    its record naming the fail-safe where it was the default action; one that does not end it
    (ignored, by default or by the interpreter, or a stop) does the same as without drive, and
    the motors go off once at the exit that follows. Left as they are: the faults, and SIGKILL,
    which nothing can catch."""
    plain, driven = outcomes["census", signum]()
    context = f"without drive: {plain}\nwith drive: {driven}"
    record, catchable = plain.ready
    if plain.kind != "ends":
        assert (driven.kind, driven.status) == (plain.kind, 0), context
        assert driven.err.count(DISABLED) == 1, context
        assert driven.ready == [record], context
    elif catchable == "False" or signum in FAULTS:
        assert driven.status == plain.status, context
    else:
        assert driven.status == -signum, context
        assert driven.err.count(DISABLED) == 1, context
        assert driven.out == "" and "KeyboardInterrupt" not in driven.err, context
        assert driven.ready == ["motor_fail_safe" if record == "SIG_DFL" else record], context
