"""The motor fail-safe, in fresh interpreters: SIGTERM and SIGINT switch the motors off once and end
the process by the signal; normal exit switches them off once while the platform still exists;
none of it happens without drive; its record refuses a signal it does not cover, and it keeps
watching when a re-raise returns. Every other signal is in test_failsafe_endings.py."""

import os
import pathlib
import signal
import subprocess
import sys
import textwrap
import time

import pytest

DISABLED = "Mock Motor disableAll executed"


@pytest.fixture
def start(motors_running):
    """Starts the setup in a child that waits after printing "ready"; killed at teardown if a
    failed test left it running."""
    children = []

    def spawn(imports):
        code = motors_running(imports) + 'mark("ready")\nwait(30)\nmark("still alive")\n'
        child = subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, text=True)
        children.append(child)
        assert child.stdout.readline().strip() == "ready", child.communicate(timeout=30)
        return child

    yield spawn
    for child in children:
        if child.poll() is None:
            child.kill()
            child.communicate()


@pytest.mark.parametrize("signum", [signal.SIGTERM, signal.SIGINT])
def test_signal_switches_motors_off_and_ends_the_process_by_it(start, signum):
    child = start("import murvane.drive")
    child.send_signal(signum)
    out, err = child.communicate(timeout=30)
    assert child.returncode == -signum, err
    assert err.count(DISABLED) == 1, err
    assert "KeyboardInterrupt" not in err
    assert "still alive" not in out


@pytest.mark.parametrize("signum, returncode, traceback", [
    (signal.SIGTERM, -signal.SIGTERM, False),
    # Python's own handler is still in place: a KeyboardInterrupt, then death by SIGINT.
    (signal.SIGINT, -signal.SIGINT, True),
])
def test_without_drive_no_fail_safe(start, signum, returncode, traceback):
    child = start("")
    child.send_signal(signum)
    out, err = child.communicate(timeout=30)
    assert child.returncode == returncode, err
    assert DISABLED not in err
    assert ("KeyboardInterrupt" in err) == traceback


@pytest.mark.parametrize("imports", [
    "import murvane.drive",
    # drive loaded after the platform exists
    "import murvane.hal.mock as m\nm.has_sim()\nimport murvane.drive",
])
@pytest.mark.parametrize("ending, status", [("pass", 0), ("sys.exit(3)", 3)])
def test_exit_switches_motors_off_exactly_once(run_python, motors_running, imports, ending,
                                               status):
    result = run_python(motors_running(imports) + ending + "\n", timeout=60)
    assert result.returncode == status, result.stderr
    assert result.stderr.count(DISABLED) == 1, result.stderr
    # The final shut-off comes as the interpreter begins to exit, before it frees the motor
    # objects (and so before it resets any signal handler): their brakes come after it.
    assert result.stderr.index(DISABLED) < result.stderr.index("Mock Motor port=0 brake")


def test_exit_without_drive_does_not_run_it(run_python, motors_running):
    result = run_python(motors_running(""), timeout=60)
    assert result.returncode == 0, result.stderr
    assert DISABLED not in result.stderr


def test_one_thread_and_one_handler_for_every_ending_signal(run_python):
    result = run_python(
        """
        import ctypes, os, signal
        import murvane.hal, murvane.hal.mock as mock
        mock.has_sim()

        def threads():
            return len(os.listdir("/proc/self/task"))

        def handler(signum):
            action = ctypes.create_string_buffer(256)  # struct sigaction, handler first
            assert ctypes.CDLL(None).sigaction(signum, None, action) == 0
            return int.from_bytes(action.raw[:8], "little")

        def module_holding(address):
            for line in open("/proc/self/maps"):
                fields = line.split()
                low, high = (int(v, 16) for v in fields[0].split("-"))
                if low <= address < high and len(fields) > 5:
                    return os.path.basename(fields[5]).split(".")[0]

        before = threads()
        python_handler = module_holding(handler(signal.SIGINT))
        import murvane.drive
        with_drive = threads()
        import vorn_test_platform_probe  # more modules with the platform code: no more threads
        in_drive = {handler(s) for s in signal.valid_signals()
                    if module_holding(handler(s)) == "drive"}
        print(with_drive - before, python_handler,
              module_holding(handler(signal.SIGINT)), module_holding(handler(signal.SIGTERM)),
              in_drive == {handler(signal.SIGINT)} == {handler(signal.SIGHUP)},
              module_holding(handler(signal.SIGPIPE)), threads() - with_drive)
        """,
        timeout=60,
    )
    assert result.returncode == 0, result.stderr
    added, python_handler, sigint, sigterm, one, sigpipe, later = result.stdout.split()
    assert added == "1", "loading drive starts exactly one thread"
    assert python_handler != "drive"
    # One handler in drive for SIGINT, SIGTERM, SIGHUP and the rest; SIGPIPE is left ignored.
    assert (sigint, sigterm, one, sigpipe) == ("drive", "drive", "True", "None")
    assert later == "0"


def test_forked_child_keeps_a_fail_safe(run_python):
    """A child forked after drive was loaded (a multiprocessing worker, say) still ends on SIGTERM
    instead of ignoring it for want of a worker thread."""
    result = run_python(
        """
        import os, signal, sys, time, warnings
        warnings.simplefilter("ignore", DeprecationWarning)  # fork of a threaded process
        import murvane.foundation as foundation
        foundation.set_log_level(2)
        import murvane.drive
        pid = os.fork()
        if pid == 0:
            time.sleep(20)
            os._exit(7)
        time.sleep(0.1)
        os.kill(pid, signal.SIGTERM)
        _, status = os.waitpid(pid, 0)
        print(os.WIFSIGNALED(status) and os.WTERMSIG(status) == signal.SIGTERM, flush=True)
        """,
        timeout=60,
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "True"
    # One shut-off in the child, one at the parent's exit.
    assert result.stderr.count(DISABLED) == 2, result.stderr


def spawn_ready(code, env=None):
    """A child running `code` after the setup, once it has printed "ready"."""
    child = subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True,
                             env=None if env is None else {**os.environ, **env})
    assert child.stdout.readline().strip() == "ready", child.communicate(timeout=30)
    return child


def runs_that_lost_the_motors(code, signum, delays_ms):
    """Sends `signum` to a fresh child the given time after its program printed "ready" and ended;
    returns (delay ms, status, shut-offs) of every run that did not switch the motors off exactly
    once or did not end by the signal or normally."""
    lost = []
    for delay_ms in delays_ms:
        child = spawn_ready(code)
        time.sleep(delay_ms / 1000)
        child.send_signal(signum)
        _, err = child.communicate(timeout=30)
        if child.returncode not in (0, -signum) or err.count(DISABLED) != 1:
            lost.append((delay_ms, child.returncode, err.count(DISABLED)))
    return lost


@pytest.mark.parametrize("signum, repeats", [(signal.SIGINT, 3), (signal.SIGTERM, 1)])
def test_signal_while_the_interpreter_finishes_still_switches_motors_off(motors_running, signum,
                                                                         repeats):
    """The signal lands while the interpreter shuts down: the motors go off once, and the process
    ends by the signal or, where the shut-off had already run, normally."""
    code = motors_running() + 'mark("ready")\n'
    delays_ms = [d for d in range(8) for _ in range(repeats)]
    assert runs_that_lost_the_motors(code, signum, delays_ms) == []


@pytest.mark.parametrize("before, sigint, sigterm", [
    ("", "default_int_handler", "motor_fail_safe"),
    ("signal.signal(signal.SIGINT, handler); signal.signal(signal.SIGTERM, handler)", "handler",
     "handler"),
])
def test_interpreter_records_say_what_a_restore_puts_back(run_python, as_from_a_terminal, before,
                                                          sigint, sigterm):
    """SIGINT keeps the interpreter's own record, so a restore brings KeyboardInterrupt back; a
    signal recorded at the default action is recorded as the fail-safe instead, so a restore
    keeps the motors safe; a program's handler set before the import stays on record."""
    result = run_python(
        as_from_a_terminal + textwrap.dedent(f"""
        import signal
        def handler(signum, frame):
            pass
        {before}
        import murvane.drive
        print(signal.getsignal(signal.SIGINT).__name__, signal.getsignal(signal.SIGTERM).__name__)
        """))
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == [sigint, sigterm]


def test_drive_loaded_off_the_main_thread_still_survives_shutdown_sigint(motors_running):
    """The exit hook is the interpreter's, whichever thread registered it."""
    code = motors_running("""
import threading
loader = threading.Thread(target=lambda: __import__("murvane.drive"))
loader.start()
loader.join()
""") + 'mark("ready")\n'
    assert runs_that_lost_the_motors(code, signal.SIGINT, range(0, 8, 2)) == []


PROBE = pathlib.Path(os.environ["MURVANE_BUILD"]) / "testing" / "stop_signal_probe.so"


def test_control_loop_cannot_switch_motors_back_on_after_the_fail_safe(motors_running):
    """A Drive and raw motor commands keep going on the main thread while SIGTERM is handled;
    the preloaded probe reads every motor as the process dies, after giving the loop time to
    command them again."""
    code = motors_running("import murvane.drive as drive") + textwrap.dedent(
        """
        import murvane.kinematics as kinematics
        from murvane.foundation import ChassisVelocity
        d = drive.Drive(kinematics.DifferentialKinematics(motors[0], motors[1], 0.03, 0.15),
                        drive.ChassisVelocityControlConfig(), hal.IMU())
        d.set_velocity(ChassisVelocity(0.3, 0.0, 0.5))
        mark("ready")
        while True:
            d.update(0.01)
            motors[2].set_speed(80)
            motors[3].set_velocity(-40)
        """)
    preload = ":".join(p for p in (os.environ.get("LD_PRELOAD", ""), str(PROBE)) if p)
    for delay_ms in (0, 3, 10, 30):
        child = spawn_ready(code, env={"LD_PRELOAD": preload})
        time.sleep(delay_ms / 1000)
        child.send_signal(signal.SIGTERM)
        _, err = child.communicate(timeout=30)
        assert child.returncode == -signal.SIGTERM, err
        at_death = [line for line in err.splitlines() if line.startswith("at death:")]
        assert at_death == [f"at death: port={p} dir=0 duty=0 target=0" for p in range(4)], err


def test_fail_safe_record_refuses_a_signal_it_does_not_cover(motors_running):
    """`signal.getsignal(SIGTERM)` copied onto a signal whose default does not end the process,
    or called with any other number the fail-safe does not cover, refuses it: the motors stay on
    and SIGTERM still ends the process."""
    uncovered = (signal.SIGWINCH, signal.SIGPIPE, signal.SIGSEGV, signal.SIGKILL, 0, signal.NSIG)
    code = motors_running() + textwrap.dedent(
        f"""
        import signal, sys
        fail_safe = signal.getsignal(signal.SIGTERM)
        for signum in {tuple(int(s) for s in uncovered)}:
            try:
                fail_safe(signum, None)
            except ValueError as error:
                print(error, file=sys.stderr)
        signal.signal(signal.SIGWINCH, fail_safe)
        try:
            signal.raise_signal(signal.SIGWINCH)  # as a terminal resize does
        except ValueError as error:
            print(error, file=sys.stderr)
        mark("ready")
        wait(30)
        """)
    child = spawn_ready(code)
    child.send_signal(signal.SIGTERM)
    _, err = child.communicate(timeout=30)
    assert child.returncode == -signal.SIGTERM, err
    refusals = [line for line in err.splitlines() if "does not cover" in line]
    assert refusals == [f"the motor fail-safe does not cover signal {int(s)}"
                        for s in (*uncovered, signal.SIGWINCH)], err
    assert err.count(DISABLED) == 1, err


def test_fail_safe_watches_again_when_a_re_raise_returns(motors_running):
    """A re-raise that does not end the process (the probe makes the first one return) leaves
    the motors off and the fail-safe watching: the next SIGTERM ends the process."""
    code = motors_running() + 'mark("ready")\nwait(30)\nmark("still alive")\n'
    preload = ":".join(p for p in (os.environ.get("LD_PRELOAD", ""), str(PROBE)) if p)
    child = spawn_ready(code, env={"LD_PRELOAD": preload, "STOP_SIGNAL_PROBE_RETURN_ONCE": "1"})
    deadline = time.monotonic() + 20
    while child.poll() is None and time.monotonic() < deadline:
        child.send_signal(signal.SIGTERM)
        time.sleep(0.02)
    out, err = child.communicate(timeout=30)
    assert child.returncode == -signal.SIGTERM, err
    assert "re-raise returned" in err and "still alive" not in out
    assert err.count(DISABLED) == 1, err
